// dbmplay: renders DigiBooster modules to WAV or raw PCM, or shows what is inside them.
#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/options.h"
#include "host/dbmplay/progress_line.h"
#include "host/dbmplay/song_renderer.h"
#include "host/standin/host_standin.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dbmplay {

namespace {

constexpr const char *kVersion = "dbmplay 1.1";

// Reports a problem with one input on standard error, naming the input.
void Complain(const std::string &path, const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s: %s\n", path.c_str(), message.c_str());
}

// The extension of the files dbmplay names itself.
std::string Extension(const Options &options) {
    return options.raw ? ".raw" : ".wav";
}

// True when -o names a folder: written with a trailing '/', or an existing folder.
bool IsFolderTarget(const std::string &output) {
    std::error_code code;
    return !output.empty() && (output.back() == '/' || fs::is_directory(output, code));
}

// Where the audio of input goes: "-" for standard output.
std::string OutputPathFor(const Options &options, const std::string &input) {
    if (options.output == "-") return "-";
    fs::path name = fs::path(input).filename().replace_extension(Extension(options));
    if (options.output.empty()) return fs::path(input).replace_extension(Extension(options));
    if (IsFolderTarget(options.output)) return (fs::path(options.output) / name).string();
    return options.output;
}

// True when both names lead to one existing file.
bool SameFile(const std::string &a, const std::string &b) {
    std::error_code code;
    return fs::equivalent(a, b, code);
}

// Writes the row starts of the render as CSV. Returns false with error set when the file
// cannot be written; a partial file is removed.
bool WriteTimeline(const std::string &path, const RenderResult &result, uint32_t rate,
                   std::string &error) {
    std::ofstream out(path, std::ios::binary);
    if (out) {
        out << "time,frame,order,pattern,row,speed,tempo\n";
        char line[160];
        for (const TimelineRow &row : result.rows) {
            std::snprintf(line, sizeof line, "%.6f,%lld,%d,%d,%d,%d,%d\n",
                          static_cast<double>(row.frame) / rate, static_cast<long long>(row.frame),
                          row.order, row.pattern, row.row, row.speed, row.tempo);
            out << line;
        }
        out.flush();
    }
    if (!out) {
        error = "cannot write " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// Writes one WAV per channel along the course of the mix (plan). Returns false with error
// set at the first stem that cannot be written.
bool WriteStems(const Options &options, const std::string &input, const Module &module,
                const RenderSettings &settings, const RenderResult &plan, std::string &error) {
    fs::path folder(options.stems);
    if (options.files.size() > 1) folder /= fs::path(input).stem();
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return false;
    }
    for (int channel = 0; channel < module.trackCount; ++channel) {
        char name[32];
        std::snprintf(name, sizeof name, "track%02d.wav", channel + 1);
        std::string path = (folder / name).string();
        std::unique_ptr<AudioOutput> output = AudioOutput::Open(path, false, settings.rate, error);
        if (!output) return false;
        FrameSink sink = [&](const int16_t *samples, size_t frames) {
            return output->Write(samples, frames);
        };
        if (!RenderStem(module, settings, channel, plan, sink, error)) {
            if (!output->WriteError().empty()) error = output->WriteError();
            output->Abandon();
            return false;
        }
        if (!output->Finish(error)) return false;
    }
    return true;
}

// How the song part of a render ended, for the summary line.
std::string EndText(const RenderResult &result, uint32_t rate) {
    std::string song = FormatDuration(static_cast<double>(result.songFrames) / rate);
    switch (result.end) {
    case SongEnd::Stopped:
        return "the song ends at " + song;
    case SongEnd::LoopedBack:
        return "the song loops back at " + song + ", faded out";
    case SongEnd::Capped:
        return "the song does not end; cut at " + song;
    case SongEnd::FixedLength:
        return "fixed length";
    }
    return {};
}

// Handles one input; returns false when it failed (the message has been printed).
bool ProcessFile(const Options &options, const std::string &input) {
    std::string error;
    std::string warning;
    std::vector<int> sampleWidths;
    ModulePtr module = LoadModuleFile(input, error, warning, sampleWidths);
    if (!module) {
        Complain(input, error);
        return false;
    }
    if (!warning.empty()) Complain(input, "warning: " + warning);
    if (options.song > module->songCount) {
        Complain(input, "there is no song " + std::to_string(options.song) + " (the module has " +
                            std::to_string(module->songCount) + ")");
        return false;
    }
    const Song &song = *module->songs[options.song - 1];
    if (options.start >= song.orderCount) {
        Complain(input, "song " + std::to_string(options.song) + " has only " +
                            std::to_string(song.orderCount) + " orders (0 to " +
                            std::to_string(song.orderCount - 1) + ")");
        return false;
    }

    RenderSettings settings;
    settings.rate = options.rate;
    settings.amp = options.amp;
    settings.song = options.song - 1;
    settings.start = options.start;
    settings.tail = options.tail;
    settings.fade = options.fade;
    settings.loops = options.loops;
    settings.seconds = options.seconds;
    settings.maxFrames = options.raw ? 0 : kMaxWavFrames;

    if (options.info || options.patterns) {
        if (options.info) {
            std::vector<SongLength> lengths(module->songCount);
            for (int s = 0; s < module->songCount; ++s) {
                RenderSettings each = settings;
                each.song = s;
                each.start = 0;
                each.loops = 1;
                each.seconds.reset();
                MeasureSong(*module, each, lengths[s]);
            }
            PrintModuleInfo(std::cout, input, *module, sampleWidths, lengths, options.rate);
        }
        if (options.patterns) {
            if (options.info) std::cout << "\n";
            PrintPatterns(std::cout, *module);
        }
        std::cout.flush();
        return true;
    }

    std::string outputPath = OutputPathFor(options, input);
    if (outputPath != "-" && SameFile(outputPath, input)) {
        Complain(input, "the output " + outputPath + " would overwrite the module");
        return false;
    }
    if (outputPath != "-" && !options.output.empty() && options.output.back() == '/') {
        std::error_code code;
        fs::create_directories(options.output, code);
    }

    bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
    int64_t songFrames = 0;
    if (showProgress && !options.seconds) {
        SongLength length;
        if (MeasureSong(*module, settings, length)) songFrames = length.frames;
    }
    if (options.seconds) songFrames = static_cast<int64_t>(*options.seconds * options.rate);

    std::unique_ptr<AudioOutput> output =
        AudioOutput::Open(outputPath, options.raw, options.rate, error);
    if (!output) {
        Complain(input, error);
        return false;
    }
    ProgressLine progressLine(showProgress, fs::path(input).filename().string(), options.rate);
    FrameSink sink = [&](const int16_t *samples, size_t frames) {
        return output->Write(samples, frames);
    };
    ProgressSink progress = [&](int64_t frames, double share) {
        progressLine.Update(frames, share);
    };
    RenderResult result;
    bool rendered = RenderSong(*module, settings, sink, progress, songFrames, result, error);
    progressLine.Finish();
    if (!rendered) {
        if (!output->WriteError().empty()) error = output->WriteError();
        output->Abandon();
        Complain(input, error);
        return false;
    }
    if (!output->Finish(error)) {
        Complain(input, error);
        return false;
    }
    if (!options.timeline.empty() &&
        !WriteTimeline(options.timeline, result, options.rate, error)) {
        Complain(input, error);
        return false;
    }
    if (!options.stems.empty() && !WriteStems(options, input, *module, settings, result, error)) {
        Complain(input, error);
        return false;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "%s -> %s  %s  (%s)\n", input.c_str(),
                     outputPath == "-" ? "standard output" : outputPath.c_str(),
                     FormatDuration(static_cast<double>(result.frames) / options.rate).c_str(),
                     EndText(result, options.rate).c_str());
    }
    return true;
}

// Reports a usage error; returns the exit status for it.
int UsageError(const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s\nTry 'dbmplay --help' for more information.\n",
                 message.c_str());
    return 2;
}

int Main(int argc, char **argv) {
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case ParseResult::UsageError:
        return UsageError(error);
    case ParseResult::Run:
        break;
    }
    bool renders = !options.info && !options.patterns;
    if (renders && options.output == "-" && isatty(STDOUT_FILENO) != 0) {
        return UsageError("refusing to write audio to a terminal; redirect it or use -o FILE");
    }
    if (renders && !options.raw && options.seconds &&
        *options.seconds * options.rate > static_cast<double>(kMaxWavFrames)) {
        return UsageError("--seconds is too long for a WAV file at this rate; use --raw");
    }

    standin::HostStandIn host;
    standin::ScopedHost installed(host);
    int status = 0;
    bool first = true;
    for (const std::string &input : options.files) {
        if (!first && (options.info || options.patterns)) std::cout << "\n";
        first = false;
        if (!ProcessFile(options, input)) status = 1;
    }
    return status;
}

} // namespace

} // namespace dbmplay

int main(int argc, char **argv) {
    return dbmplay::Main(argc, argv);
}
