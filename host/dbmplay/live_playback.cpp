#include "host/dbmplay/live_playback.h"
#include "host/dbmplay/complain.h"

#include "host/dbmplay/keys.h"
#include "host/dbmplay/live_job_control.h"
#include "host/dbmplay/live_sound_server.h"
#include "host/dbmplay/live_terminal.h"
#include "host/dbmplay/live_view.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/song_renderer.h"
#include "host/dbmplay/stop_signals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace dbmplay {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Frames per write to the server: keys and signals are looked at between two writes.
constexpr size_t kWriteFrames = 1024;
// How long to wait, watching the keys, when the server's buffer is full.
constexpr int kRoomWaitMs = 5;
// How often the view is redrawn, and the progress line without a view.
constexpr auto kViewInterval = std::chrono::milliseconds(40);
constexpr auto kLineInterval = std::chrono::milliseconds(250);
// How often a player without the view looks whether it came to the foreground.
constexpr auto kForegroundInterval = std::chrono::milliseconds(200);
constexpr int kVolumeStep = 5;     // percent
constexpr int kMutableTracks = 10; // keys 1 to 9 and 0

// Loads and checks one input as a render would; null (with the message printed) when it
// cannot be played. warn: print the warning for a file that loads although cut short.
ModulePtr LoadInput(const Options &options, const std::string &path, bool warn) {
    std::string error;
    std::string warning;
    std::vector<int> sampleWidths;
    ModulePtr module = LoadModuleFor(options, path, error, warning, sampleWidths);
    if (warn && !warning.empty()) Complain(path, "warning: " + warning);
    if (!module) Complain(path, error);
    return module;
}

// A row start the listener hears from a given output frame on.
struct Moment {
    int64_t frame = 0; // output frame of the row start
    TimelineRow row;
};

// The channel levels of one block, from its first output frame on.
struct Levels {
    int64_t frame = 0;
    std::vector<int32_t> peaks;
};

// The latest of the stamped moments (rows or levels) heard at frame; the older ones are
// forgotten.
template <typename Stamped>
const Stamped &HeardAt(std::deque<Stamped> &moments, int64_t frame) {
    while (moments.size() > 1 && moments[1].frame <= frame)
        moments.pop_front();
    return moments.front();
}

// Why a song stopped playing before its end, and where to go on.
enum class Request {
    None, // the song played to its end
    Quit,
    Signal,
    Failed, // the sound server went away
    PreviousSong,
    NextSong,
    PreviousFile,
    NextFile,
};

class LivePlayer {
  public:
    LivePlayer(const Options &options, const std::vector<std::string> &inputs,
               SoundServerOutput &output, StopSignals &signals, JobControl &jobs)
        : options_(options), inputs_(inputs), output_(output), signals_(signals), jobs_(jobs),
          viewWanted_(ViewWanted()), showLine_(!options.quiet && isatty(STDERR_FILENO) != 0) {}

    int Run();

  private:
    void PlaySong();
    void OnBlock(RenderControl &control);
    bool Send(const int16_t *samples, size_t frames);
    bool Poll(int waitMs);
    void Handle(const Key &key);
    void Seek(int order);
    void DropUnheard();
    double SongSeconds(int64_t heard) const;
    void Draw(bool now);
    void DrawView();
    void DrawLine();
    void ClearLine();
    void ShowView();
    void Suspend();

    const Options &options_;
    const std::vector<std::string> &inputs_; // the files that passed the checks
    SoundServerOutput &output_;
    std::unique_ptr<TerminalSession> terminal_; // while the view is shown
    StopSignals &signals_;
    JobControl &jobs_;
    bool viewWanted_; // the terminals can show the view (when in the foreground)
    bool showLine_;   // without the view: a progress line on standard error, in the foreground
    Clock::time_point lastLook_{}; // when the foreground was last looked at
    KeyDecoder decoder_;
    ScreenPainter painter_;
    int shownColumns_ = 0;
    int shownRows_ = 0;
    size_t lineWidth_ = 0; // characters of the progress line shown, 0 when none is
    Clock::time_point lastDraw_{};

