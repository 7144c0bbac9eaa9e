/*
 * Renders the inputs on one or several threads and turns their results into an exit status.
 * RenderFiles lets its workers draw file numbers from a shared counter, and each number goes
 * through RenderFile: open the module, make a player, render the audio, then write the timeline
 * and stems. A Written holds these outputs until the last step commits them, and earlier failures
 * drop them. The threads share one Batch, whose mutex guards the console and the files line.
 */
#include "host/dbmplay/render_files.h"

#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/complain.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/output_paths.h"
#include "host/dbmplay/player_settings.h"
#include "host/dbmplay/progress_line.h"
#include "host/dbmplay/song_render.h"
#include "host/dbmplay/stems.h"
#include "host/dbmplay/text_format.h"
#include "host/dbmplay/time_format.h"
#include "host/dbmplay/timeline_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace dbmplay {

namespace {

// How the song part of a render ended, for the summary line.
std::string EndText(const Options &options, const RenderOutcome &outcome) {
    // Comes first because a fixed length has no song end: outcome.songFrames may be -1 then.
    if (options.seconds) return "fixed length";
    std::string song = FormatFrames(outcome.songFrames, options.rate);
    switch (outcome.end) {
    case DBMOD_SONG_STOPS:
        return "the song ends at " + song;
    case DBMOD_SONG_RETURNS:
        return "the song loops back at " + song + ", faded out";
    default:
        return "the song does not end; cut at " + song;
    }
}

// What the files of one run share: the console, the stop, and the count of files done for
// the files line.
struct Batch {
    Batch(bool showProgress, size_t total, const StopQuery &stop)
        : files(showProgress, total), stopped(stop) {}

    // Say and Summary lock this themselves, so calling them with it held would deadlock. The files
    // line has no lock of its own; Started and Done need this one held.
    std::mutex console; // messages, summary lines and the files line
    FilesLine files;
    bool parallel = false;
    // A reference to the caller's query, which must outlive the batch and is called from all
    // workers.
    const StopQuery &stopped;

