// Scenario (c): the player on a valid module with input-chosen cells, envelopes, loops, echo
// settings, mix frequency, amplification, play mode and render plan.
#include "fuzz/fuzz_scenarios.h"
#include "fuzz/input_choices.h"
#include "fuzz/module_checks.h"
#include "fuzz/player_input.h"

#include "host/standin/host_standin.h"
#include "nodes/echo.h"
#include "plugin/module_file_load.h"

#include <algorithm>

namespace dbmfuzz {

namespace {

constexpr const char *kFileName = "player.dbm";
constexpr int16_t kCanary = 0x5A5A;
// Samples kept past the largest request, so that a small overrun lands on canaries that RenderOnce
// can inspect.
constexpr size_t kGuardSamples = 16;
// Bounds the loop when small requests use up the audio budget slowly: a call for 0 or 1 frames
// costs just one frame of it.
constexpr int kMaxRenderCalls = 400;

// Checks every position report against the player that makes it.
struct ReportChecker {
    const Player *player = nullptr;
    uint32_t frames = 0; // frames of the RenderFrames call in progress
    std::string fault;
    int reports = 0;

    // A callback can't return a result, so a fault is stored and RenderOnce returns it after the
    // render. Once one is stored, later reports are counted but not checked, which keeps the
    // message of the first bad report.
    static void Callback(uintptr_t userData, const PositionReport *report) {
        // The user data is the checker's address, handed over as the engine's integer.
        auto *self =
            reinterpret_cast<ReportChecker *>(userData); // NOLINT(performance-no-int-to-ptr)
        ++self->reports;
        if (!self->fault.empty()) return;
        const Player *p = self->player;
        if (report != &p->report) self->fault = "report is not the player's record";
        // Order, pattern and row all at -1 stand for a stopped player, which has no position to
        // look up. A report with just one of them at -1 still goes through the position checks.
        const bool stopped = report->order == -1 && report->pattern == -1 && report->row == -1;
        if (!stopped) {
            const Song *song = p->module->songs[p->song];
            // Each test guards the next: the order is checked before it indexes the order list,
            // and the pattern has to equal that entry before it indexes the patterns.
            if (report->order < 0 || report->order >= song->orderCount ||
                report->pattern != song->orders[report->order] ||
                report->row >= p->module->patterns[report->pattern]->rowCount || report->row < 0)
                self->fault = "report names a position outside the song";
            const RowStart start = GetRowStart(p);
            if (start.cause < RowStartFirst || start.cause > RowStartSetPosition)
                self->fault = "row start cause " + std::to_string(start.cause);
            if (start.loopCount < 0 || start.loopCount > 15) self->fault = "row start loop count";
        }
        // Offsets count from the start of the current call, so 0 to frames - 1 is valid. During a
        // call for 0 frames any report is therefore a fault.
        if (report->frameOffset < 0 || static_cast<uint32_t>(report->frameOffset) >= self->frames)
            self->fault = "report frame offset " + std::to_string(report->frameOffset);
        if (report->speed < 1 || report->speed > 31) self->fault = "report speed";
        if (report->tempo != 0 && (report->tempo < 32 || report->tempo > 255))
            self->fault = "report tempo";
    }
};

// The shape every channel has right after CreatePlayer or ResetPlayer.
std::string CheckFreshChannels(const Player *p, int32_t audible) {
    const Module *m = p->module;
    if (p->song != 0 || p->order != 0 || p->row != 0 || p->tick != 0 || p->speed != 6 ||
        p->tempo != 125 || p->playMode != DefaultPlayMode || p->pattern != m->songs[0]->orders[0])
        return "start position";
    for (size_t t = 0; t < m->trackCount; ++t) {
        const Channel &c = p->channels[t];
        // audible has the meaning of ResetPlayer's second argument: 0 has to leave the channels
        // muted, 1 unmuted. A new player is checked with 1.
        if (c.instrument != 0 || c.active != 0 || c.muted != (audible == 0 ? 1 : 0))
            return "channel " + std::to_string(t) + " not reset";
        if (!NodeListIsEmpty(&c.voiceChain)) return "voice chain survived a reset";
        // The echo has to follow the module and not what was played before: bit 0 of the track's
        // DSP flags calls for EchoShared, and without it the chain has to give 0.
        const int32_t echo = NodeListGet(const_cast<NodeList *>(&c.effectChain), EchoKind);
        const int32_t expected = (m->trackDspFlags[t] & 1) != 0 ? EchoShared : 0;
        if (echo != expected)
            return "channel " + std::to_string(t) + " echo " + std::to_string(echo) +
                   ", expected " + std::to_string(expected);
    }
    return "";
}

// A patternDelay of 16 or more counts as stopped. RenderOnce accepts a short render only in this
// state.
bool Stopped(const Player *p) {
    return p->patternDelay >= 16;
}

// Borrows the player and the input bytes, which have to outlive it, but owns the open snapshot and
// the second player. Copying is deleted because two copies would free the same ones.
class PlayerRun {
  public:
    PlayerRun(Player *player, const uint8_t *data, size_t size)
        : p_(player), data_(data), size_(size) {}
    ~PlayerRun() {
        FreePlayerSnapshot(saved_);
        DestroyPlayer(second_);
    }
    PlayerRun(const PlayerRun &) = delete;
    PlayerRun &operator=(const PlayerRun &) = delete;

