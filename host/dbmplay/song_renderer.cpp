#include "host/dbmplay/song_renderer.h"

#include "host/dbmplay/song_end.h"
#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace dbmplay {

namespace {

// Frames per RenderFrames call; small enough to follow a fade or a silence closely.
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

// What the position callback learns while a render runs.
struct ReportContext {
    Player *player = nullptr;
    SongEndDetector detector;
    bool detect = true; // apply the song-end rules
    int loopsWanted = 1;
    int loopsSeen = 0;
    int64_t callBase = 0; // frames rendered before the current RenderFrames call
    bool ended = false;   // the first song end has been seen
    int64_t endFrame = 0;
    SongEnd end = SongEnd::Stopped;
    bool recordRows = false;
    bool rowOpen = false; // the last row still waits for its speed and tempo
    std::vector<TimelineRow> rows;
};

// The speed and tempo a row plays at are known at the next row start: its report comes
// before that row's F commands are read, so the timing still holds what the row before set.
void CloseRow(ReportContext &context) {
    if (!context.rowOpen) return;
    const RowTiming timing = GetRowTiming(context.player);
    context.rows.back().speed = timing.speed;
    context.rows.back().tempo = timing.tempo;
    context.rowOpen = false;
}

void OnPosition(uintptr_t userData, const PositionReport *report) {
    // The user data is the address of the context, handed over by SetPositionCallback.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    ReportContext &context = *reinterpret_cast<ReportContext *>(userData);
    int64_t frame = context.callBase + report->frameOffset;
    CloseRow(context);
    if (report->row < 0) {
        if (context.detect && !context.ended) {
            context.ended = true;
            context.endFrame = frame;
            context.end = SongEnd::Stopped;
        }
        return;
    }
    if (context.recordRows) {
        context.rows.push_back({frame, report->order, report->pattern, report->row, 0, 0});
        context.rowOpen = true;
    }
    if (context.detect && !context.ended &&
        context.detector.OnRowStart(*report, GetRowStart(context.player)) == RowKind::LoopBack) {
        if (++context.loopsSeen >= context.loopsWanted) {
            context.ended = true;
            context.endFrame = frame;
            context.end = SongEnd::LoopedBack;
        } else {
            context.detector.StartNewPass();
        }
    }
}

PlayerPtr MakePlayer(const Module &module, const RenderSettings &settings, std::string &error) {
    PlayerPtr player(CreatePlayer(&module, settings.rate, kBlockFrames));
    if (!player) {
        error = "out of memory (cannot create the player)";
        return nullptr;
    }
    SetAmplification(player.get(), static_cast<int16_t>(settings.amp));
    SetPosition(player.get(), static_cast<uint32_t>(settings.song),
                static_cast<uint32_t>(settings.start), 0);
    return player;
}

// Collects output frames and hands them to the sink in blocks.
class Emitter {
  public:
    explicit Emitter(const FrameSink *sink) : sink_(sink) { staged_.reserve(kBlockFrames * 2); }

    bool Frame(int16_t left, int16_t right) {
        staged_.push_back(left);
        staged_.push_back(right);
        ++emitted_;
        return staged_.size() < kBlockFrames * 2 || Flush();
    }
    // False once the sink has refused a block; the render then stops.
    bool Flush() {
        if (!failed_ && !staged_.empty() && sink_ != nullptr) {
            failed_ = !(*sink_)(staged_.data(), staged_.size() / 2);
        }
        staged_.clear();
        return !failed_;
    }
    int64_t emitted() const { return emitted_; }

