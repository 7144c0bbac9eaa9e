// dbmplay: plays DigiBooster modules, renders them to WAV, FLAC, Ogg Vorbis or raw PCM, or
// shows what is inside them.
#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/options.h"
#include "host/dbmplay/play_files.h"
#include "host/dbmplay/progress_line.h"
#include "host/dbmplay/song_renderer.h"
#include "host/standin/host_standin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dbmplay {

namespace {

constexpr const char *kVersion = "dbmplay 1.1";

// Reports a problem with one input on standard error, naming the input.
void Complain(const std::string &path, const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s: %s\n", path.c_str(), message.c_str());
}

// True when -o names a folder: written with a trailing '/', or an existing folder.
bool IsFolderTarget(const std::string &output) {
    std::error_code code;
    return !output.empty() && (output.back() == '/' || fs::is_directory(output, code));
}

// Where the audio of input goes: "-" for standard output.
std::string OutputPathFor(const Options &options, const std::string &input) {
    if (options.output == "-") return "-";
    const char *extension = FormatExtension(options.format);
    fs::path name = fs::path(input).filename().replace_extension(extension);
    if (options.output.empty()) return fs::path(input).replace_extension(extension);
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
        std::unique_ptr<AudioOutput> output =
            AudioOutput::Open(path, FileFormat::Wav, settings.rate, error);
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

// What the files of one run share: the console and the loader, one user at a time when
// several files are rendered at once, and the count of files done for the progress line.
struct Batch {
    std::mutex console; // messages, summary lines and the files line
    std::mutex loading; // the host stand-in serves one file at a time
    FilesLine files;
    bool parallel = false;

    Batch(bool showProgress, size_t total) : files(showProgress, total) {}

    void Say(const std::string &path, const std::string &message) {
        std::lock_guard<std::mutex> lock(console);
        files.Clear();
        Complain(path, message);
        files.Draw();
    }
    void Summary(const std::string &line) {
        std::lock_guard<std::mutex> lock(console);
        files.Clear();
        std::fputs(line.c_str(), stderr);
        files.Draw();
    }
};

// Loads input and checks the song and start order the options ask for; sampleWidths (may be
// null) receives the stored width of each sample. Returns null when it failed (the message
// has been printed).
ModulePtr OpenModule(const Options &options, const std::string &input, Batch &batch,
                     std::vector<int> *sampleWidths = nullptr) {
    std::string error;
    std::string warning;
    std::vector<int> widths;
    ModulePtr module;
    {
        std::lock_guard<std::mutex> lock(batch.loading);
        module = LoadModuleFile(input, error, warning, widths);
    }
    if (sampleWidths != nullptr) *sampleWidths = std::move(widths);
    if (!module) {
        batch.Say(input, error);
        return nullptr;
    }
    if (!warning.empty()) batch.Say(input, "warning: " + warning);
    std::string problem = SongChoiceProblem(options, *module);
    if (!problem.empty()) {
        batch.Say(input, problem);
        return nullptr;
    }
    return module;
}

RenderSettings SettingsFor(const Options &options) {
    RenderSettings settings = RenderSettingsFor(options);
    settings.maxFrames = options.format == FileFormat::Wav ? kMaxWavFrames : 0;
    return settings;
}

// --info and --patterns for one input; false when it failed.
bool ShowFile(const Options &options, const std::string &input, Batch &batch) {
    std::vector<int> sampleWidths;
    ModulePtr module = OpenModule(options, input, batch, &sampleWidths);
    if (!module) return false;
    if (options.info) {
        std::vector<SongLength> lengths(module->songCount);
        for (int s = 0; s < module->songCount; ++s) {
            RenderSettings each = SettingsFor(options);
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

// Renders one input to its output file (and stems and timeline); false when it failed.
bool RenderFile(const Options &options, const std::string &input, size_t number, Batch &batch) {
    ModulePtr module = OpenModule(options, input, batch);
    if (!module) return false;
    RenderSettings settings = SettingsFor(options);
    std::string error;
    auto fail = [&](const std::string &message) {
        batch.Say(input, message);
        return false;
    };

    std::string outputPath = OutputPathFor(options, input);
    if (outputPath != "-" && SameFile(outputPath, input)) {
        return fail("the output " + outputPath + " would overwrite the module");
    }
    if (outputPath != "-" && !options.output.empty() && options.output.back() == '/') {
        std::error_code code;
        fs::create_directories(options.output, code);
    }

    bool showProgress = !options.quiet && !batch.parallel && isatty(STDERR_FILENO) != 0;
    int64_t songFrames = 0;
    if (showProgress && !options.seconds) {
        SongLength length;
        if (MeasureSong(*module, settings, length)) songFrames = length.frames;
    }
    if (options.seconds) songFrames = static_cast<int64_t>(*options.seconds * options.rate);

    std::unique_ptr<AudioOutput> output =
        AudioOutput::Open(outputPath, options.format, options.rate, error);
    if (!output) return fail(error);
    std::string label = fs::path(input).filename().string();
    if (options.files.size() > 1) {
        char count[48];
        std::snprintf(count, sizeof count, "[%zu/%zu] ", number, options.files.size());
        label.insert(0, count);
    }
    ProgressLine progressLine(showProgress, label, options.rate);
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
        return fail(error);
    }
    if (!output->Finish(error)) return fail(error);
    if (!options.timeline.empty() &&
        !WriteTimeline(options.timeline, result, options.rate, error)) {
        return fail(error);
    }
    if (!options.stems.empty() && !WriteStems(options, input, *module, settings, result, error)) {
        return fail(error);
    }
    if (!options.quiet) {
        batch.Summary(input + " -> " + (outputPath == "-" ? "standard output" : outputPath) + "  " +
                      FormatDuration(static_cast<double>(result.frames) / options.rate) + "  (" +
                      EndText(result, options.rate) + ")\n");
    }
    return true;
}

// The number of files to render at once: -j, by default the number of processors; one
// when two inputs would write the same file.
size_t JobsFor(const Options &options) {
    size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min(jobs, options.files.size());
    if (jobs > 1) {
        std::set<std::string> outputs;
        for (const std::string &input : options.files) {
            if (!outputs.insert(fs::absolute(OutputPathFor(options, input)).string()).second) {
                return 1;
            }
        }
    }
    return jobs;
}

// Renders every input, several at once when jobs allow; returns the exit status.
int RenderFiles(const Options &options) {
    size_t jobs = JobsFor(options);
    bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
    Batch batch(showProgress && jobs > 1, options.files.size());
    batch.parallel = jobs > 1;
    if (!batch.parallel) {
        int status = 0;
        for (size_t i = 0; i < options.files.size(); ++i) {
            if (!RenderFile(options, options.files[i], i + 1, batch)) status = 1;
        }
        return status;
    }
    if (!options.output.empty() && options.output.back() == '/') {
        std::error_code code;
        fs::create_directories(options.output, code);
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        for (size_t i = next++; i < options.files.size(); i = next++) {
            {
                std::lock_guard<std::mutex> lock(batch.console);
                batch.files.Started();
            }
            bool ok = RenderFile(options, options.files[i], i + 1, batch);
            if (!ok) failed = true;
            std::lock_guard<std::mutex> lock(batch.console);
            batch.files.Done();
        }
    };
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j)
        workers.emplace_back(work);
    for (std::thread &worker : workers)
        worker.join();
    {
        std::lock_guard<std::mutex> lock(batch.console);
        batch.files.Clear();
    }
    return failed ? 1 : 0;
}

// --info and --patterns for every input, one after another; returns the exit status.
int ShowFiles(const Options &options) {
    Batch batch(false, options.files.size());
    int status = 0;
    bool first = true;
    for (const std::string &input : options.files) {
        if (!first) std::cout << "\n";
        first = false;
        if (!ShowFile(options, input, batch)) status = 1;
    }
    return status;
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
    if (options.mode == Mode::Render && options.output == "-" && isatty(STDOUT_FILENO) != 0) {
        return UsageError("refusing to write audio to a terminal; redirect it or use -o FILE");
    }
    if (options.mode == Mode::Render && options.format == FileFormat::Wav && options.seconds &&
        *options.seconds * options.rate > static_cast<double>(kMaxWavFrames)) {
        return UsageError("--seconds is too long for a WAV file at this rate; use --raw");
    }

    standin::HostStandIn host;
    standin::ScopedHost installed(host);
    switch (options.mode) {
    case Mode::Play:
        return PlayFiles(options);
    case Mode::Render:
        return RenderFiles(options);
    case Mode::Info:
        return ShowFiles(options);
    }
    return 0;
}

} // namespace

} // namespace dbmplay

int main(int argc, char **argv) {
    return dbmplay::Main(argc, argv);
}