    // The order within a turn matters: event, then save, then render. A snapshot thus includes the
    // effect of an event due at the same call, and no event falls between the calls of its window.
    // The replays in CheckRestores use neither the budget nor the choices.
    std::string Run() {
        std::string fault = Prepare();
        const uint32_t bufferFrames = kPlayerBufferFrames[At(InRenderPlan) & 3];
        // The last two sizes ask for exactly the buffer and for 7 frames more. With a buffer of
        // 333 frames, a request for 340 may deliver at most 333.
        const uint32_t sizes[] = {0,   1,    13,   64,           441,
                                  882, 1023, 4096, bufferFrames, bufferFrames + 7};
        // The seed comes from the bytes before the cells, so a mutation of the cells alone keeps
        // the same sequence of request sizes and saves.
        Choices choices(HashBytes(data_, std::min<size_t>(size_, kCellsOffset)) ^ At(InRenderPlan));
        int64_t budget = p_->mixFrequency / 2; // half a second of audio
        eventCall_ = 1 + ((At(InEvent) >> 3) & 7);
        const int snapshotPeriod = kSnapshotPeriods[At(InEvent) >> 6];
        for (int call = 0; fault.empty() && call < kMaxRenderCalls && budget > 0; ++call) {
            if (EventCall(call)) fault = ApplyEvent();
            if (!fault.empty()) break;
            // A new save waits until the last window is closed. It is skipped if an event is due
            // before the next call, since the window would then end after a single call. Without
            // events, period 2 and a window of 3 calls give a save at call 0, a check after call 2
            // and the next save at call 4.
            if (snapshotPeriod != 0 && call % snapshotPeriod == 0 && saved_ == nullptr &&
                !EventCall(call + 1)) {
                fault = SaveState(bufferFrames, 1 + int(choices.Below(4)), choices.OneIn(2));
                if (!fault.empty()) break;
            }
            const uint32_t frames = choices.Pick(sizes);
            fault = RenderOnce(frames, bufferFrames);
            // Charges the frames the call could deliver, and at least 1, so that empty requests
            // use up the budget too.
            budget -= std::max<uint32_t>(1, std::min(frames, bufferFrames));
            if (fault.empty() && saved_ != nullptr) {
                window_.push_back(Call{frames, out_});
                // The window also closes early when an event comes next, because the replay
                // repeats only the renders and could not reproduce it.
                if (int(window_.size()) == windowCalls_ || EventCall(call + 1))
                    fault = CheckRestores(bufferFrames);
            }
            if (!fault.empty()) {
                std::string where = "render call " + std::to_string(call);
                where += " of " + std::to_string(frames) + " frames: ";
                fault.insert(0, where);
            }
        }
        // The loop can end with a window still open. Without this check its calls would never be
        // compared.
        if (fault.empty() && saved_ != nullptr) fault = CheckRestores(bufferFrames);
        FreePlayerSnapshot(saved_);
        saved_ = nullptr;
        return fault;
    }

