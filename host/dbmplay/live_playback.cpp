#include "host/dbmplay/live_playback.h"

#include "host/dbmplay/complain.h"
#include "host/dbmplay/keys.h"
#include "host/dbmplay/live_heard_clock.h"
#include "host/dbmplay/live_job_control.h"
#include "host/dbmplay/live_playlist.h"
#include "host/dbmplay/live_screen.h"
#include "host/dbmplay/live_sound_server.h"
#include "host/dbmplay/module_file.h"
#include "host/dbmplay/player_settings.h"
#include "host/dbmplay/stop_signals.h"
#include "lib/dbmod.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

namespace dbmplay {

namespace {

namespace fs = std::filesystem;

// Frames rendered at a time: the keys and signals are looked at between two.
constexpr size_t kRenderFrames = 1024;
// How long to wait, watching the keys, when the server's buffer is full, while paused, and
// while the end plays out.
constexpr int kRoomWaitMs = 5;
constexpr int kPausedWaitMs = 50;
constexpr int kEndWaitMs = 10;
// How long the server's clock must have been past the end of the last file before it ends.
constexpr auto kEndGrace = std::chrono::milliseconds(100);
constexpr int kVolumeStep = 5;   // percent
constexpr int kSeekSeconds = 10; // the time keys' step

// Loads path (again when its turn comes: it may have changed since it was checked) and checks
// it as a render would, saying what is wrong (warn: the warning for a file that loads although
// cut short too). Null when it cannot be played.
ModuleHandle LoadInput(const Options &options, const std::string &path, bool warn) {
    const Complaint say = [warn](const std::string &file, const std::string &message) {
        if (warn || message.rfind("warning: ", 0) != 0) Complain(file, message);
    };
    return OpenModule(options, path, say);
}

// Why a song stopped playing, and where to go on.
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

// The library's player of one file at a time, fed to the sound server, with what the listener
// hears tracked through the server's latency (HeardClock) for the view, the keys and the exact
// pause.
class LivePlayer {
  public:
    LivePlayer(const Options &options, const std::vector<std::string> &inputs,
               SoundServerOutput &output, StopSignals &signals, JobControl &jobs)
        : options_(options), inputs_(inputs), output_(output), signals_(signals), jobs_(jobs),
          playlist_(inputs.size(), options.song - 1, options.start, options.shuffle,
                    std::random_device{}()),
          screen_(options.quiet) {}

    int Run();

  private:
    bool OpenFile();
    void StartSong();
    void PlaySong();
    // Lets what the server holds play out, watching the keys.
    void PlayOut();
    bool PlayedOut();
    bool Poll(int waitMs);
    void Handle(const Key &key);
    // After DropUnheard (heard: the frame it gave), goes to frame; past the render's end the
    // song is over. The view follows at once.
    void JumpTo(int64_t frame, int64_t heard);
    // Drops what the server holds unheard and goes to the first row of order.
    void JumpToOrder(int order);
    // Drops what the server holds unheard; returns the render's frame heard, exactly.
    int64_t DropUnheard();
    // Starts the new run of frames at the player's position.
    void Restart();
    void Pause();
    void Resume();
    void Suspend();
    void ToggleMute(int track);
    int64_t HeardFrame();
    ViewState State();
    void Draw(bool now);

    const Options &options_;
    const std::vector<std::string> &inputs_; // the files that passed the checks
    SoundServerOutput &output_;
    StopSignals &signals_;
    JobControl &jobs_;
    Playlist playlist_;
    LiveScreen screen_;

    // What plays.
    ModuleHandle module_;
    PlayerHandle player_;
    int tracks_ = 0;
    int64_t songFrames_ = 0;  // one pass of the song, as --info gives it
    int songEnd_ = 0;         // dbmod_song_end
    std::vector<bool> muted_; // per track
    int picked_ = 0;          // the track the cursor is on
    bool help_ = false;       // the list of keys is shown
    bool paused_ = false;
    int64_t pausedAt_ = 0;  // the render's frame heard when paused
    bool ended_ = false;    // the render has given its last frame
    bool songOver_ = false; // a seek went past the render's end: on to what comes next
    std::chrono::steady_clock::time_point heardAll_{}; // when the server's clock passed the end

    // The last render call's frames (interleaved stereo), sent up to pendingAt_ of
    // pendingFrames_; dropped at a jump, which renders afresh.
    std::vector<int16_t> pending_;
    size_t pendingAt_ = 0;     // frames of them sent
    size_t pendingFrames_ = 0; // frames the call gave
    HeardClock clock_;
    StampLog<dbmod_row_start> rows_; // the rows heard, as the library gave them
    StampLog<std::vector<int32_t>> levels_;

