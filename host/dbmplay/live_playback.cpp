#include "host/dbmplay/live_playback.h"

#include "host/dbmplay/live_sound_server.h"
#include "host/dbmplay/live_terminal.h"
#include "host/dbmplay/live_view.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/module_info.h"
#include "host/dbmplay/song_renderer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <unistd.h>

namespace dbmplay {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Frames per write to the server: keys and signals are looked at between two writes.
constexpr size_t kWriteFrames = 1024;
// How often the view is redrawn, and the progress line without a view.
constexpr auto kViewInterval = std::chrono::milliseconds(40);
constexpr auto kLineInterval = std::chrono::milliseconds(250);
constexpr int kVolumeStep = 5;     // percent
constexpr int kMutableTracks = 10; // keys 1 to 9 and 0

void Complain(const std::string &path, const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s: %s\n", path.c_str(), message.c_str());
}

// The signals that end playback. They are blocked for the whole of it (and so in the sound
// server's thread, which inherits the mask) and taken between two writes: the terminal can
// be put back and the server's buffer dropped before the program ends.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The number of a pending stop signal, taken; 0 when none is pending.
int TakeStopSignal(const sigset_t &signals) {
    const struct timespec now {};
    int number = sigtimedwait(&signals, nullptr, &now);
    return number > 0 ? number : 0;
}

// A loaded input that passed the checks.
struct Input {
    std::string path;
    ModulePtr module;
};

// Loads and checks one input as a render would; null (with the message printed) when it
// cannot be played.
ModulePtr LoadInput(const Options &options, const std::string &path) {
    std::string error;
    std::string warning;
    ModulePtr module = LoadModuleFile(path, error, warning);
    if (!module) {
        Complain(path, error);
        return nullptr;
    }
    if (!warning.empty()) Complain(path, "warning: " + warning);
    std::string problem = SongChoiceProblem(options, *module);
    if (!problem.empty()) {
        Complain(path, problem);
        return nullptr;
    }
    return module;
}

// What the listener hears from a given output frame on: the row playing and the channel
// levels of the block it is in.
struct Moment {
    int64_t frame = 0; // output frame of the row start
    int32_t order = 0;
    int32_t pattern = 0;
    int32_t row = 0;
    int32_t speed = 6;
    int32_t tempo = 125;
    std::vector<int32_t> peaks;
};

// The row the player is in after a block, and the frames of that row already rendered: the
// ticks run in the row (the next tick index, or the whole row when the next tick starts a
// new one) less the frames still to the next tick.
Moment Snapshot(const Player &player, int64_t blockEnd) {
    Moment moment;
    moment.order = player.order;
    moment.pattern = player.pattern;
    moment.row = player.row;
    const RowTiming timing = GetRowTiming(&player);
    moment.speed = timing.speed;
    moment.tempo = timing.tempo;
    const int64_t tickFrames = 5 * int64_t(player.mixFrequency) / (2 * int64_t(timing.tempo));
    const int64_t ticksRun = player.tick == 0 ? timing.speed : player.tick;
    moment.frame = blockEnd - std::max<int64_t>(0, ticksRun * tickFrames - player.framesToTick);
    for (int c = 0; c < player.module->trackCount; ++c)
        moment.peaks.push_back(ChannelPeak(&player, c));
    return moment;
}

// Why a song stopped playing before its end, and where to go on.
enum class Request {
    None, // the song played to its end
    Quit,
    Signal,
    Failed, // the sound server went away
    Order,  // to targetOrder of the same song
    PreviousSong,
    NextSong,
    PreviousFile,
    NextFile,
};

class LivePlayer {
  public:
    LivePlayer(const Options &options, std::vector<Input> &inputs, SoundServerOutput &output,
               TerminalSession *terminal, const sigset_t &signals)
        : options_(options), inputs_(inputs), output_(output), terminal_(terminal),
          signals_(signals),
          showLine_(terminal == nullptr && !options.quiet && isatty(STDERR_FILENO) != 0) {}

