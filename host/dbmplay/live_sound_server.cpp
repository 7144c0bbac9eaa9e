#include "host/dbmplay/live_sound_server.h"

#include "host/dbmplay/optional_libraries.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace dbmplay {

namespace {

using Clock = std::chrono::steady_clock;

// The latency asked of the server: short enough that keys act at once and the view can
// follow the sound, long enough to ride out a busy machine.
constexpr pa_usec_t kLatencyMicroseconds = 100000;
// How long a request to a running stream (pause, flush, timing) may take before the server is
// taken not to answer: short, so that the keys and quitting never wait for it.
constexpr auto kReplyTimeout = std::chrono::milliseconds(150);
constexpr int kImpatience = 15; // the timeout is divided by it after one was missed
// How many times the read position of a paused stream is asked for, at most.
constexpr int kPositionAsks = 4;
// How long connecting may take, and how often giveUp is asked meanwhile.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kConnectStep = std::chrono::milliseconds(5);

// True for the errors of a connection that found no server to talk to (none runs, or none
// answers where it was looked for), as against a server that would not take the stream.
bool NoServer(int code) {
    return code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
           code == PA_ERR_CONNECTIONTERMINATED || code == PA_ERR_TIMEOUT;
}

constexpr const char *kInstead = "; use --render to write song.wav beside each input, or -o FILE";

// The sentence for a stream that could not be opened, with code the server's error.
std::string OpenError(const PulseFunctions &pulse, int code) {
    const std::string cause =
        NoServer(code)
            ? std::string("no sound server to play to (PulseAudio or PipeWire: ") +
                  pulse.strerror(code) + ")"
            : std::string("the sound server refused the stream: ") + pulse.strerror(code);
    return "cannot play: " + cause + kInstead;
}

// Holds the main loop's lock while it lives.
class Locked {
  public:
    Locked(const PulseFunctions &pulse, pa_threaded_mainloop *loop) : pulse_(pulse), loop_(loop) {
        pulse_.threadedMainloopLock(loop_);
    }
    ~Locked() { pulse_.threadedMainloopUnlock(loop_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

  private:
    const PulseFunctions &pulse_;
    pa_threaded_mainloop *loop_;
};

} // namespace

std::unique_ptr<SoundServerOutput> SoundServerOutput::Open(uint32_t rate,
                                                           const std::string &streamName,
                                                           const std::function<bool()> &giveUp,
                                                           std::string &error) {
    const PulseFunctions *pulse = Pulse(error);
    if (pulse == nullptr) {
        error = "cannot play: " + error + kInstead;
        return nullptr;
    }
    std::unique_ptr<SoundServerOutput> output(new SoundServerOutput());
    output->pulse_ = pulse;
    output->rate_ = rate;
    output->loop_ = pulse->threadedMainloopNew();
    if (output->loop_ == nullptr || pulse->threadedMainloopStart(output->loop_) < 0) {
        error = OpenError(*pulse, PA_ERR_INTERNAL);
        return nullptr;
    }
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = rate;
    format.channels = 2;
    {
        Locked lock(*pulse, output->loop_);
        output->context_ =
            pulse->contextNew(pulse->threadedMainloopGetApi(output->loop_), "dbmplay");
        if (output->context_ == nullptr ||
            pulse->contextConnect(output->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            error = OpenError(*pulse, output->context_ != nullptr
                                          ? pulse->contextErrno(output->context_)
                                          : PA_ERR_INTERNAL);
            return nullptr;
        }
    }
    // The context, then the stream: each is awaited, asking giveUp between two looks.
    const Clock::time_point end = Clock::now() + kConnectTimeout;
    bool streamAsked = false;
    for (;;) {
        {
            Locked lock(*pulse, output->loop_);
            const pa_context_state_t context = pulse->contextGetState(output->context_);
            if (!PA_CONTEXT_IS_GOOD(context)) {
                error = OpenError(*pulse, pulse->contextErrno(output->context_));
                return nullptr;
            }
            if (context == PA_CONTEXT_READY && !streamAsked) {
                streamAsked = true;
                output->stream_ =
                    pulse->streamNew(output->context_, streamName.c_str(), &format, nullptr);
                // The target length is the latency: the server adjusts the whole latency to
                // it. The rest is the server's choice.
                pa_buffer_attr attributes{};
                attributes.maxlength = static_cast<uint32_t>(-1);
                attributes.tlength =
                    static_cast<uint32_t>(pulse->usecToBytes(kLatencyMicroseconds, &format));
                attributes.prebuf = static_cast<uint32_t>(-1);
                attributes.minreq = static_cast<uint32_t>(-1);
                attributes.fragsize = static_cast<uint32_t>(-1);
                const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                                  PA_STREAM_ADJUST_LATENCY |
                                                                  PA_STREAM_AUTO_TIMING_UPDATE);
                if (output->stream_ == nullptr ||
                    pulse->streamConnectPlayback(output->stream_, nullptr, &attributes, flags,
                                                 nullptr, nullptr) < 0) {
                    error = OpenError(*pulse, pulse->contextErrno(output->context_));
                    return nullptr;
                }
            }
            if (streamAsked) {
                const pa_stream_state_t stream = pulse->streamGetState(output->stream_);
                if (stream == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(stream)) {
                    const int code = pulse->contextErrno(output->context_);
                    error = OpenError(*pulse, NoServer(code) ? code
                                              : code != 0    ? code
                                                             : PA_ERR_UNKNOWN);
                    return nullptr;
                }
            }
        }
        if (giveUp && giveUp()) {
            error = "cannot play: stopped while the sound server was awaited";
            return nullptr;
        }
        if (Clock::now() > end) {
            error = OpenError(*pulse, PA_ERR_TIMEOUT);
            return nullptr;
        }
        std::this_thread::sleep_for(kConnectStep);
    }
    return output;
}

SoundServerOutput::~SoundServerOutput() {
    if (loop_ == nullptr) return;
    {
        // Disconnecting asks nothing of the server: it ends at once whatever the server does,
        // and the server drops what it still held of the stream.
        Locked lock(*pulse_, loop_);
        if (drain_ != nullptr) {
            pulse_->operationCancel(drain_);
            pulse_->operationUnref(drain_);
        }
        if (stream_ != nullptr) {
            pulse_->streamDisconnect(stream_);
            pulse_->streamUnref(stream_);
        }
        if (context_ != nullptr) {
            pulse_->contextDisconnect(context_);
            pulse_->contextUnref(context_);
        }
    }
    pulse_->threadedMainloopStop(loop_);
    pulse_->threadedMainloopFree(loop_);
}

bool SoundServerOutput::Await(pa_operation *op) {
    if (op == nullptr) return false;
    // Once the server has let a request time out, the next are given little time, so that a
    // pause or a quit after it still acts at once; an answer in time restores the patience.
    const Clock::time_point end =
        Clock::now() + (answering_ ? kReplyTimeout : kReplyTimeout / kImpatience);
    for (;;) {
        {
            Locked lock(*pulse_, loop_);
            const pa_operation_state_t state = pulse_->operationGetState(op);
            if (state != PA_OPERATION_RUNNING || Clock::now() > end) {
                answering_ = state != PA_OPERATION_RUNNING;
                if (state == PA_OPERATION_RUNNING) pulse_->operationCancel(op);
                pulse_->operationUnref(op);
                return state == PA_OPERATION_DONE;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SoundServerOutput::Alive() const {
    return pulse_->contextGetState(context_) == PA_CONTEXT_READY &&
           pulse_->streamGetState(stream_) == PA_STREAM_READY;
}

std::string SoundServerOutput::Failure() const {
    const int code = pulse_->contextErrno(context_);
    return std::string("the sound server stopped playing: ") +
           pulse_->strerror(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
}

void SoundServerOutput::SetVolume(int percent) {
    volume_ = std::clamp(percent, 0, 100);
}

bool SoundServerOutput::Send(const int16_t *samples, size_t frames) {
    if (frames == 0) return true;
    const int16_t *data = samples;
    if (volume_ != 100) {
        scaled_.resize(frames * 2);
        for (size_t i = 0; i < frames * 2; ++i)
            scaled_[i] = static_cast<int16_t>(samples[i] * volume_ / 100);
        data = scaled_.data();
    }
    if (pulse_->streamWrite(stream_, data, frames * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return false;
    written_ += static_cast<int64_t>(frames);
    return true;
}

int64_t SoundServerOutput::Offer(const int16_t *samples, size_t frames, std::string &error) {
    Locked lock(*pulse_, loop_);
    if (!Alive()) {
        error = Failure();
        return -1;
    }
    size_t room = pulse_->streamWritableSize(stream_) / 4;
    if (room == static_cast<size_t>(-1) / 4) room = 0;
    const size_t taken = std::min(room, frames);
    if (!Send(samples, taken)) {
        error = Failure();
        return -1;
    }
    return static_cast<int64_t>(taken);
}

int64_t SoundServerOutput::Heard() {
    Locked lock(*pulse_, loop_);
    pa_usec_t time = 0;
    if (pulse_->streamGetTime(stream_, &time) < 0) return 0;
    const auto heard = static_cast<int64_t>(time * rate_ / 1000000);
    return std::clamp<int64_t>(heard, 0, written_);
}

int64_t SoundServerOutput::Discard() {
    pa_operation *op = nullptr;
    {
        Locked lock(*pulse_, loop_);
        if (drain_ != nullptr) {
            pulse_->operationCancel(drain_);
            pulse_->operationUnref(drain_);
            drain_ = nullptr;
        }
        op = pulse_->streamCork(stream_, 1, nullptr, nullptr);
    }
    // Paused, the stream's read position stops: once the server has taken back what its sink
    // had read ahead of the sound (a rewind, which may come after the pause's reply), the
    // position says exactly how much of what was sent has been played. It is asked until two
    // answers agree.
    Await(op);
    int64_t heard = -1;
    for (int ask = 0; ask < kPositionAsks; ++ask) {
        {
            Locked lock(*pulse_, loop_);
            op = pulse_->streamUpdateTimingInfo(stream_, nullptr, nullptr);
        }
        if (!Await(op)) break;
        Locked lock(*pulse_, loop_);
        const pa_timing_info *timing = pulse_->streamGetTimingInfo(stream_);
        if (timing == nullptr || timing->read_index_corrupt != 0) break;
        const int64_t now = std::clamp<int64_t>(timing->read_index / 4, 0, written_);

        if (now == heard) break;
        heard = now;
    }
    {
        Locked lock(*pulse_, loop_);
        op = pulse_->streamFlush(stream_, nullptr, nullptr);
    }
    Await(op);
    if (heard < 0) heard = Heard(); // the server does not say: the latest estimate
    const int64_t dropped = written_ - heard;
    written_ = heard;
    {
        Locked lock(*pulse_, loop_);
        op = pulse_->streamCork(stream_, 0, nullptr, nullptr);
    }
    Await(op);
    return dropped;
}

bool SoundServerOutput::Drained() {
    Locked lock(*pulse_, loop_);
    if (drain_ == nullptr) {
        pa_operation *trigger = pulse_->streamTrigger(stream_, nullptr, nullptr);
        if (trigger != nullptr) pulse_->operationUnref(trigger);
        drain_ = pulse_->streamDrain(stream_, nullptr, nullptr);
        return false;
    }
    if (pulse_->operationGetState(drain_) == PA_OPERATION_RUNNING) return false;
    pulse_->operationUnref(drain_);
    drain_ = nullptr;
    return true;
}

} // namespace dbmplay