    ReportChecker checker;

  private:
    // A render call after a save: its request and everything RenderOnce left in out_.
    struct Call {
        uint32_t frames;
        std::vector<int16_t> out;
    };

    uint8_t At(size_t offset) const { return offset < size_ ? data_[offset] : 0; }

    // The first event comes before call 1 to 8, then one follows every 16 calls. With InEvent bits
    // 3-5 at 2, that is before calls 3, 19, 35 and so on.
    bool EventCall(int call) const {
        return call == eventCall_ || (call > eventCall_ && (call - eventCall_) % 16 == 0);
    }

    // Saves the player's state before the next windowCalls render calls; intoSecond: their
    // output is also checked on a second player restored from it.
    std::string SaveState(uint32_t bufferFrames, int windowCalls, bool intoSecond) {
        saved_ = SavePlayerState(p_);
        if (saved_ == nullptr) return "SavePlayerState failed";
        // This flag belongs to the checks and not to the player, so it has to be kept beside the
        // snapshot.
        savedStopped_ = wasStopped_;
        windowCalls_ = windowCalls;
        intoSecond_ = intoSecond;
        window_.clear();
        // Made once and used again for later windows. It shares the module, frequency and buffer
        // size of the first player, as their output has to match sample for sample.
        if (intoSecond && second_ == nullptr) {
            second_ = CreatePlayer(p_->module, p_->mixFrequency, bufferFrames);
            if (second_ == nullptr) return "CreatePlayer refused a second player";
        }
        return "";
    }

    // Renders the calls of the window again, on the second player (with the first one's gain
    // and mutes) and on the first, each restored from the saved state, and compares.
    std::string CheckRestores(uint32_t bufferFrames) {
        std::string fault;
        if (intoSecond_) {
            // These settings are copied from the first player as it stands now. That is valid
            // because no event can have changed them since the save.
            second_->gain = p_->gain;
            second_->clipThreshold = p_->clipThreshold;
            SetWrapStops(second_, p_->wrapStops);
            for (int32_t t = 0; t < p_->module->trackCount; ++t)
                MuteChannel(second_, t, p_->channels[t].muted);
            if (RestorePlayerState(second_, saved_) != 1) fault = "restore into a second player";
            for (size_t k = 0; fault.empty() && k < window_.size(); ++k) {
                // The whole buffer is compared, so samples that the first render left at the
                // canary have to stay untouched here too.
                std::vector<int16_t> out(window_[k].out.size(), kCanary);
                RenderFrames(second_, window_[k].frames, out.data());
                if (out != window_[k].out)
                    fault = "a second player restored renders otherwise at call " +
                            std::to_string(k) + " after the save";
            }
        }
        if (fault.empty() && RestorePlayerState(p_, saved_) != 1) fault = "restore";
        // Rolled back together with the player. If the song stopped inside the window, the replay
        // starts before that point, and RenderOnce would otherwise report that the player left the
        // stopped state.
        wasStopped_ = savedStopped_;
        // Replaying the full window also brings the first player back to where it was, so Run can
        // go on with the next call.
        for (size_t k = 0; fault.empty() && k < window_.size(); ++k) {
            fault = RenderOnce(window_[k].frames, bufferFrames);
            if (fault.empty() && out_ != window_[k].out)
                fault = "the restored player renders otherwise at call " + std::to_string(k) +
                        " after the save";
        }
        FreePlayerSnapshot(saved_);
        saved_ = nullptr;
        window_.clear();
        return fault.empty() ? fault : "snapshot: " + fault;
    }

