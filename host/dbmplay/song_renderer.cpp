#include "host/dbmplay/song_renderer.h"

#include "host/dbmplay/song_end.h"
#include "lib/dbmod.h"
#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace dbmplay {

namespace {

// Frames per RenderFrames call: the granularity of the block hook and of the progress line.
constexpr uint32_t kBlockFrames = 4096;
// A song that neither stops nor loops back within this time is cut like a looping one.
constexpr double kLongestSongSeconds = 4.0 * 3600.0;

struct PlayerDeleter {
    void operator()(Player *player) const { DestroyPlayer(player); }
};
using PlayerPtr = std::unique_ptr<Player, PlayerDeleter>;

int64_t SecondsToFrames(double seconds, uint32_t rate) {
    return static_cast<int64_t>(std::llround(seconds * static_cast<double>(rate)));
}

PlayerPtr MakePlayer(const Module &module, const RenderSettings &settings, std::string &error) {
    PlayerPtr player(CreatePlayer(&module, settings.rate, kBlockFrames));
    if (!player) {
        error = "out of memory (cannot create the player)";
        return nullptr;
    }
    SetAmplification(player.get(), static_cast<int16_t>(settings.amp.value_or(
                                       dbmod_default_amplification(module.trackCount))));
    SetPosition(player.get(), static_cast<uint32_t>(settings.song),
                static_cast<uint32_t>(settings.start), 0);
    return player;
}

// --- following the song ----------------------------------------------------------------

// What the position callback learns while a render runs: where the song ends by the
// song-end rules, and the row starts for the timeline.
struct SongCourse {
    // Forgets what was played, for a render that goes on from another order.
    void Restart() {
        detector = SongEndDetector();
        loopsSeen = 0;
        ended = false;
    }

    Player *player = nullptr;
    SongEndDetector detector;
    bool detect = true; // apply the song-end rules
    int loopsWanted = 1;
    int loopsSeen = 0;
    int64_t callBase = 0; // frames rendered before the current RenderFrames call
    bool ended = false;   // the song end has been seen
    int64_t endFrame = 0;
    SongEnd end = SongEnd::Stopped;
    bool recordRows = false;
    bool rowOpen = false; // the last row still waits for its speed and tempo
    std::vector<TimelineRow> rows;
    TimelineRow current{0, -1, -1, -1, 0, 0}; // the last row start, for the block hook
};

// The speed and tempo a row plays at are known at the next row start: its report comes
// before that row's F commands are read, so the timing still holds what the row before set.
void CloseRow(SongCourse &course) {
    if (!course.rowOpen) return;
    const RowTiming timing = GetRowTiming(course.player);
    course.rows.back().speed = timing.speed;
    course.rows.back().tempo = timing.tempo;
    course.rowOpen = false;
}

void OnPosition(uintptr_t userData, const PositionReport *report) {
    // The user data is the address of the course, handed over by SetPositionCallback.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    SongCourse &course = *reinterpret_cast<SongCourse *>(userData);
    int64_t frame = course.callBase + report->frameOffset;
    CloseRow(course);
    course.current = {frame,       report->order, report->pattern,
                      report->row, report->speed, GetRowTiming(course.player).tempo};
    if (report->row < 0) {
        if (course.detect && !course.ended) {
            course.ended = true;
            course.endFrame = frame;
            course.end = SongEnd::Stopped;
        }
        return;
    }
    if (course.recordRows) {
        course.rows.push_back({frame, report->order, report->pattern, report->row, 0, 0});
        course.rowOpen = true;
    }
    if (course.detect && !course.ended &&
        course.detector.OnRowStart(*report, GetRowStart(course.player)) == RowKind::LoopBack) {
        if (++course.loopsSeen >= course.loopsWanted) {
            course.ended = true;
            course.endFrame = frame;
            course.end = SongEnd::LoopedBack;
        } else {
            course.detector.StartNewPass();
        }
    }
}

// --- what a render may output ----------------------------------------------------------

// The frame counts that bound a render, from its settings.
struct Bounds {
    int64_t fixedFrames; // --seconds; -1 for the song-end rules
    int64_t tailCap;     // longest ring-out
    int64_t fadeLength;  // fade-out after a loop back
    int64_t silence;     // a ring-out ends after this much silence
    int64_t limit;       // longest output
    int64_t songCap;     // longest song part
};

// The bounds of a render with settings; whole: the render goes on after the song part (the
// fade-out must fit within the output limit too).
Bounds BoundsFor(const RenderSettings &settings, bool whole) {
    Bounds bounds{};
    bounds.fixedFrames = settings.seconds ? SecondsToFrames(*settings.seconds, settings.rate) : -1;
    bounds.tailCap = SecondsToFrames(settings.tail, settings.rate);
    bounds.fadeLength = SecondsToFrames(settings.fade, settings.rate);
    bounds.silence = settings.rate; // one second
    bounds.limit =
        settings.maxFrames > 0 ? settings.maxFrames : std::numeric_limits<int64_t>::max();
    bounds.songCap =
        std::max<int64_t>(0, std::min(SecondsToFrames(kLongestSongSeconds, settings.rate),
                                      bounds.limit - (whole ? bounds.fadeLength : 0)));
    return bounds;
}

// --- output stages ---------------------------------------------------------------------

// Hands runs of output frames to the sink (none: only counts them) and counts them.
class Emitter {
  public:
    explicit Emitter(const FrameSink *sink) : sink_(sink) {}