    // What plays.
    size_t file_ = 0;
    int song_ = 0;      // 0-based
    int start_ = 0;     // order the render starts at
    ModulePtr current_; // the module of the file playing (or played last)
    const Module *module_ = nullptr;
    SongLength length_;
    // The output frame of the render's frame f is renderOffset_ + f: the output frame of its
    // first frame, less what was dropped unheard since (at seeks).
    int64_t renderOffset_ = 0;
    int64_t renderedFrames_ = 0; // frames the render had handed on at the last block
    // The song time heard at output frame f (from timeFrame_ on): timeBase_ + f - timeFrame_.
    int64_t timeFrame_ = 0;
    int64_t timeBase_ = 0;
    std::optional<int> seekTo_;        // an order asked for, not yet handed to the render
    std::vector<int64_t> orderStarts_; // song time each order was first heard at, -1 not yet
    std::vector<bool> muted_;          // per track
    bool mutesChanged_ = false;
    bool metering_ = false; // the render's player measures channel peaks
    bool ending_ = false;   // the render is past the song: ring-out or fade-out
    std::deque<Moment> moments_;
    std::deque<Levels> levels_;
    bool paused_ = false;
    bool playingOut_ = false; // the last file is rendered; what the server holds plays out

    Request request_ = Request::None;
    bool failed_ = false; // a file failed to load when its turn came
    std::string error_;
};

int LivePlayer::Run() {
    if (viewWanted_ && InForeground(STDIN_FILENO)) ShowView();
    song_ = options_.song - 1;
    start_ = options_.start;
    for (bool more = true; more;) {
        // One module at a time is in memory. A file that changed since it was checked and
        // now fails is skipped (the terminal session holds the message while the view is up).
        ModulePtr module = LoadInput(options_, inputs_[file_], false);
        if (!module) {
            failed_ = true;
            more = file_ + 1 < inputs_.size();
            if (more) ++file_;
            continue;
        }
        current_ = std::move(module);
        module_ = current_.get();
        muted_.assign(module_->trackCount, false);
        request_ = Request::None;
        PlaySong();
        switch (request_) {
        case Request::None:
        case Request::NextFile:
            // After the last file the view stays on it while the end plays out.
            more = file_ + 1 < inputs_.size();
            if (more) ++file_;
            song_ = options_.song - 1;
            start_ = options_.start;
            break;
        case Request::PreviousFile:
            if (file_ > 0) --file_;
            song_ = options_.song - 1;
            start_ = options_.start;
            break;
        case Request::PreviousSong:
        case Request::NextSong:
            song_ += request_ == Request::NextSong ? 1 : -1;
            start_ = 0;
            break;
        case Request::Quit:
            ClearLine();
            return failed_ ? 1 : 0;
        case Request::Signal:
            ClearLine();
            return signals_.Status();
        case Request::Failed:
            ClearLine();
            Complain(inputs_[file_], error_);
            return 1;
        }
    }
    // Let the end play out, watching the keys and signals meanwhile: pause, volume and quit
    // act, the keys that go elsewhere in the song or to another file or song are ignored, as
    // nothing is left to render.
    playingOut_ = true;
    for (;;) {
        if (output_.Offer(nullptr, 0, error_) < 0) request_ = Request::Failed;
        if (request_ != Request::None || !Poll(10)) {
            ClearLine();
            if (request_ == Request::Signal) return signals_.Status();
            if (request_ == Request::Failed) Complain(inputs_[file_], error_);
            return request_ == Request::Quit && !failed_ ? 0 : 1;
        }
        if (!paused_ && output_.Drained()) break;
    }
    ClearLine();
    return failed_ ? 1 : 0;
}

void LivePlayer::PlaySong() {
    RenderSettings settings = RenderSettingsFor(options_);
    settings.song = song_;
    settings.start = start_;

    // The length of one pass from the song's start, as --info gives it.
    RenderSettings pass = settings;
    pass.start = 0;
    pass.loops = 1;
    pass.seconds.reset();
    length_ = SongLength{};
    MeasureSong(*module_, pass, length_);

    const Song &song = *module_->songs[song_];
    orderStarts_.assign(song.orderCount, -1);
    renderOffset_ = output_.written();
    renderedFrames_ = 0;
    timeFrame_ = renderOffset_;
    timeBase_ = 0;
    seekTo_.reset();
    ending_ = false;
    metering_ = false;
    mutesChanged_ = true;
    const TimelineRow first{0, start_, song.orders[start_], 0, DefaultSpeed, DefaultTempo};
    moments_.assign(1, {renderOffset_, first});
    levels_.assign(1, {renderOffset_, std::vector<int32_t>(module_->trackCount, 0)});

    FrameSink sink = [this](const int16_t *samples, size_t frames) {
        return Send(samples, frames);
    };
    BlockHook hook = [this](RenderControl &control) { OnBlock(control); };
    RenderResult result;
    std::string error;
    RenderSong(*module_, settings, sink, {}, length_.frames, result, error, hook);
    if (request_ == Request::None && !error.empty() && error_.empty()) {
        request_ = Request::Failed;
        error_ = error;
    }
}

