// oxphost: a stand-in for the Ombrix host that loads a plugin file, registers it, and streams
// a module through its exports into a WAV file. It is how a person checks a plugin by hand.
#include "host/oxphost/plugin_library.h"
#include "host/oxphost/wav_writer.h"
#include "host/standin/host_standin.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the command line asked for. Stream goes by frames alone; ParseOptions fills it from seconds
// unless --frames was given, so the default 10 s becomes 441000 frames.
struct Options {
    std::string plugin;
    std::string module; // empty: register only
    std::string output; // empty: stream without writing
    uint64_t seconds = 10;
    bool framesGiven = false;
    uint64_t frames = 0;
    uint32_t block = 4096;
    bool seek = false;
    uint64_t seekAt = 0;
    uint32_t seekPosition = 0;
    int32_t apiVersion = 6;
    int32_t hostVersion = 6;
    int32_t hostRevision = 0;
    bool adapterGiven = false;
    std::string adapter;
    bool quiet = false;
};

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Bounds the buffer in Stream: 1048576 stereo frames of 16 bits take 4 MiB.
constexpr uint32_t kMaxBlock = 1u << 20;
constexpr uint32_t kRate = 44100; // the rate the plugin streams at, for --seconds

// "V" or "V.R" with non-negative numbers; an empty string when it is one, else why not.
std::string ParseHostVersion(const std::string &text, int32_t &version, int32_t &revision) {
    // Without a dot this is npos, so substr(0, dot) below takes the whole text and the revision is
    // not parsed.
    size_t dot = text.find('.');
    auto number = [](const std::string &part, int32_t &value) {
        // Digits only rules out signs and blanks, and at most nine of them keeps the value within
        // 999999999, so it fits int32_t and stol cannot throw for range.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 9) {
            return false;
        }
        value = static_cast<int32_t>(std::stol(part));
        return true;
    };
    // Starts at 0 so that "7" means 7.0. The revision is stored only once both parts are good, but
    // version is already written when a text such as "7.x" is refused.
    int32_t r = 0;
    if (!number(text.substr(0, dot), version) ||
        (dot != std::string::npos && !number(text.substr(dot + 1), r))) {
        return "expected VERSION or VERSION.REVISION";
    }
    revision = r;
    return {};
}

// Reads the command line into options; -1 when the options are complete, else the exit
// status to end with (after --help, or a usage error with its message printed).
int ParseOptions(int argc, char **argv, Options &options) {
    CLI::App app("Loads PLUGIN, checks its seven exports, registers it with a stand-in host over "
                 "real files and shows what it registered; with MODULE, opens it through "
                 "OpenStream and streams it.",
                 "oxphost");
    app.set_help_flag("-h,--help", "show this text");
    std::string hostVersion;
    std::vector<std::string> positional;
    app.add_option("-o,--output", options.output,
                   "write the stream as a WAV file (\"-\": standard output)")
        ->type_name("PATH");
    // The upper limit is 97391 s: times 44100 that is 4294943100 frames, which still fits the
    // 32-bit frame count that WavWriter::Open takes.
    app.add_option("-s,--seconds", options.seconds, "seconds to stream")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{0}, uint64_t{UINT32_MAX / kRate}));
    app.add_option("-f,--frames", options.frames, "frames to stream, instead of seconds")
        ->check(CLI::Range(uint64_t{0}, uint64_t{UINT32_MAX}));
    app.add_option("-b,--block", options.block, "frames per StreamSamples call")
        ->capture_default_str()
        ->check(CLI::Range(uint32_t{1}, kMaxBlock));
    CLI::Option *seekAt = app.add_option("--seek-at", options.seekAt,
                                         "after N frames call SeekStream, then stream on")
                              ->check(CLI::Range(uint64_t{0}, uint64_t{UINT32_MAX}));
    app.add_option("--seek-position", options.seekPosition, "position given to that SeekStream")
        ->capture_default_str();
    app.add_option("--api", options.apiVersion, "host API version")->capture_default_str();
    app.add_option("--host-version", hostVersion,
                   "host version and revision in PluginInfo (default 6.0)")
        ->type_name("V.R")
        ->check(CLI::Validator(
            [&options](std::string &text) {
                // The validator does the storing: it writes version and revision straight into
                // options, and hostVersion merely gives CLI11 a place for the text. Without the
                // option the defaults 6 and 0 stay.
                return ParseHostVersion(text, options.hostVersion, options.hostRevision);
            },
            "", "host version"));
    CLI::Option *adapter =
        app.add_option("--adapter", options.adapter, "adapter name offered in the StreamRequest");
    app.add_flag("-q,--quiet", options.quiet, "print errors only");
    app.add_option("PLUGIN MODULE", positional, "the plugin file, and the module to stream")
        ->expected(1, 2)
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &failure) {
        // CLI11 reports --help as a ParseError too; exit prints the help or the error message and
        // gives 0 for help. Its various error codes all become kExitUsage.
        return app.exit(failure) == 0 ? 0 : kExitUsage;
    }
    // The positional option is required, so at least one entry exists once parse has returned.
    options.plugin = positional[0];
    if (positional.size() == 2) options.module = positional[1];
    // Presence is taken from the option count, not from the value, because 0 is a valid frame to
    // seek at and an empty adapter name can be given on purpose.
    options.seek = seekAt->count() > 0;
    options.adapterGiven = adapter->count() > 0;
    options.framesGiven = app.count("--frames") > 0;
    if (!options.framesGiven) options.frames = options.seconds * kRate;
    return -1;
}

