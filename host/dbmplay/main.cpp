// dbmplay: plays DigiBooster modules, renders them to WAV, FLAC, Ogg Vorbis or raw PCM, or
// shows what is inside them.
#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/complain.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/options.h"
#include "host/dbmplay/play_files.h"
#include "host/dbmplay/progress_line.h"
#include "host/dbmplay/song_renderer.h"
#include "host/standin/host_standin.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dbmplay {

namespace {

constexpr const char *kVersion = "dbmplay 1.1";

// The signals that stop a render (Ctrl-C, kill, a closed terminal). While one lives they
// are blocked in every thread and taken by a watcher thread of its own, so that the workers
// see the stop between two blocks and remove what they had begun to write.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &saved_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~StopSignals() {
        done_ = true;
        watcher_.join();
        // A signal taken ends the program; another one pending would end it by that signal.
        if (Taken() == 0) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The number of the signal that stopped the render; 0 while none has come.
    int Taken() const { return signal_.load(std::memory_order_relaxed); }

  private:
    void Watch() {
        const struct timespec wait { 0, 20'000'000 }; // how soon the end of the batch is seen
        while (!done_) {
            int number = sigtimedwait(&set_, nullptr, &wait);
            if (number > 0) {
                signal_ = number;
                return;
            }
        }
    }

    sigset_t set_{};
    sigset_t saved_{};
    std::atomic<bool> done_{false};
    std::atomic<int> signal_{0};
    std::thread watcher_;
};

// Where the audio of input goes: "-" for standard output.
std::string OutputPathFor(const Options &options, const std::string &input) {
    if (options.output == "-") return "-";
    const char *extension = FormatExtension(options.format);
    fs::path name = fs::path(input).filename().replace_extension(extension);
    if (options.output.empty()) return fs::path(input).replace_extension(extension);
    if (NamesFolder(options.output)) return (fs::path(options.output) / name).string();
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

// The folder of the stems of input: --stems itself, or a folder in it named after the input
// when there are several.
fs::path StemFolderFor(const Options &options, const std::string &input) {
    fs::path folder(options.stems);
    if (options.files.size() > 1) folder /= fs::path(input).stem();
    return folder;
}

// Why two inputs would write the same file or stem folder, as a usage message; empty when
// every input has targets of its own.
std::string TargetClash(const Options &options) {
    std::map<std::string, std::string> owners; // target, as an absolute path -> input
    for (const std::string &input : options.files) {
        std::vector<std::string> targets;
        std::string audio = OutputPathFor(options, input);
        if (audio != "-") targets.push_back(audio);
        if (!options.stems.empty()) targets.push_back(StemFolderFor(options, input).string());
        for (const std::string &target : targets) {
            std::error_code code;
            std::string key = fs::weakly_canonical(fs::absolute(target), code).string();
            if (code) key = fs::absolute(target).lexically_normal().string();
            auto [at, added] = owners.emplace(key, input);
            if (!added) {
                std::string clash = at->second;
                clash.append(" and ").append(input).append(" would both write ").append(target);
                return clash;
            }
        }
    }
    return {};
}

// Writes one WAV per channel along the course of the mix (plan); written receives the path of
// each stem begun. Returns false with error set at the first stem that cannot be written, or
// when stop reports a signal.
bool WriteStems(const Options &options, const std::string &input, const Module &module,
                const RenderSettings &settings, const RenderResult &plan, const StopSignals &stop,
                std::vector<std::string> &written, std::string &error) {
    fs::path folder = StemFolderFor(options, input);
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
        written.push_back(path);
        FrameSink sink = [&](const int16_t *samples, size_t frames) {
            return stop.Taken() == 0 && output->Write(samples, frames);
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
    std::optional<StopSignals> stop; // while rendering

    // The signal that stopped the render; 0 while none has.
    int Stopped() const { return stop ? stop->Taken() : 0; }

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
        module = LoadModuleFor(options, input, error, warning, widths);
    }
    if (sampleWidths != nullptr) *sampleWidths = std::move(widths);
    if (!warning.empty()) batch.Say(input, "warning: " + warning);
    if (!module) batch.Say(input, error);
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
        return batch.Stopped() == 0 && output->Write(samples, frames);
    };
    ProgressSink progress = [&](int64_t frames, double share) {
        progressLine.Update(frames, share);
    };
    RenderResult result;
    bool rendered = RenderSong(*module, settings, sink, progress, songFrames, result, error);
    progressLine.Finish();
    if (batch.Stopped() != 0) {
        output->Abandon();
        return false;
    }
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
    std::vector<std::string> stems;
    if (!options.stems.empty() &&
        !WriteStems(options, input, *module, settings, result, *batch.stop, stems, error)) {
        if (batch.Stopped() == 0) return fail(error);
        // Stopped: what this input wrote goes, the finished audio file with it.
        std::error_code code;
        for (const std::string &path : stems)
            fs::remove(path, code);
        if (!options.timeline.empty()) fs::remove(options.timeline, code);
        if (outputPath != "-" && fs::is_regular_file(outputPath, code))
            fs::remove(outputPath, code);
        return false;
    }
    if (!options.quiet) {
        batch.Summary(input + " -> " + (outputPath == "-" ? "standard output" : outputPath) + "  " +
                      FormatDuration(static_cast<double>(result.frames) / options.rate) + "  (" +
                      EndText(result, options.rate) + ")\n");
    }
    return true;
}

// The number of files to render at once: -j, by default the number of processors.
size_t JobsFor(const Options &options) {
    size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
    return std::min(jobs, options.files.size());
}

// Renders every input, several at once when jobs allow; returns the exit status, 128 plus
// the number of a signal that stopped it.
int RenderFiles(const Options &options) {
    if (!options.output.empty() && options.output.back() == '/') {
        std::error_code code;
        fs::create_directories(options.output, code);
    }
    size_t jobs = JobsFor(options);
    bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
    Batch batch(showProgress && jobs > 1, options.files.size());
    batch.parallel = jobs > 1;
    batch.stop.emplace();
    if (!batch.parallel) {
        int status = 0;
        for (size_t i = 0; i < options.files.size() && batch.Stopped() == 0; ++i) {
            if (!RenderFile(options, options.files[i], i + 1, batch)) status = 1;
        }
        return batch.Stopped() != 0 ? 128 + batch.Stopped() : status;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        for (size_t i = next++; i < options.files.size() && batch.Stopped() == 0; i = next++) {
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
    if (batch.Stopped() != 0) return 128 + batch.Stopped();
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
    if (options.mode == Mode::Render) {
        std::string clash = TargetClash(options);
        if (!clash.empty()) return UsageError(clash);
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