// Between two blocks: the first turns the meters on; mutes and seeks asked for by keys go to
// the render; the latest row start and the levels of the block just sent are stamped with
// their output frames.
void LivePlayer::OnBlock(RenderControl &control) {
    Player *player = control.player;
    if (viewWanted_ && !metering_) {
        SetPeakMetering(player, 1);
        metering_ = true;
    }
    if (mutesChanged_) {
        for (int t = 0; t < module_->trackCount; ++t)
            MuteChannel(player, t, muted_[t] ? 1 : 0);
        mutesChanged_ = false;
    }
    ending_ = !control.inSong;
    const int64_t blockStart = renderOffset_ + renderedFrames_;
    renderedFrames_ = control.frames;
    if (seekTo_) {
        control.moveToOrder = *seekTo_;
        seekTo_.reset();
        return; // the block's rows and levels belong to the place left
    }
    const int64_t rowFrame = renderOffset_ + control.row.frame;
    if (control.row.order >= 0 && rowFrame > moments_.back().frame) {
        moments_.push_back({rowFrame, control.row});
    }
    if (metering_ && blockStart >= levels_.back().frame) {
        Levels levels{blockStart, {}};
        for (int c = 0; c < module_->trackCount; ++c)
            levels.peaks.push_back(ChannelPeak(player, c));
        levels_.push_back(std::move(levels));
    }
}

bool LivePlayer::Send(const int16_t *samples, size_t frames) {
    for (size_t done = 0; done < frames;) {
        if (!Poll(0)) return false;
        while (paused_) {
            if (!Poll(50)) return false;
        }
        if (seekTo_) {
            // The rest of the block is of the place left: it is not sent.
            renderOffset_ -= static_cast<int64_t>(frames - done);
            return true;
        }
        const size_t count = std::min(kWriteFrames, frames - done);
        const int64_t taken = output_.Offer(samples + 2 * done, count, error_);
        if (taken < 0) {
            request_ = Request::Failed;
            return false;
        }
        done += static_cast<size_t>(taken);
        // The server's buffer is full: the keys are watched until it has room again.
        if (taken == 0 && !Poll(kRoomWaitMs)) return false;
    }
    return true;
}

// Takes the signals and keys that came, redraws when it is time, and waits up to waitMs for
// a key. False when the song must stop playing (request_ says why).
bool LivePlayer::Poll(int waitMs) {
    if (request_ == Request::None && jobs_.SuspendAsked()) Suspend();
    if (viewWanted_ && terminal_ == nullptr && Clock::now() - lastLook_ > kForegroundInterval) {
        // Brought to the foreground (fg after starting in the background): the view comes.
        lastLook_ = Clock::now();
        if (InForeground(STDIN_FILENO)) ShowView();
    }
    if (request_ == Request::None) {
        if (signals_.Poll() != 0) request_ = Request::Signal;
    }
    if (request_ == Request::None && terminal_ != nullptr) {
        std::vector<Key> keys;
        decoder_.Feed(terminal_->Read(waitMs), keys);
        for (const Key &key : keys) {
            if (request_ == Request::None) Handle(key);
        }
    } else if (waitMs > 0 && request_ == Request::None) {
        const struct timespec pause { 0, waitMs * 1000000L };
        nanosleep(&pause, nullptr);
    }
    if (request_ != Request::None) return false;
    Draw(false);
    return true;
}