    // False once the sink has refused frames; the render then stops.
    bool Emit(const int16_t *samples, int64_t frames) {
        if (frames <= 0 || failed_) return !failed_;
        if (sink_ != nullptr) failed_ = !(*sink_)(samples, static_cast<size_t>(frames));
        emitted_ += frames;
        return !failed_;
    }
    int64_t emitted() const { return emitted_; }
    bool failed() const { return failed_; }

  private:
    const FrameSink *sink_;
    int64_t emitted_ = 0;
    bool failed_ = false;
};

// Scales frames by the fade-out: frame k of a fade of length frames keeps
// (length - k) / length of its value, rounded toward zero. position is the first frame's k.
void Fade(const int16_t *in, int16_t *out, int64_t position, int64_t frames, int64_t length) {
    for (int64_t i = 0; i < frames; ++i) {
        int64_t keep = length - (position + i);
        out[2 * i] = static_cast<int16_t>(in[2 * i] * keep / length);
        out[2 * i + 1] = static_cast<int16_t>(in[2 * i + 1] * keep / length);
    }
}

// The ring-out ends after a second of silence, whose frames are dropped. Silence is exact
// zeros, except on channels with an echo: the echo's delay line rounds toward minus
// infinity, so a decayed line keeps a pattern of small negative values for ever (down to
// -255 steps per echo at the highest feedback). Output that never rises above zero and stays
// within that residue counts as silent too: real sound always swings above zero within a
// second.
class RingOut {
  public:
    void Start(int64_t firstFrame, int32_t residue) {
        first_ = firstFrame;
        residue_ = static_cast<uint32_t>(residue);
        held_.clear();
        heldQuiet_ = 0;
    }

    // Takes frames [frame, frame + frames) of the ring-out. Returns false when the ring-out
    // is over: the tail cap or the output limit reached, or a second of silence.
    bool Take(const int16_t *samples, int64_t frame, int64_t frames, const Bounds &bounds,
              Emitter &out) {
        // Every frame adds one to the emitted and held frames together.
        int64_t allowed = std::min(bounds.tailCap - (frame - first_),
                                   bounds.limit - (out.emitted() + heldQuiet_));
        if (allowed <= 0) return false;
        int64_t count = std::min(frames, allowed);
        int64_t quiet = heldQuiet_; // silent frames since the last sound
        int64_t soundEnd = -1;      // frames [0, soundEnd) of this run are sound
        bool silent = false;
        for (int64_t i = 0; i < count;) {
            int64_t loud = QuietRun(samples, i, count);
            quiet += loud - i;
            if (quiet >= bounds.silence) {
                silent = true;
                break;
            }
            if (loud == count) break;
            i = LoudRun(samples, loud, count);
            soundEnd = i;
            quiet = 0;
        }
        if (soundEnd >= 0) {
            if (!out.Emit(held_.data(), heldQuiet_)) return false;
            held_.clear();
            if (!out.Emit(samples, soundEnd)) return false;
        }
        if (silent) return false;
        int64_t from = std::max<int64_t>(soundEnd, 0);
        held_.insert(held_.end(), samples + 2 * from, samples + 2 * count);
        heldQuiet_ = quiet;
        return count == frames;
    }