    std::string Prepare() {
        // Set before the callback is installed, because Callback reads the player's fields through
        // this pointer.
        checker.player = p_;
        SetPositionCallback(p_, &ReportChecker::Callback, reinterpret_cast<uintptr_t>(&checker));
        std::string fault = CheckFreshChannels(p_, 1);
        if (!fault.empty()) return "CreatePlayer: " + fault;
        if ((At(InModuleFlags) & ModuleMuted) != 0) {
            ResetPlayer(p_, 0);
            fault = CheckFreshChannels(p_, 0);
            if (!fault.empty()) return "ResetPlayer: " + fault;
        }
        if ((At(InModuleFlags) & ModuleWrapStops) != 0) SetWrapStops(p_, 1);
        SetAmplification(p_, static_cast<int8_t>(At(InAmplification)));
        // Has to come after the optional reset, which puts the player back in DefaultPlayMode. A
        // byte of 163 selects mode 163 % 7 = 2, while one below 160 leaves the default.
        if (At(InPlayMode) >= 160) SetPlayMode(p_, At(InPlayMode) % 7);
        return CheckGain();
    }

    std::string CheckGain() const {
        // The threshold is the largest 32-bit value divided by the gain, so a gain of 256 gives
        // 8388607. A gain of 0 has its own case, as it can't be a divisor.
        const int32_t expected = p_->gain == 0 ? 0x7FFFFFFF : 0x7FFFFFFF / p_->gain;
        if (p_->gain < 0 || p_->clipThreshold != expected) return "gain and clip threshold";
        return "";
    }

    std::string SetPositionChecked(uint32_t song, uint32_t order, uint32_t row) {
        const Module *m = p_->module;
        // The song is checked before it indexes the songs, and the order before it picks a
        // pattern. For an invalid position the call is still made, but no particular result is
        // demanded.
        const bool valid = song < m->songCount && order < m->songs[song]->orderCount &&
                           row < m->patterns[m->songs[song]->orders[order]]->rowCount;
        SetPosition(p_, song, order, row);
        if (valid &&
            (p_->song != static_cast<int32_t>(song) || p_->order != static_cast<int32_t>(order) ||
             p_->row != static_cast<int32_t>(row) || p_->tick != 0))
            return "SetPosition to a valid position";
        return "";
    }

    std::string ApplyEvent() {
        const uint8_t arg = At(InEventArgument);
        switch (At(InEvent) & 7) {
        case EventSetPosition:
            // An argument of 0x35 gives song 1, order 2 and row 3.
            return SetPositionChecked(arg & 1, (arg >> 1) & 7, arg >> 4);
        case EventReset: {
            // A reset may bring a stopped player back to life, so the flag is cleared with it.
            // After the other events a stopped player has to stay stopped.
            ResetPlayer(p_, arg & 1);
            wasStopped_ = false;
            std::string fault = CheckFreshChannels(p_, arg & 1);
            return fault.empty() ? fault : "ResetPlayer: " + fault;
        }
        case EventPlayMode:
            SetPlayMode(p_, arg % 7);
            return "";
        case EventAmplification:
            SetAmplification(p_, static_cast<int8_t>(arg));
            return CheckGain();
        case EventSetPositionFar: {
            const int32_t song = p_->song, order = p_->order, row = p_->row;
            // All three values are out of range, and the row would also read as -1 if taken as
            // signed.
            SetPosition(p_, 1000u + arg, 70000, 0xFFFFFFFFu);
            if (p_->song != song || p_->order != order || p_->row != row)
                return "SetPosition outside the module moved the player";
            return "";
        }
        case EventNoCallback:
            SetPositionCallback(p_, nullptr, 0);
            return "";
        case EventStepAndJump:
            SetPlayMode(p_, (arg & 1) != 0 ? PlayStepForward : PlayStepBackward);
            return SetPositionChecked(arg & 1, (arg >> 1) & 7, arg >> 4);
        default:
            return "";
        }
    }