void LivePlayer::Handle(const Key &key) {
    if (playingOut_ && key.action != KeyAction::PauseResume && key.action != KeyAction::VolumeUp &&
        key.action != KeyAction::VolumeDown && key.action != KeyAction::Quit) {
        return;
    }
    const Song &song = *module_->songs[song_];
    const int order = HeardAt(moments_, output_.Heard()).row.order;
    switch (key.action) {
    case KeyAction::PauseResume:
        if (paused_) {
            paused_ = false;
            output_.Resume();
        } else {
            paused_ = true;
            output_.Pause();
        }
        Draw(true);
        break;
    case KeyAction::PreviousOrder:
        Seek(std::max(0, order - 1));
        break;
    case KeyAction::NextOrder:
        if (order + 1 < song.orderCount) Seek(order + 1);
        break;
    case KeyAction::PreviousSong:
        if (song_ > 0) request_ = Request::PreviousSong;
        break;
    case KeyAction::NextSong:
        if (song_ + 1 < module_->songCount) request_ = Request::NextSong;
        break;
    case KeyAction::PreviousFile:
        request_ = Request::PreviousFile;
        break;
    case KeyAction::NextFile:
        request_ = Request::NextFile;
        break;
    case KeyAction::VolumeUp:
    case KeyAction::VolumeDown:
        output_.SetVolume(output_.volume() +
                          (key.action == KeyAction::VolumeUp ? kVolumeStep : -kVolumeStep));
        Draw(true);
        break;
    case KeyAction::ToggleTrack:
        if (key.index < module_->trackCount && key.index < kMutableTracks) {
            muted_[key.index] = !muted_[key.index];
            mutesChanged_ = true;
            Draw(true);
        }
        break;
    case KeyAction::Quit:
        request_ = Request::Quit;
        break;
    default:
        break;
    }
    if (request_ != Request::None && request_ != Request::Quit && request_ != Request::Failed) {
        DropUnheard(); // the next file or song starts at once
    }
}

// Moves the render to order of the song (the voices ring on, the song-end rules start afresh
// there); what the server still holds of the old place is dropped. The time shown goes on
// from when the order was first heard, or, for an order not heard yet, from the end of the
// pattern heard now.
void LivePlayer::Seek(int order) {
    const Moment &now = HeardAt(moments_, output_.Heard());
    int64_t base = orderStarts_[order];
    if (base < 0 && order > now.row.order) {
        const Pattern &pattern = *module_->patterns[now.row.pattern];
        const int64_t rowFrames =
            int64_t(now.row.speed) * (5 * int64_t(options_.rate) / (2 * int64_t(now.row.tempo)));
        base = timeBase_ + (now.frame - timeFrame_) + (pattern.rowCount - now.row.row) * rowFrames;
    }
    const TimelineRow arrival{0, order,         module_->songs[song_]->orders[order],
                              0, now.row.speed, now.row.tempo};
    seekTo_ = order;
    DropUnheard();
    timeFrame_ = output_.written();
    timeBase_ = std::max<int64_t>(0, base);
    moments_.assign(1, {timeFrame_, arrival});
    levels_.assign(1, {timeFrame_, std::vector<int32_t>(module_->trackCount, 0)});
}

// A jump drops what the server still holds of the old place, so that the new one is heard
// at once; it also ends a pause.
void LivePlayer::DropUnheard() {
    paused_ = false;
    renderOffset_ -= output_.Discard();
}

// The song time heard at output frame heard, in seconds.
double LivePlayer::SongSeconds(int64_t heard) const {
    return static_cast<double>(timeBase_ + std::max<int64_t>(0, heard - timeFrame_)) /
           options_.rate;
}

void LivePlayer::Draw(bool now) {
    if (module_ == nullptr) return; // no file has loaded yet
    const Clock::time_point time = Clock::now();
    if (!now && time - lastDraw_ < (terminal_ != nullptr ? kViewInterval : kLineInterval)) return;
    lastDraw_ = time;
    if (terminal_ != nullptr) {
        DrawView();
    } else if (showLine_ && InForeground(STDERR_FILENO)) {
        DrawLine(); // in the background it would go over the shell's prompt
    }
}

