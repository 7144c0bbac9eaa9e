// Audio output to the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) with libpulse's asynchronous API on a threaded main loop: 16-bit stereo at about
// 100 ms of latency, a software volume, writes that never wait, and a pause that learns from
// the server exactly how much was heard. Nothing here waits for the server longer than a
// short timeout, so that a server that stops answering (stopped, hung) cannot hold up the keys
// or the quitting. libpulse is loaded when the first output is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace dbmplay {

struct PulseFunctions;

class SoundServerOutput {
  public:
    // Connects to the sound server and opens a playback stream at rate Hz named after the
    // input. Returns null with error set to a sentence naming the cause when there is no
    // server to play to, or when giveUp (asked every few milliseconds while the server is
    // awaited) says to stop waiting.
    static std::unique_ptr<SoundServerOutput> Open(uint32_t rate, const std::string &streamName,
                                                   const std::function<bool()> &giveUp,
                                                   std::string &error);
    ~SoundServerOutput();
    SoundServerOutput(const SoundServerOutput &) = delete;
    SoundServerOutput &operator=(const SoundServerOutput &) = delete;

    // Hands the server as many of frames (interleaved stereo) as its buffer takes now, at the
    // current volume, without waiting; what a pause took back goes first. Returns the frames of
    // samples taken (0 when the buffer is full); -1 with error set when the connection failed.
    int64_t Offer(const int16_t *samples, size_t frames, std::string &error);
    // True while what a pause took back still waits to be sent again.
    bool Resending() const { return !resend_.empty(); }

    // Stops the sound at once: the stream is paused, the server says exactly how much of it
    // was heard, and drops the rest, which Resume sends again, first. The frames heard stay.
    void Pause();
    void Resume();
    // Stops the sound at once for good: the server drops what it holds, and so does a pause.
    // Returns the frames dropped from what was sent (those a pause held included).
    int64_t Discard();
    // The end of the stream: starts the sound even when the server holds less than it waits
    // for before it plays, and asks to hear when all has been played (again after a pause).
    // True once all that was sent has been heard; false while it plays (or on a pause).
    bool Drained();

    // Volume in percent, 0 to 100 (100: the samples unchanged).
    void SetVolume(int percent);
    int volume() const { return volume_; }

    // Frames sent so far (less what a pause or Discard took back), and the frames the listener
    // has heard, from the server's latest timing (interpolated; never more than were sent).
    int64_t written() const { return written_; }
    int64_t Heard();

  private:
    SoundServerOutput() = default;
    // Waits for op (which may be null) up to the reply timeout; releases it. False when the
    // server did not answer in time.
    bool Await(pa_operation *op);
    // True while the stream plays (the context and stream are ready). Under the loop's lock.
    bool Alive() const;
    std::string Failure() const;
    // Corks and flushes the stream; returns the frames of what was sent that were dropped.
    int64_t Halt();
    void Remember(const int16_t *samples, size_t frames);
    // Sends frames at the volume; false when the server refused.
    bool Send(const int16_t *samples, size_t frames);

    const PulseFunctions *pulse_ = nullptr; // libpulse, loaded when the first output opens
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    uint32_t rate_ = 44100;
    int volume_ = 100;
    bool corked_ = false;
    bool answering_ = true;         // false after the server let a request time out
    pa_operation *drain_ = nullptr; // the drain asked for, while it runs
    int64_t written_ = 0;
    std::vector<int16_t> scaled_;  // one write's frames at the volume
    std::vector<int16_t> history_; // ring of the last frames sent, unscaled
    size_t historyEnd_ = 0;        // next sample of the ring to write
    size_t historyFrames_ = 0;     // frames the ring holds, at most its size
    std::vector<int16_t> resend_;  // what a pause took back, sent again first on resume
};

} // namespace dbmplay