  private:
    bool Quiet(int16_t left, int16_t right) const {
        // -residue..0 maps to 0..residue, everything else above it.
        return static_cast<uint32_t>(static_cast<int32_t>(left) + static_cast<int32_t>(residue_)) <=
                   residue_ &&
               static_cast<uint32_t>(static_cast<int32_t>(right) +
                                     static_cast<int32_t>(residue_)) <= residue_;
    }
    // The first frame at or after i below end that is not silent (end when none).
    int64_t QuietRun(const int16_t *samples, int64_t i, int64_t end) const {
        while (i < end && Quiet(samples[2 * i], samples[2 * i + 1]))
            ++i;
        return i;
    }
    // The first silent frame at or after i below end (end when none).
    int64_t LoudRun(const int16_t *samples, int64_t i, int64_t end) const {
        while (i < end && !Quiet(samples[2 * i], samples[2 * i + 1]))
            ++i;
        return i;
    }

    int64_t first_ = 0;         // first frame of the ring-out
    uint32_t residue_ = 0;      // largest magnitude of the echo residue, output steps
    std::vector<int16_t> held_; // silent frames not yet written: dropped if silence goes on
    int64_t heldQuiet_ = 0;     // frames in held_
};

// The largest magnitude, in output steps, of what decayed echoes can leave behind.
int32_t EchoResidue(Player &player) {
    int64_t echoes = 0;
    for (int c = 0; c < player.module->trackCount; ++c) {
        if (NodeListGet(&player.channels[c].effectChain, EchoKind) > 0) ++echoes;
    }
    int64_t steps = (echoes * 256 * player.gain + 65535) / 65536;
    return static_cast<int32_t>(std::min<int64_t>(steps, 32767));
}

// --- the render ------------------------------------------------------------------------

enum class RenderMode { Full, SongOnly };

// One render of a song: the player, the course of the song, the phase and the output
// stages, advanced one block at a time.
class SongRender {
  public:
    SongRender(const Module &module, const RenderSettings &settings, RenderMode mode,
               const FrameSink *sink)
        : module_(module), settings_(settings), mode_(mode),
          bounds_(BoundsFor(settings, mode == RenderMode::Full)), course_(),
          out_(mode == RenderMode::Full ? sink : nullptr) {}

    bool Start(std::string &error) {
        player_ = MakePlayer(module_, settings_, error);
        if (!player_) return false;
        course_.player = player_.get();
        course_.detect = !settings_.seconds.has_value();
        course_.loopsWanted = std::max(1, settings_.loops);
        course_.recordRows = mode_ == RenderMode::Full;
        SetPositionCallback(player_.get(), &OnPosition, reinterpret_cast<uintptr_t>(&course_));
        buffer_.resize(kBlockFrames * 2);
        if (bounds_.fadeLength > 0) faded_.resize(kBlockFrames * 2);
        return true;
    }

    // Renders and hands on one block; false when the render is over.
    bool Step() {
        if (phase_ == Phase::Done) return false;
        uint32_t request = kBlockFrames;
        if (bounds_.fixedFrames >= 0) {
            if (rendered_ >= bounds_.fixedFrames) {
                EndSong(rendered_, SongEnd::FixedLength);
                phase_ = Phase::Done;
                return false;
            }
            request =
                static_cast<uint32_t>(std::min<int64_t>(request, bounds_.fixedFrames - rendered_));
        }
        course_.callBase = rendered_;
        // The song-length pass needs only the sequencer's course, not the voices.
        uint32_t got = mode_ == RenderMode::SongOnly
                           ? RunSequencer(player_.get(), request)
                           : RenderFrames(player_.get(), request, buffer_.data());
        if (got == 0) return false; // cannot happen for a request above 0; guards the loop
        TakeBlock(got);
        rendered_ += got;
        if (phase_ == Phase::Tail && CanStillSound(player_.get()) == 0) phase_ = Phase::Done;
        return phase_ != Phase::Done;
    }