  private:
    const FrameSink *sink_;
    std::vector<int16_t> staged_;
    int64_t emitted_ = 0;
    bool failed_ = false;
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

int16_t Faded(int16_t sample, int64_t position, int64_t length) {
    return static_cast<int16_t>(static_cast<int64_t>(sample) * (length - position) / length);
}

enum class Mode { Full, SongOnly };

bool Run(const Module &module, const RenderSettings &settings, Mode mode, const FrameSink *sink,
         const ProgressSink *progress, int64_t songFramesHint, RenderResult &result,
         std::string &error) {
    PlayerPtr player = MakePlayer(module, settings, error);
    if (!player) return false;

    ReportContext context;
    context.player = player.get();
    context.detect = !settings.seconds.has_value();
    context.loopsWanted = std::max(1, settings.loops);
    context.recordRows = mode == Mode::Full;
    SetPositionCallback(player.get(), &OnPosition, reinterpret_cast<uintptr_t>(&context));

    const int64_t fixedFrames =
        settings.seconds ? SecondsToFrames(*settings.seconds, settings.rate) : -1;
    const int64_t tailCap = SecondsToFrames(settings.tail, settings.rate);
    const int64_t fadeLength = SecondsToFrames(settings.fade, settings.rate);
    const int64_t silence = settings.rate; // one second
    const int64_t limit =
        settings.maxFrames > 0 ? settings.maxFrames : std::numeric_limits<int64_t>::max();
    const int64_t songCap =
        std::max<int64_t>(0, std::min(SecondsToFrames(kLongestSongSeconds, settings.rate),
                                      limit - (mode == Mode::Full ? fadeLength : 0)));

    enum class Phase { Song, Tail, Fade, Done } phase = Phase::Song;
    std::vector<int16_t> buffer(kBlockFrames * 2);
    Emitter out(mode == Mode::Full ? sink : nullptr);
    int64_t rendered = 0;
    int64_t phaseStart = 0;
    // The ring-out ends after a second of silence, whose frames are dropped. Silence is
    // exact zeros, except on channels with an echo: the echo's delay line rounds toward
    // minus infinity, so a decayed line keeps a pattern of small negative values for ever
    // (down to -255 steps per echo at the highest feedback). Output that never rises above
    // zero and stays within that residue counts as silent too: real sound always swings
    // above zero within a second.
    int64_t pendingQuiet = 0;
    std::vector<int16_t> pending;
    int32_t residue = 0;
    result = RenderResult{};

    auto endSong = [&](int64_t frame, SongEnd end) {
        result.end = end;
        result.songFrames = frame;
        phaseStart = frame;
        if (mode == Mode::SongOnly) {
            phase = Phase::Done;
        } else if (end == SongEnd::Stopped) {
            phase = tailCap > 0 ? Phase::Tail : Phase::Done;
            residue = EchoResidue(*player);
        } else {
            result.fadeStart = frame;
            result.fadeFrames = fadeLength;
            phase = fadeLength > 0 ? Phase::Fade : Phase::Done;
        }
    };

    while (phase != Phase::Done) {
        uint32_t request = kBlockFrames;
        if (fixedFrames >= 0) {
            if (rendered >= fixedFrames) {
                endSong(rendered, SongEnd::FixedLength);
                break;
            }
            request = static_cast<uint32_t>(std::min<int64_t>(request, fixedFrames - rendered));
        }
        context.callBase = rendered;
        // The song-length pass needs only the sequencer's course, not the voices.
        uint32_t got = mode == Mode::SongOnly ? RunSequencer(player.get(), request)
                                              : RenderFrames(player.get(), request, buffer.data());
        if (got == 0) break; // cannot happen for a request above 0; guards the loop

        for (uint32_t i = 0; i < got && phase != Phase::Done; ++i) {
            int64_t frame = rendered + i;
            if (phase == Phase::Song) {
                if (context.ended && frame >= context.endFrame) {
                    endSong(context.endFrame, context.end);
                } else if (fixedFrames < 0 && frame >= songCap) {
                    endSong(frame, SongEnd::Capped);
                }
            }
            int16_t left = buffer[2 * i];
            int16_t right = buffer[2 * i + 1];
            switch (phase) {
            case Phase::Song:
                if (!out.Frame(left, right)) phase = Phase::Done;
                break;
            case Phase::Tail:
                if (frame - phaseStart >= tailCap || out.emitted() + pendingQuiet >= limit) {
                    phase = Phase::Done;
                } else if (left <= 0 && right <= 0 && left >= -residue && right >= -residue) {
                    pending.push_back(left);
                    pending.push_back(right);
                    if (++pendingQuiet >= silence) phase = Phase::Done;
                } else {
                    for (size_t k = 0; k < pending.size(); k += 2) {
                        if (!out.Frame(pending[k], pending[k + 1])) phase = Phase::Done;
                    }
                    pending.clear();
                    pendingQuiet = 0;
                    if (!out.Frame(left, right)) phase = Phase::Done;
                }
                break;
            case Phase::Fade: {
                int64_t position = frame - phaseStart;
                if (position >= fadeLength || !out.Frame(Faded(left, position, fadeLength),
                                                         Faded(right, position, fadeLength))) {
                    phase = Phase::Done;
                }
                break;
            }
            case Phase::Done:
                break;
            }
        }
        rendered += got;
        if (!out.Flush()) {
            error = "cannot write the output";
            return false;
        }
        if (phase == Phase::Tail && CanStillSound(player.get()) == 0) phase = Phase::Done;
        if (progress != nullptr && *progress) {
            double share = -1.0;
            if (phase == Phase::Song) {
                share = songFramesHint > 0
                            ? std::min(1.0, static_cast<double>(rendered) / songFramesHint)
                            : 0.0;
            }
            (*progress)(rendered, share);
        }
    }
    if (phase == Phase::Song && fixedFrames < 0) endSong(rendered, SongEnd::Capped);

    CloseRow(context);
    result.frames = mode == Mode::Full ? out.emitted() : result.songFrames;
    for (const TimelineRow &row : context.rows) {
        if (row.frame < result.frames) result.rows.push_back(row);
    }
    return true;
}

} // namespace

bool RenderSong(const Module &module, const RenderSettings &settings, const FrameSink &sink,
                const ProgressSink &progress, int64_t songFramesHint, RenderResult &result,
                std::string &error) {
    return Run(module, settings, Mode::Full, &sink, &progress, songFramesHint, result, error);
}

bool MeasureSong(const Module &module, const RenderSettings &settings, SongLength &length) {
    RenderSettings songOnly = settings;
    RenderResult result;
    std::string error;
    if (!Run(module, songOnly, Mode::SongOnly, nullptr, nullptr, 0, result, error)) return false;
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
        for (uint32_t i = 0; i < got; ++i) {
            int64_t position = rendered + i - plan.fadeStart;
            if (plan.fadeFrames > 0 && position >= 0) {
                buffer[2 * i] = Faded(buffer[2 * i], position, plan.fadeFrames);
                buffer[2 * i + 1] = Faded(buffer[2 * i + 1], position, plan.fadeFrames);
            }
        }
        if (!sink(buffer.data(), got)) {
            error = "cannot write the output";
            return false;
        }
        rendered += got;
    }
    return true;
}

} // namespace dbmplay
