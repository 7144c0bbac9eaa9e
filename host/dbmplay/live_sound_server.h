// Audio output to the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) with libpulse's asynchronous API on a threaded main loop: 16-bit stereo at about
// 100 ms of latency, a software volume, writes that never wait, and a stop that learns from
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
    // current volume, without waiting. Returns the frames taken (0 when the buffer is full);
    // -1 with error set when the connection failed.
    int64_t Offer(const int16_t *samples, size_t frames, std::string &error);

    // Stops the sound at once: the stream is paused, the server says exactly how much of what
    // was sent has been played, and drops the rest. Afterwards written() is the frames heard,
    // exactly (when the server answers in time; else the latest estimate), and what is sent
    // next follows them. Returns the frames dropped.
    int64_t Discard();
    // The end of the stream: starts the sound even when the server holds less than it waits
    // for before it plays, and asks to hear when all has been played (again after a Discard).
    // True once all that was sent has been heard; false while it plays.
    bool Drained();

    // Volume in percent, 0 to 100 (100: the samples unchanged).
    void SetVolume(int percent);
    int volume() const { return volume_; }

    // Frames sent so far (less what Discard took back), and the frames the listener has heard,
    // from the server's latest timing (interpolated; never more than were sent).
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
    // Sends frames at the volume; false when the server refused.
    bool Send(const int16_t *samples, size_t frames);

    const PulseFunctions *pulse_ = nullptr; // libpulse, loaded when the first output opens
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    uint32_t rate_ = 44100;
    int volume_ = 100;
    bool answering_ = true;         // false after the server let a request time out
    pa_operation *drain_ = nullptr; // the drain asked for, while it runs
    int64_t written_ = 0;
    std::vector<int16_t> scaled_; // one write's frames at the volume
};

} // namespace dbmplay
