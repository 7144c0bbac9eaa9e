#include "host/dbmplay/live_sound_server.h"

#include <algorithm>
#include <chrono>
#include <pulse/pulseaudio.h>
#include <thread>

namespace dbmplay {

namespace {

using Clock = std::chrono::steady_clock;

// The latency asked of the server: short enough that keys act at once and the view can
// follow the sound, long enough to ride out a busy machine.
constexpr pa_usec_t kLatencyMicroseconds = 100000;
// The frames kept for a pause to take back: more than the server ever holds.
constexpr size_t kHistorySeconds = 1;
// How long a request to a running stream (pause, flush, timing) may take before the server is
// taken not to answer: short, so that the keys and quitting never wait for it.
constexpr auto kReplyTimeout = std::chrono::milliseconds(150);
constexpr int kImpatience = 15; // the timeout is divided by it after one was missed
// How long connecting may take, and how often giveUp is asked meanwhile.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kConnectStep = std::chrono::milliseconds(5);

// True for the errors of a connection that found no server to talk to (none runs, or none
// answers where it was looked for), as against a server that would not take the stream.
bool NoServer(int code) {
    return code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
           code == PA_ERR_CONNECTIONTERMINATED || code == PA_ERR_TIMEOUT;
}

// The sentence for a stream that could not be opened, with code the server's error.
std::string OpenError(int code) {
    const std::string cause =
        NoServer(code) ? std::string("no sound server to play to (PulseAudio or PipeWire: ") +
                             pa_strerror(code) + ")"
                       : std::string("the sound server refused the stream: ") + pa_strerror(code);
    return "cannot play: " + cause +
           "; use --render to write song.wav beside each input, or -o FILE";
}

// Holds the main loop's lock while it lives.
class Locked {
  public:
    explicit Locked(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

  private:
    pa_threaded_mainloop *loop_;
};

} // namespace

std::unique_ptr<SoundServerOutput> SoundServerOutput::Open(uint32_t rate,
                                                           const std::string &streamName,
                                                           const std::function<bool()> &giveUp,
                                                           std::string &error) {
    std::unique_ptr<SoundServerOutput> output(new SoundServerOutput());
    output->rate_ = rate;
    output->loop_ = pa_threaded_mainloop_new();
    if (output->loop_ == nullptr || pa_threaded_mainloop_start(output->loop_) < 0) {
        error = OpenError(PA_ERR_INTERNAL);
        return nullptr;
    }
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = rate;
    format.channels = 2;
    {
        Locked lock(output->loop_);
        output->context_ = pa_context_new(pa_threaded_mainloop_get_api(output->loop_), "dbmplay");
        if (output->context_ == nullptr ||
            pa_context_connect(output->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            error = OpenError(output->context_ != nullptr ? pa_context_errno(output->context_)
                                                          : PA_ERR_INTERNAL);
            return nullptr;
        }
    }
    // The context, then the stream: each is awaited, asking giveUp between two looks.
    const Clock::time_point end = Clock::now() + kConnectTimeout;
    bool streamAsked = false;
    for (;;) {
        {
            Locked lock(output->loop_);
            const pa_context_state_t context = pa_context_get_state(output->context_);
            if (!PA_CONTEXT_IS_GOOD(context)) {
                error = OpenError(pa_context_errno(output->context_));
                return nullptr;
            }
            if (context == PA_CONTEXT_READY && !streamAsked) {
                streamAsked = true;
                output->stream_ =
                    pa_stream_new(output->context_, streamName.c_str(), &format, nullptr);
                // The target length is the latency: the server adjusts the whole latency to
                // it. The rest is the server's choice.
                pa_buffer_attr attributes{};
                attributes.maxlength = static_cast<uint32_t>(-1);
                attributes.tlength =
                    static_cast<uint32_t>(pa_usec_to_bytes(kLatencyMicroseconds, &format));
                attributes.prebuf = static_cast<uint32_t>(-1);
                attributes.minreq = static_cast<uint32_t>(-1);
                attributes.fragsize = static_cast<uint32_t>(-1);
                const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                                  PA_STREAM_ADJUST_LATENCY |
                                                                  PA_STREAM_AUTO_TIMING_UPDATE);
                if (output->stream_ == nullptr ||
                    pa_stream_connect_playback(output->stream_, nullptr, &attributes, flags,
                                               nullptr, nullptr) < 0) {
                    error = OpenError(pa_context_errno(output->context_));
                    return nullptr;
                }
            }
            if (streamAsked) {
                const pa_stream_state_t stream = pa_stream_get_state(output->stream_);
                if (stream == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(stream)) {
                    const int code = pa_context_errno(output->context_);
                    error = OpenError(NoServer(code) ? code : code != 0 ? code : PA_ERR_UNKNOWN);
                    return nullptr;
                }
            }
        }
        if (giveUp && giveUp()) {
            error = "cannot play: stopped while the sound server was awaited";
            return nullptr;
        }
        if (Clock::now() > end) {
            error = OpenError(PA_ERR_TIMEOUT);
            return nullptr;
        }
        std::this_thread::sleep_for(kConnectStep);
    }
    output->history_.assign(size_t(rate) * kHistorySeconds * 2, 0);
    return output;
}

SoundServerOutput::~SoundServerOutput() {
    if (loop_ == nullptr) return;
    {
        // Disconnecting asks nothing of the server: it ends at once whatever the server does,
        // and the server drops what it still held of the stream.
        Locked lock(loop_);
        if (drain_ != nullptr) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
        }
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool SoundServerOutput::Await(pa_operation *op) {
    if (op == nullptr) return false;
    // Once the server has let a request time out, the next are given little time, so that a
    // pause or a quit after it still acts at once; an answer in time restores the patience.
    const Clock::time_point end =
        Clock::now() + (answering_ ? kReplyTimeout : kReplyTimeout / kImpatience);
    for (;;) {
        {
            Locked lock(loop_);
            const pa_operation_state_t state = pa_operation_get_state(op);
            if (state != PA_OPERATION_RUNNING || Clock::now() > end) {
                answering_ = state != PA_OPERATION_RUNNING;
                if (state == PA_OPERATION_RUNNING) pa_operation_cancel(op);
                pa_operation_unref(op);
                return state == PA_OPERATION_DONE;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SoundServerOutput::Alive() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

std::string SoundServerOutput::Failure() const {
    const int code = pa_context_errno(context_);
    return std::string("the sound server stopped playing: ") +
           pa_strerror(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
}

void SoundServerOutput::SetVolume(int percent) {
    volume_ = std::clamp(percent, 0, 100);
}

void SoundServerOutput::Remember(const int16_t *samples, size_t frames) {
    const size_t capacity = history_.size();
    for (size_t i = 0; i < frames * 2; ++i) {
        history_[historyEnd_] = samples[i];
        historyEnd_ = (historyEnd_ + 1) % capacity;
    }
    historyFrames_ = std::min(capacity / 2, historyFrames_ + frames);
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
    if (pa_stream_write(stream_, data, frames * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
    Remember(samples, frames);
    written_ += static_cast<int64_t>(frames);
    return true;
}

int64_t SoundServerOutput::Offer(const int16_t *samples, size_t frames, std::string &error) {
    Locked lock(loop_);
    if (!Alive()) {
        error = Failure();
        return -1;
    }
    size_t room = pa_stream_writable_size(stream_) / 4;
    if (room == static_cast<size_t>(-1) / 4) room = 0;
    if (!resend_.empty()) {
        const size_t again = std::min(room, resend_.size() / 2);
        if (!Send(resend_.data(), again)) {
            error = Failure();
            return -1;
        }
        resend_.erase(resend_.begin(), resend_.begin() + static_cast<std::ptrdiff_t>(again * 2));
        room -= again;
        if (!resend_.empty()) return 0;
    }
    const size_t taken = std::min(room, frames);
    if (!Send(samples, taken)) {
        error = Failure();
        return -1;
    }
    return static_cast<int64_t>(taken);
}

int64_t SoundServerOutput::Heard() {
    Locked lock(loop_);
    pa_usec_t time = 0;
    if (pa_stream_get_time(stream_, &time) < 0) return 0;
    const auto heard = static_cast<int64_t>(time * rate_ / 1000000);
    return std::clamp<int64_t>(heard, 0, written_);
}

int64_t SoundServerOutput::Halt() {
    pa_operation *op = nullptr;
    {
        Locked lock(loop_);
        if (drain_ != nullptr) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        op = pa_stream_cork(stream_, 1, nullptr, nullptr);
    }
    corked_ = true;
    // Paused, the stream's read position no longer moves: once the server has told it, it
    // says exactly how much of what was sent has been played.
    Await(op);
    {
        Locked lock(loop_);
        op = pa_stream_update_timing_info(stream_, nullptr, nullptr);
    }
    const bool timed = Await(op);
    int64_t heard = -1;
    {
        Locked lock(loop_);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
        if (timed && timing != nullptr && timing->read_index_corrupt == 0) {
            heard = std::clamp<int64_t>(timing->read_index / 4, 0, written_);
        }
        op = pa_stream_flush(stream_, nullptr, nullptr);
    }
    Await(op);
    if (heard < 0) heard = Heard(); // the server does not say: the latest estimate
    const int64_t dropped = written_ - heard;
    written_ = heard;
    return dropped;
}

void SoundServerOutput::Pause() {
    const int64_t dropped = std::min<int64_t>(Halt(), int64_t(historyFrames_));
    const size_t capacity = history_.size();
    std::vector<int16_t> back(size_t(dropped) * 2);
    historyEnd_ = (historyEnd_ + capacity - back.size()) % capacity;
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = history_[(historyEnd_ + i) % capacity];
    historyFrames_ -= size_t(dropped);
    resend_.insert(resend_.begin(), back.begin(), back.end());
}

void SoundServerOutput::Resume() {
    if (!corked_) return;
    pa_operation *op = nullptr;
    {
        Locked lock(loop_);
        op = pa_stream_cork(stream_, 0, nullptr, nullptr);
    }
    corked_ = false;
    Await(op);
}

int64_t SoundServerOutput::Discard() {
    const int64_t dropped = Halt() + static_cast<int64_t>(resend_.size() / 2);
    historyFrames_ = 0;
    resend_.clear();
    Resume();
    return dropped;
}

bool SoundServerOutput::Drained() {
    Locked lock(loop_);
    if (corked_ || !resend_.empty()) return false;
    if (drain_ == nullptr) {
        pa_operation *trigger = pa_stream_trigger(stream_, nullptr, nullptr);
        if (trigger != nullptr) pa_operation_unref(trigger);
        drain_ = pa_stream_drain(stream_, nullptr, nullptr);
        return false;
    }
    if (pa_operation_get_state(drain_) == PA_OPERATION_RUNNING) return false;
    pa_operation_unref(drain_);
    drain_ = nullptr;
    return true;
}

} // namespace dbmplay