void LivePlayer::DrawView() {
    const int64_t heard = output_.Heard();
    const Moment &now = HeardAt(moments_, heard);
    const Levels &levels = HeardAt(levels_, heard);
    ViewState state;
    state.fileName = fs::path(inputs_[file_]).filename().string();
    state.file = static_cast<int>(file_) + 1;
    state.files = static_cast<int>(inputs_.size());
    state.song = song_ + 1;
    state.elapsed = SongSeconds(heard);
    state.total = static_cast<double>(length_.frames) / options_.rate;
    state.loops = length_.end != SongEnd::Stopped;
    state.order = now.row.order;
    state.pattern = now.row.pattern;
    state.row = now.row.row;
    state.speed = now.row.speed;
    state.tempo = now.row.tempo;
    state.peaks = paused_ ? std::vector<int32_t>(levels.peaks.size(), 0) : levels.peaks;
    state.muted = muted_;
    state.volume = output_.volume();
    state.paused = paused_;
    state.ending = ending_;
    if (orderStarts_[now.row.order] < 0) {
        orderStarts_[now.row.order] = timeBase_ + std::max<int64_t>(0, now.frame - timeFrame_);
    }

    const int columns = terminal_->columns();
    const int rows = terminal_->rows();
    std::string out;
    if (columns != shownColumns_ || rows != shownRows_) {
        out = "\033[H\033[2J";
        painter_.Invalidate();
        shownColumns_ = columns;
        shownRows_ = rows;
    }
    out += painter_.Update(LayOutView(*module_, state, columns, rows));
    if (!out.empty()) terminal_->Write(out);
}

// The progress line is plain text rewritten after a carriage return, padded over what it
// wrote before: no escape sequence, so that a dumb terminal shows it as well.
void LivePlayer::DrawLine() {
    const std::string name = fs::path(inputs_[file_]).filename().string();
    std::string line = name + "  " + FormatDuration(SongSeconds(output_.Heard())) + " / " +
                       FormatDuration(static_cast<double>(length_.frames) / options_.rate);
    const size_t width = line.size();
    if (line.size() < lineWidth_) line.resize(lineWidth_, ' ');
    lineWidth_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

// Takes the terminal over for the view and paints it whole.
void LivePlayer::ShowView() {
    terminal_ = TerminalSession::Open();
    if (terminal_ == nullptr) return;
    ClearLine();
    shownColumns_ = 0;
    shownRows_ = 0;
    Draw(true);
}

// Ctrl-Z: the terminal is put back and the sound paused where it is heard, the process stops;
// once continued, the view comes back when in the foreground and the sound goes on unless the
// user had paused it.
void LivePlayer::Suspend() {
    terminal_.reset();
    ClearLine();
    if (!paused_) output_.Pause();
    jobs_.StopHere();
    if (!paused_) output_.Resume();
    if (viewWanted_ && InForeground(STDIN_FILENO)) ShowView();
    lastLook_ = Clock::now();
}

void LivePlayer::ClearLine() {
    if (lineWidth_ > 0) {
        std::fprintf(stderr, "\r%s\r", std::string(lineWidth_, ' ').c_str());
        std::fflush(stderr);
        lineWidth_ = 0;
    }
}

} // namespace

int PlayLive(const Options &options) {
    // Before any thread starts: the sound server's thread has them blocked too, and so Ctrl-Z.
    StopSignals signals(StopSignals::Watch::Polled);
    JobControl jobs;

    // Every file is checked before the sound server is opened; each is loaded again when
    // its turn comes.
    std::vector<std::string> inputs;
    int status = 0;
    for (const std::string &path : options.files) {
        if (LoadInput(options, path, true)) {
            inputs.push_back(path);
        } else {
            status = 1;
        }
        if (signals.Poll() != 0) return signals.Status();
    }
    if (inputs.empty()) return status;

    std::string error;
    std::unique_ptr<SoundServerOutput> output = SoundServerOutput::Open(
        options.rate, fs::path(inputs.front()).filename().string(),
        [&signals] { return signals.Poll() != 0; }, error);
    if (!output) {
        if (signals.Taken() != 0) return signals.Status();
        std::fprintf(stderr, "dbmplay: %s\n", error.c_str());
        return 1;
    }
    int played = 0;
    {
        LivePlayer player(options, inputs, *output, signals, jobs);
        played = player.Run();
    }
    // Closing the stream asks nothing of the server, so that this ends at once whatever the
    // server does; the server drops what it held.
    output.reset();
    return played != 0 ? played : status;
}

} // namespace dbmplay