    int Run();

  private:
    void PlaySong();
    void OnBlock(Player &player);
    bool Send(const int16_t *samples, size_t frames);
    bool Poll(int waitMs);
    void Handle(const Key &key);
    void Seek(int order);
    void Draw(bool now);
    void DrawView();
    void DrawLine();
    void ClearLine();
    void DropUnheard();

    const Options &options_;
    std::vector<Input> &inputs_;
    SoundServerOutput &output_;
    TerminalSession *terminal_;
    const sigset_t &signals_;
    bool showLine_;
    KeyDecoder decoder_;
    ScreenPainter painter_;
    int shownColumns_ = 0;
    int shownRows_ = 0;
    bool lineShown_ = false;
    Clock::time_point lastDraw_{};

    // What plays.
    size_t file_ = 0;
    int song_ = 0;  // 0-based
    int start_ = 0; // order the render starts at
    const Module *module_ = nullptr;
    SongLength length_;
    int64_t renderStart_ = 0;          // output frame of the render's first frame
    int64_t songBase_ = 0;             // song frames before the render's first frame (after a seek)
    std::vector<int64_t> orderStarts_; // song frame each order was first heard at, -1 not yet
    std::vector<bool> muted_;          // per track
    bool mutesChanged_ = false;
    bool metering_ = false; // the render's player measures channel peaks
    bool ending_ = false;   // the render is past the song: ring-out or fade-out
    std::deque<Moment> moments_;
    bool paused_ = false;