    std::string RenderOnce(uint32_t frames, uint32_t bufferFrames) {
        const uint32_t expected = std::min(frames, bufferFrames);
        // Sized by the larger of the two counts, so a render that ignores the buffer limit still
        // writes inside the vector and is caught by its canaries. A request for 4096 frames with a
        // buffer of 1000 gets 8208 samples.
        out_.assign(2 * static_cast<size_t>(std::max(frames, bufferFrames)) + kGuardSamples,
                    kCanary);
        // Set before the render, because Callback compares frame offsets with it.
        checker.frames = expected;
        const uint32_t got = RenderFrames(p_, frames, out_.data());
        if (!checker.fault.empty()) return checker.fault;
        if (got > expected) return "rendered " + std::to_string(got) + " frames";
        if (got < expected && !Stopped(p_)) return "a short render while playing";
        if (wasStopped_ && !Stopped(p_)) return "left the stopped state";
        wasStopped_ = Stopped(p_);
        if (frames == 0) {
            for (int16_t sample : out_)
                if (sample != kCanary) return "an empty request wrote the output";
        } else {
            // If 1000 frames were expected and 600 rendered, samples 1200 to 1999 have to be 0 and
            // those from 2000 on still the canary.
            for (size_t i = 2 * static_cast<size_t>(got); i < 2 * static_cast<size_t>(expected);
                 ++i)
                if (out_[i] != 0) return "frames after the rendered ones are not silence";
            for (size_t i = 2 * static_cast<size_t>(expected); i < out_.size(); ++i)
                if (out_[i] != kCanary) return "wrote past the frames asked for";
        }
        return CheckPlayerInvariants(p_);
    }

    Player *p_;
    const uint8_t *data_;
    size_t size_;
    bool wasStopped_ = false;
    std::vector<int16_t> out_;
    int eventCall_ = 0;
    PlayerSnapshot *saved_ = nullptr; // the state before the calls of window_
    bool savedStopped_ = false;
    int windowCalls_ = 0;
    bool intoSecond_ = false;
    std::vector<Call> window_;
    Player *second_ = nullptr; // made at the first save that wants it
};

} // namespace

std::string RunPlayerScenario(const uint8_t *data, size_t size) {
    const dbmtest::Bytes file = dbmtest::BuildModule(PlayerModuleSpec(data, size));
    standin::HostStandIn host(6);
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, file);
    standin::ScopedHost scope(host);

    Module *module = LoadModule(kFileName, nullptr, nullptr);
    if (module == nullptr) return ""; // a shape the input reduction does not keep valid
    std::string fault = CheckModuleInvariants(module);
    const uint32_t frequency =
        kPlayerMixFrequencies[(size > InFrequency ? data[InFrequency] : 0) % 8];
    // Has to be the same value that PlayerRun::Run derives, since its checks take this as the
    // player's limit per call.
    const uint32_t bufferFrames =
        kPlayerBufferFrames[(size > InRenderPlan ? data[InRenderPlan] : 0) & 3];
    Player *player = fault.empty() ? CreatePlayer(module, frequency, bufferFrames) : nullptr;
    if (fault.empty() && player == nullptr) fault = "CreatePlayer refused a loaded module";
    // The inner scope destroys PlayerRun, and with it the second player, before the module they
    // share is freed.
    if (fault.empty()) {
        PlayerRun run(player, data, size);
        fault = run.Run();
    }
    DestroyPlayer(player);
    FreeModule(module);
    return fault.empty() ? fault : "player: " + fault;
}

} // namespace dbmfuzz
