// Audio output to the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) with libpulse's simple API: a blocking stream of 16-bit stereo at about 100 ms of
// latency, a software volume, and a pause that hands back what the server had not yet played.
// libpulse-simple is loaded when the first output is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_simple;

namespace dbmplay {

struct PulseFunctions;

class SoundServerOutput {
  public:
    // Connects to the sound server and opens a playback stream at rate Hz named after the
    // input. Returns null with error set to a sentence naming the cause when there is no
    // server to play to, or none can be reached because libpulse-simple is not installed.
    static std::unique_ptr<SoundServerOutput> Open(uint32_t rate, const std::string &streamName,
                                                   std::string &error);
    ~SoundServerOutput();
    SoundServerOutput(const SoundServerOutput &) = delete;
    SoundServerOutput &operator=(const SoundServerOutput &) = delete;

    // Sends interleaved stereo frames at the current volume, blocking while the server's
    // buffer is full. False with error set when the connection failed.
    bool Write(const int16_t *samples, size_t frames, std::string &error);
    // Stops the sound at once: the server drops what it holds, and those frames are sent
    // again, first, by Resume. The frames heard stay where they were.
    void Pause();
    bool Resume(std::string &error);
    // Stops the sound at once for good: the server drops what it holds, and so does a pause.
    // Returns the frames dropped from what was sent (those a pause held included).
    int64_t Discard();
    // Waits until everything sent has been played.
    void Drain();

    // Volume in percent, 0 to 100 (100: the samples unchanged).
    void SetVolume(int percent);
    int volume() const { return volume_; }

    // Frames sent so far (less what a pause took back), and the frames the listener has
    // heard: those sent less what the server still holds.
    int64_t written() const { return written_; }
    int64_t Heard();

  private:
    SoundServerOutput() = default;
    void Remember(const int16_t *samples, size_t frames);
    // Has the server drop what it holds and returns those frames, taken off the history.
    std::vector<int16_t> TakeBack();

    const PulseFunctions *pulse_ = nullptr; // libpulse's functions, loaded
    pa_simple *stream_ = nullptr;
    uint32_t rate_ = 44100;
    int volume_ = 100;
    int64_t written_ = 0;
    std::vector<int16_t> scaled_;  // one write's frames at the volume
    std::vector<int16_t> history_; // ring of the last frames sent, unscaled
    size_t historyEnd_ = 0;        // next sample of the ring to write
    size_t historyFrames_ = 0;     // frames the ring holds, at most its size
    std::vector<int16_t> resend_;  // what a pause took back, sent again on resume
};

} // namespace dbmplay