    Request request_ = Request::None;
    int targetOrder_ = 0;
    int signal_ = 0;
    std::string error_;
};

int LivePlayer::Run() {
    song_ = options_.song - 1;
    start_ = options_.start;
    while (file_ < inputs_.size()) {
        module_ = inputs_[file_].module.get();
        muted_.assign(module_->trackCount, false);
        mutesChanged_ = true;
        request_ = Request::None;
        PlaySong();
        switch (request_) {
        case Request::None:
        case Request::NextFile:
            ++file_;
            song_ = options_.song - 1;
            start_ = options_.start;
            songBase_ = 0;
            break;
        case Request::PreviousFile:
            if (file_ > 0) --file_;
            song_ = options_.song - 1;
            start_ = options_.start;
            songBase_ = 0;
            break;
        case Request::PreviousSong:
        case Request::NextSong:
            song_ += request_ == Request::NextSong ? 1 : -1;
            start_ = 0;
            songBase_ = 0;
            break;
        case Request::Order:
            start_ = targetOrder_;
            break;
        case Request::Quit:
            output_.Discard();
            ClearLine();
            return 0;
        case Request::Signal:
            output_.Discard();
            ClearLine();
            return 128 + signal_;
        case Request::Failed:
            ClearLine();
            Complain(inputs_[file_].path, error_);
            return 1;
        }
    }
    // Let the end play out, watching the keys and signals meanwhile. (The server does not
    // report a latency of zero after the end, so the time is counted here.)
    const int64_t held = output_.written() - output_.Heard();
    const Clock::time_point end =
        Clock::now() + std::chrono::microseconds(held * 1000000 / options_.rate);
    while (Clock::now() < end) {
        if (!Poll(10)) {
            if (request_ == Request::Signal) {
                output_.Discard();
                ClearLine();
                return 128 + signal_;
            }
            output_.Discard();
            break;
        }
    }
    output_.Drain();
    ClearLine();
    return 0;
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
    if (start_ == 0) orderStarts_.assign(song.orderCount, -1);
    orderStarts_.resize(song.orderCount, -1);
    if (start_ == 0) songBase_ = 0;
    renderStart_ = output_.written();
    ending_ = false;
    metering_ = false;
    mutesChanged_ = true;
    moments_.clear();
    Moment first;
    first.frame = renderStart_;
    first.order = start_;
    first.pattern = song.orders[start_];
    first.peaks.assign(module_->trackCount, 0);
    moments_.push_back(first);

    FrameSink sink = [this](const int16_t *samples, size_t frames) {
        return Send(samples, frames);
    };
    ProgressSink progress = [this](int64_t, double share) { ending_ = share < 0; };
    BlockHook hook = [this](Player &player) { OnBlock(player); };
    RenderResult result;
    std::string error;
    RenderSong(*module_, settings, sink, progress, length_.frames, result, error, &hook);
    if (request_ == Request::None && !error.empty() && error_.empty()) {
        request_ = Request::Failed;
        error_ = error;
    }
}

// Between two blocks: the first block turns the meters on, mutes follow the keys, and the
// position and levels of the block just sent are stamped with its output frames.
void LivePlayer::OnBlock(Player &player) {
    if (terminal_ != nullptr && !metering_) {
        SetPeakMetering(&player, 1);
        metering_ = true;
    }
    if (mutesChanged_) {
        for (int t = 0; t < module_->trackCount; ++t)
            MuteChannel(&player, t, muted_[t] ? 1 : 0);
        mutesChanged_ = false;
    }
    if (output_.written() > renderStart_) {
        Moment moment = Snapshot(player, output_.written());
        moment.frame = std::max(moment.frame, moments_.back().frame);
        moments_.push_back(std::move(moment));
    }
}

bool LivePlayer::Send(const int16_t *samples, size_t frames) {
    for (size_t done = 0; done < frames;) {
        if (!Poll(0)) return false;
        while (paused_) {
            if (!Poll(50)) return false;
        }
        const size_t count = std::min(kWriteFrames, frames - done);
        if (!output_.Write(samples + 2 * done, count, error_)) {
            request_ = Request::Failed;
            return false;
        }
        done += count;
    }
    return true;
}

// Takes the signals and keys that came, redraws when it is time, and waits up to waitMs for
// a key. False when the song must stop playing (request_ says why).
bool LivePlayer::Poll(int waitMs) {
    if (request_ == Request::None) {
        signal_ = TakeStopSignal(signals_);
        if (signal_ != 0) request_ = Request::Signal;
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

// The moment heard now; older ones are forgotten.
const Moment &Heard(std::deque<Moment> &moments, int64_t frame) {
    while (moments.size() > 1 && moments[1].frame <= frame)
        moments.pop_front();
    return moments.front();
}

void LivePlayer::Handle(const Key &key) {
    const Song &song = *module_->songs[song_];
    const Moment &now = Heard(moments_, output_.Heard());
    switch (key.action) {
    case KeyAction::PauseResume:
        if (paused_) {
            paused_ = false;
            if (!output_.Resume(error_)) request_ = Request::Failed;
        } else {
            paused_ = true;
            output_.Pause();
        }
        Draw(true);
        break;
    case KeyAction::PreviousOrder:
        Seek(std::max(0, now.order - 1));
        break;
    case KeyAction::NextOrder:
        if (now.order + 1 < song.orderCount) Seek(now.order + 1);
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
        if (key.track < module_->trackCount && key.track < kMutableTracks) {
            muted_[key.track] = !muted_[key.track];
            mutesChanged_ = true;
            Draw(true);
        }
        break;
    case KeyAction::Quit:
        request_ = Request::Quit;
        break;
    }
    if (request_ != Request::None && request_ != Request::Quit && request_ != Request::Failed) {
        DropUnheard();
    }
}

// Restarts the song's render at order (the voices start afresh there). The time shown goes
// on from when the order was first heard, or, for an order not heard yet, from the end of
// the pattern heard now.
void LivePlayer::Seek(int order) {
    const int64_t heard = output_.Heard();
    const Moment &now = Heard(moments_, heard);
    int64_t base = orderStarts_[order];
    if (base < 0) {
        const Pattern &pattern = *module_->patterns[now.pattern];
        const int64_t rowFrames =
            int64_t(now.speed) * (5 * int64_t(options_.rate) / (2 * int64_t(now.tempo)));
        base = songBase_ + (now.frame - renderStart_) + (pattern.rowCount - now.row) * rowFrames;
        if (order < now.order) base = 0;
    }
    songBase_ = base;
    targetOrder_ = order;
    request_ = Request::Order;
}

// A jump drops what the server still holds of the old place, so that the new one is heard
// at once; it also ends a pause.
void LivePlayer::DropUnheard() {
    paused_ = false;
    output_.Discard();
}

void LivePlayer::Draw(bool now) {
    const Clock::time_point time = Clock::now();
    if (!now && time - lastDraw_ < (terminal_ != nullptr ? kViewInterval : kLineInterval)) return;
    lastDraw_ = time;
    if (terminal_ != nullptr) {
        DrawView();
    } else if (showLine_) {
        DrawLine();
    }
}

void LivePlayer::DrawView() {
    const int64_t heard = output_.Heard();
    const Moment &now = Heard(moments_, heard);
    ViewState state;
    state.fileName = fs::path(inputs_[file_].path).filename().string();
    state.file = static_cast<int>(file_) + 1;
    state.files = static_cast<int>(inputs_.size());
    state.song = song_ + 1;
    state.elapsed =
        static_cast<double>(songBase_ + std::max<int64_t>(0, heard - renderStart_)) / options_.rate;
    state.total = static_cast<double>(length_.frames) / options_.rate;
    state.loops = length_.end != SongEnd::Stopped;
    state.order = now.order;
    state.pattern = now.pattern;
    state.row = now.row;
    state.speed = now.speed;
    state.tempo = now.tempo;
    state.peaks = paused_ ? std::vector<int32_t>(now.peaks.size(), 0) : now.peaks;
    state.muted = muted_;
    state.volume = output_.volume();
    state.paused = paused_;
    state.ending = ending_;
    if (now.order < static_cast<int>(orderStarts_.size()) && orderStarts_[now.order] < 0) {
        orderStarts_[now.order] = songBase_ + (now.frame - renderStart_);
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

void LivePlayer::DrawLine() {
    const int64_t heard = output_.Heard();
    const double elapsed =
        static_cast<double>(songBase_ + std::max<int64_t>(0, heard - renderStart_)) / options_.rate;
    const std::string name = fs::path(inputs_[file_].path).filename().string();
    std::fprintf(stderr, "\r\033[K%s  %s / %s", name.c_str(), FormatDuration(elapsed).c_str(),
                 FormatDuration(static_cast<double>(length_.frames) / options_.rate).c_str());
    std::fflush(stderr);
    lineShown_ = true;
}

void LivePlayer::ClearLine() {
    if (lineShown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        lineShown_ = false;
    }
}

} // namespace

int PlayLive(const Options &options) {
    const sigset_t signals = StopSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &signals, &previous);

    std::vector<Input> inputs;
    int status = 0;
    for (const std::string &path : options.files) {
        ModulePtr module = LoadInput(options, path);
        if (module) {
            inputs.push_back({path, std::move(module)});
        } else {
            status = 1;
        }
    }
    if (inputs.empty()) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return status;
    }

    std::string error;
    std::unique_ptr<SoundServerOutput> output = SoundServerOutput::Open(
        options.rate, fs::path(inputs.front().path).filename().string(), error);
    int played = 1;
    if (output) {
        std::unique_ptr<TerminalSession> terminal = TerminalSession::Open();
        LivePlayer player(options, inputs, *output, terminal.get(), signals);
        played = player.Run();
    } else {
        std::fprintf(stderr, "dbmplay: %s\n", error.c_str());
    }
    output.reset();
    // A signal that ended playback is not taken again; the others are dropped with the mask.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return played != 0 ? played : status;
}

} // namespace dbmplay