    Request request_ = Request::None;
    bool failed_ = false; // a file failed to load when its turn came
    std::string error_;
};

int LivePlayer::Run() {
    screen_.Look(true);
    for (;;) {
        if (OpenFile()) {
            StartSong();
            PlaySong();
        } else {
            failed_ = true;
            request_ = Request::NextFile;
        }
        const Request request = request_;
        request_ = Request::None;
        switch (request) {
        case Request::None:
        case Request::NextFile:
            if (!playlist_.NextFile()) {
                // The last file failed: what the server holds of the one before plays out.
                if (request == Request::NextFile && !player_) PlayOut();
                return request_ == Request::Signal ? signals_.Status() : failed_ ? 1 : 0;
            }
            break;
        case Request::PreviousFile:
            playlist_.PreviousFile();
            break;
        case Request::PreviousSong:
        case Request::NextSong:
            continue; // the same file, the playlist has moved to the song
        case Request::Quit:
            return failed_ ? 1 : 0;
        case Request::Signal:
            return signals_.Status();
        case Request::Failed:
            screen_.Release();
            Complain(inputs_[playlist_.file()], error_);
            return 1;
        }
        player_.reset();
        module_.reset();
    }
}

// Loads the file the playlist is at (again: one module at a time is in memory) and makes its
// player with the options' settings. A file that changed since it was checked and now fails
// is skipped (the terminal holds the message while the view is up).
bool LivePlayer::OpenFile() {
    if (module_) return true; // another song of the same file
    module_ = LoadInput(options_, inputs_[playlist_.file()], false);
    if (!module_) return false;
    std::string error;
    player_ = MakePlayer(module_.get(), options_, error);
    if (!player_) {
        Complain(inputs_[playlist_.file()], error);
        module_.reset();
        return false;
    }
    if (screen_.viewWanted()) dbmod_set_metering(player_.get(), 1);
    tracks_ = dbmod_track_count(module_.get());
    muted_.assign(static_cast<size_t>(tracks_), false);
    picked_ = 0;
    return true;
}

// The song and start order the playlist is at, from their first frame.
void LivePlayer::StartSong() {
    dbmod_player *player = player_.get();
    dbmod_select_song(player, playlist_.song());
    // The frames keep the numbers of the song from its first row when the song reaches the
    // start order: the time shown is that order's.
    if (playlist_.start() > 0) dbmod_seek_order(player, playlist_.start(), 0);
    songFrames_ = 0;
    songEnd_ = DBMOD_SONG_STOPS;
    dbmod_song_length(module_.get(), playlist_.song(), options_.rate, &songFrames_, &songEnd_);
    ended_ = false;
    songOver_ = false;
    Restart();
    Draw(true);
}

void LivePlayer::Restart() {
    dbmod_position position{};
    dbmod_get_position(player_.get(), &position);
    pendingAt_ = 0;
    pendingFrames_ = 0;
    dbmod_row_start row{position.frame, 0, 0, 0, position.speed, position.tempo};
    if (position.pattern >= 0) {
        row = {position.frame, position.order, position.pattern,
               position.row,   position.speed, position.tempo};
    } else if (!rows_.empty()) {
        row = rows_.At(position.frame); // the song is over: its last row stays in view
    }
    clock_.Begin(output_.written(), position.frame);
    rows_.Reset(position.frame, row);
    levels_.Reset(position.frame, std::vector<int32_t>(static_cast<size_t>(tracks_), 0));
}

void LivePlayer::PlaySong() {
    dbmod_player *player = player_.get();
    const bool last = playlist_.position() + 1 == playlist_.size();
    pending_.resize(kRenderFrames * 2);
    std::vector<dbmod_row_start> starts(64);
    int wait = 0;
    while (Poll(wait)) {
        wait = 0;
        if (songOver_) return;
        if (paused_) {
            wait = kPausedWaitMs;
            continue;
        }
        if (pendingAt_ == pendingFrames_ && !ended_) {
            dbmod_position position{};
            dbmod_get_position(player, &position);
            pendingAt_ = 0;
            pendingFrames_ = dbmod_render_s16(player, pending_.data(), kRenderFrames);
            ended_ = pendingFrames_ == 0;
            // The rows that start and the levels of what was rendered, by the render's frames.
            int count = dbmod_row_starts(player, starts.data(), static_cast<int>(starts.size()));
            if (count > static_cast<int>(starts.size())) {
                starts.resize(static_cast<size_t>(count));
                count = dbmod_row_starts(player, starts.data(), count);
            }
            for (int i = 0; i < count; ++i)
                rows_.Add(starts[static_cast<size_t>(i)].frame, starts[static_cast<size_t>(i)]);
            if (screen_.viewWanted() && pendingFrames_ > 0) {
                std::vector<int32_t> peaks(static_cast<size_t>(tracks_));
                for (int t = 0; t < tracks_; ++t)
                    peaks[static_cast<size_t>(t)] = dbmod_track_peak(player, t);
                levels_.Add(position.frame, std::move(peaks));
            }
        }
        if (ended_) {
            // The next file follows without a gap; after the last the end plays out (a pause
            // or a seek back meanwhile goes on rendering).
            if (!last || PlayedOut()) return;
            wait = kEndWaitMs;
            continue;
        }
        const int64_t taken =
            output_.Offer(pending_.data() + 2 * pendingAt_, pendingFrames_ - pendingAt_, error_);
        if (taken < 0) {
            request_ = Request::Failed;
            return;
        }
        pendingAt_ += static_cast<size_t>(taken);
        // The server's buffer is full: the keys are watched until it has room again.
        if (taken == 0) wait = kRoomWaitMs;
    }
}

void LivePlayer::PlayOut() {
    while (Poll(kEndWaitMs) && !PlayedOut()) {
    }
}

// The server says all has been played (which it may say a good while later), or its clock has
// been past the end for a little while (it is interpolated, and may run a little ahead).
bool LivePlayer::PlayedOut() {
    const bool drained = output_.Drained();
    if (drained) return true;
    if (output_.Heard() < output_.written()) {
        heardAll_ = {};
        return false;
    }
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (heardAll_ == std::chrono::steady_clock::time_point{}) heardAll_ = now;
    return now - heardAll_ >= kEndGrace;
}

// Takes Ctrl-Z, the stop signals and the keys that came, redraws when it is time, and waits
// up to waitMs for a key. False when the song must stop playing (request_ says why).
bool LivePlayer::Poll(int waitMs) {
    if (jobs_.SuspendAsked()) Suspend();
    screen_.Look(false);
    if (request_ == Request::None && signals_.Poll() != 0) request_ = Request::Signal;
    if (request_ == Request::None) {
        for (const Key &key : screen_.Keys(waitMs)) {
            if (request_ == Request::None) Handle(key);
        }
    }
    if (request_ != Request::None) return false;
    Draw(false);
    return true;
}

void LivePlayer::Handle(const Key &key) {
    // While the end of the last file plays out after a file that failed, only the volume and
    // quitting act: nothing is left to move in.
    if (!player_ && key.action != KeyAction::Quit && key.action != KeyAction::VolumeUp &&
        key.action != KeyAction::VolumeDown) {
        return;
    }
    const int song = playlist_.song();
    switch (key.action) {
    case KeyAction::PauseResume:
        if (paused_) {
            Resume();
        } else {
            Pause();
        }
        break;
    case KeyAction::SeekBack:
    case KeyAction::SeekForward: {
        // From the frame heard, exactly: what the server holds goes first.
        const int64_t step = int64_t(kSeekSeconds) * options_.rate;
        const int64_t heard = DropUnheard();
        JumpTo(std::max<int64_t>(0, heard + (key.action == KeyAction::SeekBack ? -step : step)),
               heard);
        break;
    }
    case KeyAction::PreviousOrder:
    case KeyAction::NextOrder: {
        const int order = rows_.At(paused_ ? pausedAt_ : HeardFrame()).order;
        const int target = order + (key.action == KeyAction::NextOrder ? 1 : -1);
        if (target >= 0 && target < dbmod_order_count(module_.get(), song)) JumpToOrder(target);
        break;
    }
    case KeyAction::PreviousSong:
        if (playlist_.PreviousSong()) request_ = Request::PreviousSong;
        break;
    case KeyAction::NextSong:
        if (playlist_.NextSong(dbmod_song_count(module_.get()))) request_ = Request::NextSong;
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
        break;
    case KeyAction::PreviousTrack:
        picked_ = std::max(0, picked_ - 1);
        break;
    case KeyAction::NextTrack:
        picked_ = std::min(tracks_ - 1, picked_ + 1);
        break;
    case KeyAction::ToggleTrack:
        if (key.index < tracks_) ToggleMute(key.index);
        break;
    case KeyAction::TogglePicked:
        ToggleMute(picked_);
        break;
    case KeyAction::Help:
        help_ = !help_;
        break;
    case KeyAction::Quit:
        request_ = Request::Quit;
        break;
    }
    // Another file or song starts at once: what the server holds of this one goes.
    if (request_ != Request::None && request_ != Request::Quit && request_ != Request::Failed) {
        output_.Discard();
        paused_ = false;
    }
    Draw(true);
}

int64_t LivePlayer::HeardFrame() {
    return clock_.RenderFrame(output_.Heard());
}

int64_t LivePlayer::DropUnheard() {
    output_.Discard();
    return paused_ ? pausedAt_ : clock_.RenderFrame(output_.written());
}

void LivePlayer::JumpTo(int64_t frame, int64_t heard) {
    if (dbmod_seek_frame(player_.get(), frame) != DBMOD_OK) {
        // Past the render's end: the song is over, as if it had played there.
        if (frame > heard) {
            songOver_ = true;
            return;
        }
        dbmod_seek_frame(player_.get(), heard);
    }
    ended_ = false;
    if (paused_) pausedAt_ = frame;
    Restart();
}

void LivePlayer::JumpToOrder(int order) {
    DropUnheard();
    dbmod_seek_order(player_.get(), order, 0);
    ended_ = false;
    Restart();
    if (paused_) {
        dbmod_position position{};
        dbmod_get_position(player_.get(), &position);
        pausedAt_ = position.frame;
    }
}

// The server drops what it holds, and says exactly how much was heard: the render goes back
// there on resume, so that nothing is heard twice and nothing is left out.
void LivePlayer::Pause() {
    pausedAt_ = DropUnheard();
    paused_ = true;
}

void LivePlayer::Resume() {
    paused_ = false;
    dbmod_seek_frame(player_.get(), pausedAt_);
    ended_ = false;
    Restart();
}

// A mute applies from the frame heard: what the server holds without it goes.
void LivePlayer::ToggleMute(int track) {
    const size_t t = static_cast<size_t>(track);
    muted_[t] = !muted_[t];
    const int64_t heard = DropUnheard();
    dbmod_mute_track(player_.get(), track, muted_[t] ? 1 : 0);
    dbmod_seek_frame(player_.get(), heard);
    ended_ = false;
    Restart();
}

// Ctrl-Z: the terminal is put back and the sound paused where it is heard, the process stops;
// once continued, the view comes back when in the foreground and the sound goes on unless the
// user had paused it.
void LivePlayer::Suspend() {
    screen_.Release();
    const bool wasPaused = paused_;
    if (!wasPaused && player_) Pause();
    jobs_.StopHere();
    if (!wasPaused && player_) Resume();
    screen_.Look(true);
    Draw(true);
}

ViewState LivePlayer::State() {
    const int64_t heard = paused_ ? pausedAt_ : HeardFrame();
    const dbmod_row_start &row = rows_.At(heard);
    ViewState state;
    state.fileName = fs::path(inputs_[playlist_.file()]).filename().string();
    state.file = static_cast<int>(playlist_.position()) + 1;
    state.files = static_cast<int>(playlist_.size());
    state.song = playlist_.song() + 1;
    state.elapsed = static_cast<double>(heard) / options_.rate;
    state.total = static_cast<double>(songFrames_) / options_.rate;
    state.loops = songEnd_ == DBMOD_SONG_RETURNS;
    state.forever = options_.loop;
    state.order = row.order;
    state.pattern = row.pattern;
    state.row = row.row;
    state.speed = row.speed;
    state.tempo = row.tempo;
    state.peaks =
        paused_ ? std::vector<int32_t>(static_cast<size_t>(tracks_), 0) : levels_.At(heard);
    state.muted = muted_;
    state.picked = picked_;
    state.volume = output_.volume();
    state.paused = paused_;
    dbmod_position position{};
    dbmod_get_position(player_.get(), &position);
    state.ending = position.song_frame >= 0 && heard >= position.song_frame;
    state.help = help_;
    return state;
}

void LivePlayer::Draw(bool now) {
    if (!player_) return; // no file has loaded yet
    clock_.Forget(output_.Heard());
    screen_.Show(module_.get(), State(), now);
}

} // namespace

int PlayLive(const Options &options) {
    // Before any thread starts: the sound server's thread has them blocked too, and Ctrl-Z.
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
