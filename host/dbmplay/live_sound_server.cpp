#include "host/dbmplay/live_sound_server.h"

#include "host/dbmplay/optional_libraries.h"

#include <algorithm>

namespace dbmplay {

namespace {

// The latency asked of the server: short enough that keys act at once and the view can
// follow the sound, long enough to ride out a busy machine.
constexpr pa_usec_t kLatencyMicroseconds = 100000;
// The frames kept for a pause to take back: more than the server ever holds.
constexpr size_t kHistorySeconds = 1;

// True for the errors of a connection that found no server to talk to (none runs, or none
// answers where it was looked for), as against a server that would not take the stream.
bool NoServer(int code) {
    return code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
           code == PA_ERR_CONNECTIONTERMINATED || code == PA_ERR_TIMEOUT;
}

} // namespace

std::unique_ptr<SoundServerOutput>
SoundServerOutput::Open(uint32_t rate, const std::string &streamName, std::string &error) {
    const PulseFunctions *pulse = Pulse(error);
    if (pulse == nullptr) {
        error = "cannot play: " + error + "; use --render to write song.wav beside each input, " +
                "or -o FILE";
        return nullptr;
    }
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = rate;
    sampleFormat.channels = 2;
    // The target length is the latency: the simple API asks the server to adjust the whole
    // latency to it. The rest is the server's choice.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength =
        static_cast<uint32_t>(pulse->usecToBytes(kLatencyMicroseconds, &sampleFormat));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int code = 0;
    pa_simple *stream =
        pulse->simpleNew(nullptr, "dbmplay", PA_STREAM_PLAYBACK, nullptr, streamName.c_str(),
                         &sampleFormat, nullptr, &attributes, &code);
    if (stream == nullptr) {
        const std::string cause =
            NoServer(code)
                ? std::string("no sound server to play to (PulseAudio or PipeWire: ") +
                      pulse->strerror(code) + ")"
                : std::string("the sound server refused the stream: ") + pulse->strerror(code);
        error = "cannot play: " + cause +
                "; use --render to write song.wav beside each input, or -o FILE";
        return nullptr;
    }
    std::unique_ptr<SoundServerOutput> output(new SoundServerOutput());
    output->pulse_ = pulse;
    output->stream_ = stream;
    output->rate_ = rate;
    output->history_.assign(size_t(rate) * kHistorySeconds * 2, 0);
    return output;
}

SoundServerOutput::~SoundServerOutput() {
    if (stream_ != nullptr) pulse_->simpleFree(stream_);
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

bool SoundServerOutput::Write(const int16_t *samples, size_t frames, std::string &error) {
    if (frames == 0) return true;
    const int16_t *data = samples;
    if (volume_ != 100) {
        scaled_.resize(frames * 2);
        for (size_t i = 0; i < frames * 2; ++i)
            scaled_[i] = static_cast<int16_t>(samples[i] * volume_ / 100);
        data = scaled_.data();
    }
    int code = 0;
    if (pulse_->simpleWrite(stream_, data, frames * 4, &code) < 0) {
        error = std::string("the sound server stopped playing: ") + pulse_->strerror(code);
        return false;
    }
    Remember(samples, frames);
    written_ += static_cast<int64_t>(frames);
    return true;
}

int64_t SoundServerOutput::Heard() {
    int code = 0;
    pa_usec_t latency = pulse_->simpleGetLatency(stream_, &code);
    if (latency == static_cast<pa_usec_t>(-1)) latency = 0;
    const int64_t held = static_cast<int64_t>(latency * rate_ / 1000000);
    return std::max<int64_t>(0, written_ - held);
}

std::vector<int16_t> SoundServerOutput::TakeBack() {
    const int64_t held = std::min<int64_t>(written_ - Heard(), int64_t(historyFrames_));
    int code = 0;
    pulse_->simpleFlush(stream_, &code);
    const size_t capacity = history_.size();
    std::vector<int16_t> back(size_t(held) * 2);
    historyEnd_ = (historyEnd_ + capacity - back.size()) % capacity;
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = history_[(historyEnd_ + i) % capacity];
    historyFrames_ -= size_t(held);
    written_ -= held;
    return back;
}

void SoundServerOutput::Pause() {
    std::vector<int16_t> back = TakeBack();
    resend_.insert(resend_.begin(), back.begin(), back.end());
}

int64_t SoundServerOutput::Discard() {
    const int64_t dropped = static_cast<int64_t>((TakeBack().size() + resend_.size()) / 2);
    resend_.clear();
    return dropped;
}

bool SoundServerOutput::Resume(std::string &error) {
    std::vector<int16_t> again;
    again.swap(resend_);
    return Write(again.data(), again.size() / 2, error);
}

void SoundServerOutput::Drain() {
    int code = 0;
    pulse_->simpleDrain(stream_, &code);
}

} // namespace dbmplay