    // Goes on from the first row of another order of the song; the song-end rules start
    // afresh from there.
    void MoveTo(int order) {
        SetPosition(player_.get(), static_cast<uint32_t>(settings_.song),
                    static_cast<uint32_t>(order), 0);
        course_.Restart();
        phase_ = Phase::Song;
    }

    // Completes the result; false when the sink gave up.
    bool Finish(RenderResult &result, std::string &error) {
        if (out_.failed()) {
            error = "cannot write the output";
            return false;
        }
        if (phase_ == Phase::Song && bounds_.fixedFrames < 0) EndSong(rendered_, SongEnd::Capped);
        CloseRow(course_);
        result_.frames = mode_ == RenderMode::Full ? out_.emitted() : result_.songFrames;
        for (const TimelineRow &row : course_.rows) {
            if (row.frame < result_.frames) result_.rows.push_back(row);
        }
        result = std::move(result_);
        return true;
    }

    // The share of the song part done (0..1), negative after it: for the progress line.
    double SongShare(int64_t songFramesHint) const {
        if (phase_ != Phase::Song) return -1.0;
        if (songFramesHint <= 0) return 0.0;
        return std::min(1.0, static_cast<double>(rendered_) / static_cast<double>(songFramesHint));
    }

    int64_t rendered() const { return rendered_; }
    bool inSong() const { return phase_ == Phase::Song; }
    const TimelineRow &current() const { return course_.current; }
    Player *player() const { return player_.get(); }

  private:
    enum class Phase { Song, Tail, Fade, Done };

    // The first frame at or after from, below to, at which the song part ends; to when it
    // goes on. Sets own when that end is the song's own (a stop or a loop back, not the cap).
    int64_t SongEndIn(int64_t from, int64_t to, bool &own) const {
        int64_t end = to;
        own = false;
        if (course_.ended) {
            end = std::max(from, course_.endFrame);
            own = end < to;
        }
        if (bounds_.fixedFrames < 0 && std::max(from, bounds_.songCap) < end) {
            end = std::max(from, bounds_.songCap);
            own = false;
        }
        return std::min(end, to);
    }

    void EndSong(int64_t frame, SongEnd end) {
        result_.end = end;
        result_.songFrames = frame;
        phaseStart_ = frame;
        if (mode_ == RenderMode::SongOnly) {
            phase_ = Phase::Done;
        } else if (end == SongEnd::Stopped) {
            phase_ = bounds_.tailCap > 0 ? Phase::Tail : Phase::Done;
            ringOut_.Start(frame, EchoResidue(*player_));
        } else {
            result_.fadeStart = frame;
            result_.fadeFrames = bounds_.fadeLength;
            phase_ = bounds_.fadeLength > 0 ? Phase::Fade : Phase::Done;
        }
    }

    // Passes the block's frames through the phases, splitting it where a phase ends.
    void TakeBlock(uint32_t got) {
        int64_t at = 0;
        while (at < got && phase_ != Phase::Done) {
            const int16_t *samples = buffer_.data() + 2 * at;
            int64_t frame = rendered_ + at;
            int64_t left = got - at;
            switch (phase_) {
            case Phase::Song: {
                bool own = false;
                int64_t end = SongEndIn(frame, rendered_ + got, own) - rendered_;
                if (!out_.Emit(samples, end - at)) {
                    phase_ = Phase::Done;
                    break;
                }
                at = end;
                if (at < got)
                    EndSong(own ? course_.endFrame : rendered_ + at,
                            own ? course_.end : SongEnd::Capped);
                break;
            }
            case Phase::Tail:
                if (!ringOut_.Take(samples, frame, left, bounds_, out_)) phase_ = Phase::Done;
                at = got;
                break;
            case Phase::Fade: {
                int64_t position = frame - phaseStart_;
                int64_t count = std::min(left, bounds_.fadeLength - position);
                if (count <= 0) {
                    phase_ = Phase::Done;
                    break;
                }
                Fade(samples, faded_.data(), position, count, bounds_.fadeLength);
                if (!out_.Emit(faded_.data(), count) || position + count >= bounds_.fadeLength) {
                    phase_ = Phase::Done;
                }
                at += count;
                break;
            }
            case Phase::Done:
                break;
            }
        }
    }