    void Say(const std::string &path, const std::string &message) {
        std::lock_guard<std::mutex> lock(console);
        // Takes the files line away so the message starts on an empty line, then draws it again
        // below. Both calls do nothing when that line is disabled, as in a run with one job.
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

// The files one input writes, held until all are complete: then they are put into place
// together; a failure or a stop drops them all, and the folders made for them.
struct Written {
    std::unique_ptr<AudioOutput> audio;
    std::unique_ptr<OutputFile> timeline;
    std::vector<std::unique_ptr<AudioOutput>> stems;
    std::vector<std::string> folders; // created for the stems, outermost first

    // May be called at any stage of RenderFile: audio and timeline are skipped while still null.
    // The folders go last, after the files that may lie in them.
    void Drop() {
        if (audio) audio->Abandon();
        if (timeline) timeline->Discard();
        for (std::unique_ptr<AudioOutput> &stem : stems)
            stem->Abandon();
        RemoveFolders(folders);
    }
    // Needs audio to be set. After the first failure nothing more is committed: the remaining
    // stems are abandoned and error keeps the message of the file that failed.
    bool Commit(std::string &error) {
        bool ok = audio->Commit(error);
        if (ok && timeline) ok = timeline->Commit(error);
        for (std::unique_ptr<AudioOutput> &stem : stems) {
            if (ok)
                ok = stem->Commit(error);
            else
                stem->Abandon();
        }
        return ok;
    }
};

// Renders one input to its output file (and stems and timeline); false when it failed.
bool RenderFile(const Options &options, const std::string &input, size_t number, Batch &batch) {
    ModuleHandle module =
        OpenModule(options, input, [&](const std::string &path, const std::string &message) {
            batch.Say(path, message);
        });
    if (!module) return false;
    std::string error;
    Written written;
    // The one way out after a failure: drops the outputs, then reports. It stays silent for an
    // empty message or after a stop, since a stopped render is no error of the file.
    auto fail = [&](const std::string &message) {
        written.Drop();
        if (!message.empty() && batch.stopped() == 0) batch.Say(input, message);
        return false;
    };
    PlayerHandle player = MakePlayer(module.get(), options, error);
    if (!player) return fail(error);

    std::string outputPath = OutputPathFor(options, input);
    // Must come before the output is opened, while the module file is still untouched.
    if (outputPath != "-" && SameFile(outputPath, input)) {
        return fail("the output " + outputPath + " would overwrite the module");
    }
    // The stem folder first: the audio file may be written into it.
    std::string stemFolder = options.stems.empty() ? std::string() : StemFolderFor(options, input);
    // Folders made here are noted in written.folders, so that Drop can remove them again.
    if (!stemFolder.empty() && !CreateFolders(stemFolder, written.folders, error)) {
        return fail(error);
    }

    written.audio = AudioOutput::Open(outputPath, options.format, options.rate, error);
    if (!written.audio) return fail(error);
    // With several jobs the files line takes the place of the progress lines, which would draw
    // over each other.
    bool showProgress = !options.quiet && !batch.parallel && isatty(STDERR_FILENO) != 0;
    std::string label = fs::path(input).filename().string();
    if (options.files.size() > 1) {
        label.insert(0, Printf("[%zu/%zu] ", number, options.files.size()));
    }
    ProgressLine progressLine(showProgress, label, options.rate);
    AudioOutput &output = *written.audio;
    // Asking for a stop before each write lets a signal end the render at the next block: false
    // makes RenderPlayer give up.
    BlockSink sink = [&](const int16_t *samples, size_t frames) {
        return batch.stopped() == 0 && output.Write(samples, frames);
    };
    ShareSink progress = [&](int64_t frames, double share) { progressLine.Update(frames, share); };
    RenderRequest request;
    request.sink = &sink;
    request.progress = showProgress ? &progress : nullptr;
    request.recordRows = !options.timeline.empty();
    // Only WAV output has a limit here; 0 tells RenderPlayer there is none.
    request.maxFrames = options.format == FileFormat::Wav ? kMaxWavFrames : 0;
    RenderOutcome outcome;
    bool rendered = RenderPlayer(player.get(), request, outcome, error);
    // Clears the line before a message or the summary is printed.
    progressLine.Finish();
    // Checked before the result, because a stop makes the sink refuse and RenderPlayer then
    // reports a write error that never happened.
    if (batch.stopped() != 0) return fail({});
    if (!rendered) {
        // The output's own message replaces the general one RenderPlayer sets when the sink
        // refuses.
        if (!output.WriteError().empty()) error = output.WriteError();
        return fail(error);
    }
    if (!output.Finish(error)) return fail(error);
    if (!options.timeline.empty()) {
        written.timeline = WriteTimeline(options.timeline, outcome.rows, options.rate, error);
        if (!written.timeline) return fail(error);
    }
    auto stopped = [&] { return batch.stopped() != 0; };
    // The stems get the frame count of the finished mix, so this has to follow the main render.
    if (!stemFolder.empty() && !WriteStems(stemFolder, module.get(), options, outcome.frames,
                                           stopped, written.stems, error)) {
        return fail(error);
    }
    if (!written.Commit(error)) return fail(error);
    if (!options.quiet) {
        batch.Summary(input + " -> " + output.Name() + "  " +
                      FormatFrames(outcome.frames, options.rate) + "  (" +
                      EndText(options, outcome) + ")\n");
    }
    return true;
}

// The number of files to render at once: -j, by default the number of processors.
size_t JobsFor(const Options &options) {
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1. Jobs
    // beyond the number of files would have nothing to do: 8 processors and 3 files give 3.
    size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
    return std::min(jobs, options.files.size());
}

} // namespace

int RenderFiles(const Options &options, const StopQuery &stopped) {
    // Made once, before any worker derives an output path from it.
    if (!options.output.empty() && options.output.back() == '/') {
        std::error_code code;
        fs::create_directories(options.output, code);
    }
    size_t jobs = JobsFor(options);
    bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
    Batch batch(showProgress && jobs > 1, options.files.size(), stopped);
    batch.parallel = jobs > 1;
    // Each next++ gives an index to one worker only. With 3 files and 2 workers, 0 to 2 are
    // rendered, and 3 and 4 end the loops.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        for (size_t i = next++; i < options.files.size() && stopped() == 0; i = next++) {
            if (batch.parallel) {
                std::lock_guard<std::mutex> lock(batch.console);
                batch.files.Started();
            }
            // A failed file only marks the run; the worker goes on with the next one.
            if (!RenderFile(options, options.files[i], i + 1, batch)) failed = true;
            if (batch.parallel) {
                std::lock_guard<std::mutex> lock(batch.console);
                batch.files.Done();
            }
        }
    };
    if (batch.parallel) {
        std::vector<std::thread> workers;
        for (size_t j = 0; j < jobs; ++j)
            workers.emplace_back(work);
        for (std::thread &worker : workers)
            worker.join();
        std::lock_guard<std::mutex> lock(batch.console);
        batch.files.Clear();
    } else {
        work();
    }
    // A stop outranks failed, which the interrupted renders set too. Signal 2 gives 130.
    if (stopped() != 0) return 128 + stopped();
    return failed ? 1 : 0;
}

} // namespace dbmplay
