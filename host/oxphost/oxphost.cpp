// oxphost: a stand-in for the Ombrix host that loads a plugin file, registers it, and streams
// a module through its exports into a WAV file. It is how a person checks a plugin by hand.
#include "host/oxphost/plugin_library.h"
#include "host/oxphost/wav_writer.h"
#include "host/standin/host_standin.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: oxphost [options] PLUGIN [MODULE]\n"
    "Loads PLUGIN, checks its seven exports, registers it with a stand-in host over real\n"
    "files and shows what it registered; with MODULE, opens it through OpenStream and\n"
    "streams it.\n"
    "\n"
    "  -o, --output PATH        write the stream as a WAV file (\"-\": standard output)\n"
    "  -s, --seconds N          seconds to stream (default 10)\n"
    "  -f, --frames N           frames to stream, instead of seconds\n"
    "  -b, --block N            frames per StreamSamples call (default 4096)\n"
    "      --seek-at N          after N frames call SeekStream, then stream on\n"
    "      --seek-position P    position given to that SeekStream (default 0)\n"
    "      --api N              host API version (default 6)\n"
    "      --host-version V.R   host version and revision in PluginInfo (default 6.0)\n"
    "      --adapter NAME       adapter name offered in the StreamRequest\n"
    "  -q, --quiet              print errors only\n"
    "  -h, --help               show this text\n";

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
constexpr uint32_t kMaxBlock = 1u << 20;

bool ParseUnsigned(const char *text, uint64_t limit, uint64_t &value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > limit) return false;
    value = parsed;
    return true;
}

