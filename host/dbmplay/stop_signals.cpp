#include "host/dbmplay/stop_signals.h"

#include <ctime>
#include <pthread.h>

namespace dbmplay {

namespace {

// How long the watcher waits for a signal before it looks whether it should end: how soon a
// finished render is done with it.
constexpr long kWatchNanoseconds = 20'000'000;

// The number of a pending signal of set, taken, waiting up to wait; 0 when none came.
int TakePending(const sigset_t &set, const struct timespec &wait) {
    const int number = sigtimedwait(&set, nullptr, &wait);
    return number > 0 ? number : 0;
}

} // namespace

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

StopSignals::StopSignals(Watch watch) : set_(StopSignalSet()) {
    pthread_sigmask(SIG_BLOCK, &set_, &saved_);
    if (watch == Watch::Thread) watcher_ = std::thread([this] { WatchSignals(); });
}

StopSignals::~StopSignals() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (Taken() == 0) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

int StopSignals::Poll() {
    if (Taken() == 0 && !watcher_.joinable()) {
        const struct timespec now {};
        const int number = TakePending(set_, now);
        if (number != 0) signal_ = number;
    }
    return Taken();
}

void StopSignals::WatchSignals() {
    const struct timespec wait { 0, kWatchNanoseconds };
    while (!done_) {
        const int number = TakePending(set_, wait);
        if (number != 0) {
            signal_ = number;
            return;
        }
    }
}

} // namespace dbmplay