    const Module &module_;
    const RenderSettings &settings_;
    RenderMode mode_;
    Bounds bounds_;
    SongCourse course_;
    Emitter out_;
    RingOut ringOut_;
    PlayerPtr player_;
    std::vector<int16_t> buffer_; // the block RenderFrames writes
    std::vector<int16_t> faded_;  // the block's frames after the fade-out
    Phase phase_ = Phase::Song;
    int64_t rendered_ = 0;   // frames rendered by the player
    int64_t phaseStart_ = 0; // where the song part ended
    RenderResult result_;
};

// Renders blocks until the render is over, telling progress and the hook between blocks.
void RunBlocks(SongRender &render, const ProgressSink *progress, int64_t songFramesHint,
               const BlockHook *hook) {
    while (render.Step()) {
        if (progress != nullptr && *progress) {
            (*progress)(render.rendered(), render.SongShare(songFramesHint));
        }
        if (hook != nullptr && *hook) {
            RenderControl control;
            control.frames = render.rendered();
            control.inSong = render.inSong();
            control.row = render.current();
            control.player = render.player();
            (*hook)(control);
            if (control.moveToOrder) render.MoveTo(*control.moveToOrder);
        }
    }
    if (progress != nullptr && *progress) {
        (*progress)(render.rendered(), render.SongShare(songFramesHint));
    }
}

} // namespace

bool RenderSong(const Module &module, const RenderSettings &settings, const FrameSink &sink,
                const ProgressSink &progress, int64_t songFramesHint, RenderResult &result,
                std::string &error, const BlockHook &hook) {
    SongRender render(module, settings, RenderMode::Full, &sink);
    if (!render.Start(error)) return false;
    RunBlocks(render, &progress, songFramesHint, &hook);
    return render.Finish(result, error);
}

bool MeasureSong(const Module &module, const RenderSettings &settings, SongLength &length) {
    SongRender render(module, settings, RenderMode::SongOnly, nullptr);
    std::string error;
    if (!render.Start(error)) return false;
    RunBlocks(render, nullptr, 0, nullptr);
    RenderResult result;
    if (!render.Finish(result, error)) return false;
    length.end = result.end;
    length.frames = result.songFrames;
    return true;
}

bool RenderStem(const Module &module, const RenderSettings &settings, int channel,
                const RenderResult &plan, const FrameSink &sink, std::string &error) {
    PlayerPtr player = MakePlayer(module, settings, error);
    if (!player) return false;
    for (int c = 0; c < module.trackCount; ++c)
        MuteChannel(player.get(), c, c == channel ? 0 : 1);

    std::vector<int16_t> buffer(kBlockFrames * 2);
    int64_t rendered = 0;
    while (rendered < plan.frames) {
        uint32_t request =
            static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, plan.frames - rendered));
        uint32_t got = RenderFrames(player.get(), request, buffer.data());
        if (got == 0) break;
        if (plan.fadeFrames > 0) {
            // The frames from the fade's start on, scaled in place.
            int64_t from = std::clamp<int64_t>(plan.fadeStart - rendered, 0, got);
            Fade(buffer.data() + 2 * from, buffer.data() + 2 * from,
                 rendered + from - plan.fadeStart, got - from, plan.fadeFrames);
        }
        if (!sink(buffer.data(), got)) {
            error = "cannot write the output";
            return false;
        }
        rendered += got;
    }
    return true;
}

RenderSettings RenderSettingsFor(const Options &options) {
    RenderSettings settings;
    settings.rate = options.rate;
    settings.amp = options.amp;
    settings.song = options.song - 1;
    settings.start = options.start;
    settings.tail = options.tail;
    settings.fade = options.fade;
    settings.loops = options.loops;
    settings.seconds = options.seconds;
    return settings;
}

} // namespace dbmplay