bool ParseSigned32(const char *text, int32_t &value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// "V" or "V.R" with non-negative numbers.
bool ParseHostVersion(const std::string &text, int32_t &version, int32_t &revision) {
    size_t dot = text.find('.');
    uint64_t v = 0, r = 0;
    if (!ParseUnsigned(text.substr(0, dot).c_str(), INT32_MAX, v)) return false;
    if (dot != std::string::npos && !ParseUnsigned(text.substr(dot + 1).c_str(), INT32_MAX, r)) {
        return false;
    }
    version = static_cast<int32_t>(v);
    revision = static_cast<int32_t>(r);
    return true;
}

int UsageError(const std::string &message) {
    std::fprintf(stderr, "oxphost: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Returns -1 when the options are complete, else the exit status to end with.
int ParseOptions(int argc, char **argv, Options &options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg.resize(arg.find('='));
            inlineValue = true;
        }
        auto takesValue = [&](const char *longName, const char *shortName) {
            return arg == longName || (shortName != nullptr && arg == shortName);
        };
        auto next = [&](std::string &out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        uint64_t number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (takesValue("--output", "-o")) {
            if (!next(options.output) || options.output.empty())
                return UsageError("-o needs a path");
        } else if (takesValue("--seconds", "-s")) {
            if (!next(text) || !ParseUnsigned(text.c_str(), UINT32_MAX / 44100, options.seconds)) {
                return UsageError("--seconds needs a whole number of seconds");
            }
            options.framesGiven = false;
        } else if (takesValue("--frames", "-f")) {
            if (!next(text) || !ParseUnsigned(text.c_str(), UINT32_MAX, options.frames)) {
                return UsageError("--frames needs a frame count");
            }
            options.framesGiven = true;
        } else if (takesValue("--block", "-b")) {
            if (!next(text) || !ParseUnsigned(text.c_str(), kMaxBlock, number) || number == 0) {
                return UsageError("--block needs a frame count from 1 to 1048576");
            }
            options.block = static_cast<uint32_t>(number);
        } else if (takesValue("--seek-at", nullptr)) {
            if (!next(text) || !ParseUnsigned(text.c_str(), UINT32_MAX, options.seekAt)) {
                return UsageError("--seek-at needs a frame count");
            }
            options.seek = true;
        } else if (takesValue("--seek-position", nullptr)) {
            if (!next(text) || !ParseUnsigned(text.c_str(), UINT32_MAX, number)) {
                return UsageError("--seek-position needs an unsigned 32-bit position");
            }
            options.seekPosition = static_cast<uint32_t>(number);
        } else if (takesValue("--api", nullptr)) {
            if (!next(text) || !ParseSigned32(text.c_str(), options.apiVersion)) {
                return UsageError("--api needs a version number");
            }
        } else if (takesValue("--host-version", nullptr)) {
            if (!next(text) || !ParseHostVersion(text, options.hostVersion, options.hostRevision)) {
                return UsageError("--host-version needs VERSION.REVISION");
            }
        } else if (takesValue("--adapter", nullptr)) {
            if (!next(options.adapter)) return UsageError("--adapter needs a name");
            options.adapterGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2) return UsageError("expected PLUGIN [MODULE]");
    options.plugin = positional[0];
    if (positional.size() == 2) options.module = positional[1];
    if (!options.framesGiven) options.frames = options.seconds * 44100;
    return -1;
}

const char *Text(const char *text) {
    return text != nullptr ? text : "(null)";
}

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
    uint64_t frames = 0;
    bool ended = false;
    bool writeFailed = false;
    bool sought = false;
};

StreamOutcome Stream(const oxphost::PluginExports &exports, StreamState *stream,
                     const Options &options, oxphost::WavWriter *wav) {
    StreamOutcome outcome;
    std::vector<int16_t> buffer(static_cast<size_t>(options.block) * 2);
    while (outcome.frames < options.frames) {
        if (options.seek && !outcome.sought && outcome.frames >= options.seekAt) {
            exports.SeekStream(stream, options.seekPosition);
            outcome.sought = true;
        }
        uint64_t want = options.frames - outcome.frames;
        if (options.seek && !outcome.sought && options.seekAt - outcome.frames < want) {
            want = options.seekAt - outcome.frames;
        }
        if (want > options.block) want = options.block;
        SampleRequest request{};
        request.buffer = buffer.data();
        request.frames = static_cast<uint32_t>(want);
        exports.StreamSamples(stream, &request);
        uint32_t done = request.framesDone <= request.frames ? request.framesDone : request.frames;
        if (wav != nullptr && done > 0 && !wav->Write(buffer.data(), done)) {
            outcome.writeFailed = true;
            break;
        }
        outcome.frames += done;
        if (request.endOfStream != 0) {
            outcome.ended = true;
            break;
        }
        if (done == 0) break;
    }
    return outcome;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    int status = ParseOptions(argc, argv, options);
    if (status >= 0) return status;
    // Reports go to standard error when standard output carries the audio.
    std::FILE *out = options.output == "-" ? stderr : stdout;
    if (options.quiet) out = nullptr;

    oxphost::PluginLibrary library;
    if (!library.Load(options.plugin)) {
        std::fprintf(stderr, "oxphost: %s: %s\n", options.plugin.c_str(), library.error().c_str());
        return kExitFailure;
    }
    if (!library.complete()) {
        for (const std::string &name : library.missing()) {
            std::fprintf(stderr, "oxphost: %s: missing export %s\n", options.plugin.c_str(),
                         name.c_str());
        }
        return kExitFailure;
    }
    const oxphost::PluginExports &exports = library.exports();

    standin::HostStandIn host(options.apiVersion);
    standin::ScopedHost scope(host);
    PluginInfo info{};
    info.hostVersion = options.hostVersion;
    info.hostRevision = options.hostRevision;
    int32_t result = exports.InitPlugin(&info, host.Api());
    if (out != nullptr) ShowRegistration(out, result, info, exports, host);
    if (options.module.empty()) {
        exports.ClosePlugin();
        return 0;
    }

    StreamRequest request{};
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
    if (outcome.frames < options.frames && !outcome.ended) {
        std::fprintf(stderr, "oxphost: the stream delivered %" PRIu64 " of %" PRIu64 " frames\n",
                     outcome.frames, options.frames);
        return kExitFailure;
    }
    return 0;
}
