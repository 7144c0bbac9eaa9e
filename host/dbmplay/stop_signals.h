// The signals that end dbmplay before its work is done: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT),
// kill (SIGTERM) and a closed terminal (SIGHUP). While a StopSignals lives they are blocked
// and taken as they come, never delivered: whatever was begun (a file half written, the
// terminal's modes, the sound server's buffer) is put right before the program ends with the
// status of the signal, 128 + its number. The render and the live player both stop through
// this one set.
#pragma once

#include <atomic>
#include <csignal>
#include <thread>

namespace dbmplay {

// The set of the signals that end dbmplay.
sigset_t StopSignalSet();

class StopSignals {
  public:
    // How the signals are taken.
    enum class Watch {
        Polled, // by Poll, between two steps of the work (the live player's loop)
        Thread, // by a watcher thread of its own, at once (renders, several files at a time)
    };

    // Blocks the signals in this thread and so in every thread it starts from now on (they
    // inherit the mask): create it before the worker threads and the sound server's thread.
    explicit StopSignals(Watch watch);
    // Stops the watcher. When no signal was taken the mask is put back as it was (a signal
    // pending then is delivered and ends the program); after one was taken they stay blocked,
    // so that a second Ctrl-C while the program tidies up cannot end it with another status.
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The number of the first signal taken; 0 while none has come. Any thread may ask.
    int Taken() const { return signal_.load(std::memory_order_relaxed); }
    // Polled: takes a pending signal, if any, without waiting. Thread: nothing to do. Returns
    // Taken().
    int Poll();
    // The exit status after the signal taken: 128 + its number (0 when none was).
    int Status() const { return Taken() != 0 ? 128 + Taken() : 0; }

  private:
    void WatchSignals();

    sigset_t set_{};
    sigset_t saved_{};
    std::atomic<bool> done_{false};
    std::atomic<int> signal_{0};
    std::thread watcher_; // only with Watch::Thread
};

} // namespace dbmplay