// The plugin may leave its strings null, and printing a null pointer with %s is undefined.
const char *Text(const char *text) {
    return text != nullptr ? text : "(null)";
}

// Prints what InitPlugin left in info and what the host logged. It also calls the plugin's
// GetFormatName, so it must run before ClosePlugin, and with --quiet that export is not called at
// all.
void ShowRegistration(std::FILE *out, int32_t result, const PluginInfo &info,
                      const oxphost::PluginExports &exports, const standin::HostStandIn &host) {
    std::fprintf(out, "InitPlugin: %d\n", result);
    std::fprintf(out, "  capabilities   0x%" PRIx32 "\n", info.capabilities);
    std::fprintf(out, "  plugin         %d.%d\n", info.pluginVersion, info.pluginRevision);
    std::fprintf(out, "  requires host  %d.%d\n", info.hostVersion, info.hostRevision);
    std::fprintf(out, "  name           %s\n", Text(info.name));
    std::fprintf(out, "  module name    %s\n", Text(info.moduleName));
    std::fprintf(out, "  author         %s\n", Text(info.author));
    std::fprintf(out, "  description    %s\n", Text(info.description));
    std::fprintf(out, "  url            %s\n", Text(info.url));
    std::fprintf(out, "  date           %s\n", Text(info.date));
    std::fprintf(out, "GetFormatName: %s\n", Text(exports.GetFormatName()));
    if (host.registrations().empty()) std::fprintf(out, "RegisterFileType: not called\n");
    for (const standin::FileTypeRegistration &r : host.registrations()) {
        std::fprintf(out, "RegisterFileType: type %d, name %s, extension %s\n", r.type,
                     r.name ? r.name->c_str() : "(null)",
                     r.extension ? r.extension->c_str() : "(null)");
    }
}

// Streams options.frames frames (or until the stream ends) into wav (when open). Returns the
// frames delivered and whether the end was reported.
struct StreamOutcome {
    // Frames delivered so far; a block whose write failed is not included.
    uint64_t frames = 0;
    bool ended = false;
    bool writeFailed = false;
    bool sought = false;
};

// Pulls blocks from the plugin until enough frames have come, the stream ends, a write fails or a
// call delivers nothing. A null wav streams without writing.
StreamOutcome Stream(const oxphost::PluginExports &exports, StreamState *stream,
                     const Options &options, oxphost::WavWriter *wav) {
    StreamOutcome outcome;
    std::vector<int16_t> buffer(static_cast<size_t>(options.block) * 2);
    while (outcome.frames < options.frames) {
        // With seekAt 0 the seek comes before the first request. If seekAt is not below
        // options.frames, the loop ends first and no seek happens.
        if (options.seek && !outcome.sought && outcome.frames >= options.seekAt) {
            exports.SeekStream(stream, options.seekPosition);
            outcome.sought = true;
        }
        uint64_t want = options.frames - outcome.frames;
        // Shortens the request so that the seek falls on the exact frame. With 10000 frames,
        // seekAt 5000 and block 4096, full deliveries run 4096, 904, seek, 4096, 904. The
        // subtraction cannot wrap, since a seek still pending here means outcome.frames is below
        // seekAt.
        if (options.seek && !outcome.sought && options.seekAt - outcome.frames < want) {
            want = options.seekAt - outcome.frames;
        }
        if (want > options.block) want = options.block;
        // Zeroed for each call, so framesDone and endOfStream from the previous block cannot be
        // mistaken for new results.
        SampleRequest request{};
        request.buffer = buffer.data();
        request.frames = static_cast<uint32_t>(want);
        exports.StreamSamples(stream, &request);
        // A plugin that reports more frames than asked for is held to the request; otherwise the
        // writer would read past the end of buffer.
        uint32_t done = request.framesDone <= request.frames ? request.framesDone : request.frames;
        if (wav != nullptr && done > 0 && !wav->Write(buffer.data(), done)) {
            outcome.writeFailed = true;
            break;
        }
        outcome.frames += done;
        // Tested after the write, so a last, partly filled block is kept.
        if (request.endOfStream != 0) {
            outcome.ended = true;
            break;
        }
        // No frames and no end mark would repeat forever; Run reports the shortfall as a failure.
        if (done == 0) break;
    }
    return outcome;
}

// The whole run; returns the exit status.
int Run(int argc, char **argv) {
    Options options;
    int status = ParseOptions(argc, argv, options);
    if (status >= 0) return status;
    // Reports go to standard error when standard output carries the audio.
    std::FILE *out = options.output == "-" ? stderr : stdout;
    // A null out drops the reports; errors go to stderr directly and still appear.
    if (options.quiet) out = nullptr;

    // Declared before host and scope, so it is destroyed after them: the plugin stays mapped until
    // the host it was given is gone.
    oxphost::PluginLibrary library;
    if (!library.Load(options.plugin)) {
        std::fprintf(stderr, "oxphost: %s: %s\n", options.plugin.c_str(), library.error().c_str());
        return kExitFailure;
    }
    // Load succeeds even when exports are missing, and their pointers are then null; the calls
    // below rely on this check.
    if (!library.complete()) {
        for (const std::string &name : library.missing()) {
            std::fprintf(stderr, "oxphost: %s: missing export %s\n", options.plugin.c_str(),
                         name.c_str());
        }
        return kExitFailure;
    }
    const oxphost::PluginExports &exports = library.exports();

    standin::HostStandIn host(options.apiVersion);
    // Must be in place before InitPlugin, because the callbacks in the host's tables find the host
    // through it. It lasts until Run returns, so ClosePlugin can still use them.
    standin::ScopedHost scope(host);
    PluginInfo info{};
    info.hostVersion = options.hostVersion;
    info.hostRevision = options.hostRevision;
    // The result is only printed; it does not stop the run or change the exit status.
    int32_t result = exports.InitPlugin(&info, host.Api());
    if (out != nullptr) ShowRegistration(out, result, info, exports, host);
    if (options.module.empty()) {
        exports.ClosePlugin();
        return 0;
    }

    StreamRequest request{};
    // Without --adapter the pointer stays null, which the plugin can tell from an empty name. The
    // string belongs to options and outlives the stream.
    if (options.adapterGiven) request.adapter = options.adapter.c_str();
    StreamState *stream = exports.OpenStream(options.module.c_str(), &request);
    if (stream == nullptr) {
        std::fprintf(stderr, "oxphost: %s: OpenStream refused the file\n", options.module.c_str());
        exports.ClosePlugin();
        return kExitFailure;
    }
    if (out != nullptr) {
        std::fprintf(out,
                     "OpenStream: length %" PRIu32 " frames, %d channels, %d bits, %d Hz, "
                     "flags 0x%" PRIx32 "\n",
                     request.length, request.channels, request.bits, request.frequency,
                     request.flags);
    }

    oxphost::WavWriter wav;
    bool writing = !options.output.empty();
    // The header is written for the frames asked for, not for request.length; Close corrects it
    // when the stream turns out shorter. Both numbers fit 32 bits thanks to the option ranges.
    if (writing && !wav.Open(options.output, static_cast<uint32_t>(request.frequency),
                             static_cast<uint32_t>(options.frames))) {
        std::fprintf(stderr, "oxphost: %s: cannot write: %s\n", options.output.c_str(),
                     std::strerror(errno));
        exports.CloseStream(stream);
        exports.ClosePlugin();
        return kExitFailure;
    }
    StreamOutcome outcome = Stream(exports, stream, options, writing ? &wav : nullptr);
    exports.CloseStream(stream);
    exports.ClosePlugin();
    // Closed explicitly because the destructor would drop the result, and a late flush or header
    // error would go unnoticed.
    bool written = !writing || wav.Close();

    if (out != nullptr) {
        std::fprintf(out, "StreamSamples: %" PRIu64 " frames%s%s\n", outcome.frames,
                     outcome.ended ? ", end of stream" : "",
                     outcome.sought ? ", rewound once" : "");
    }
    if (outcome.writeFailed || !written) {
        std::fprintf(stderr, "oxphost: %s: write failed\n", options.output.c_str());
        return kExitFailure;
    }
    // A short stream is fine if the plugin marked its end: 200000 of 441000 frames with
    // endOfStream set passes this check, the same count without it fails.
    if (outcome.frames < options.frames && !outcome.ended) {
        std::fprintf(stderr, "oxphost: the stream delivered %" PRIu64 " of %" PRIu64 " frames\n",
                     outcome.frames, options.frames);
        return kExitFailure;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The option parser reports through exceptions; any other one (out of memory) ends here.
    try {
        return Run(argc, argv);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "oxphost: %s\n", failure.what());
        return kExitFailure;
    }
}
