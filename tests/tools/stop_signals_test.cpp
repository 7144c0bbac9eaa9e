// The stop signals, taken in process: a signal sent to the process while a StopSignals lives
// is taken (never delivered, which would end the test program), polled or by the watcher.
#include "host/dbmplay/stop_signals.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using dbmplay::StopSignals;

// Waits up to ten seconds for the watcher to take the signal.
int TakenSoon(const StopSignals &stop) {
    for (int i = 0; i < 1000 && stop.Taken() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stop.Taken();
}

// Each case takes what it left pending and unblocks the set, so that the cases can run in
// one process.
class StopSignalTaking : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        const sigset_t set = dbmplay::StopSignalSet();
        const struct timespec now {};
        while (sigtimedwait(&set, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
};

TEST_P(StopSignalTaking, PolledTheFirstSignalIsTakenAndKept) {
    StopSignals stop(StopSignals::Watch::Polled);
    EXPECT_EQ(stop.Poll(), 0);
    EXPECT_EQ(stop.Status(), 0);
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    EXPECT_EQ(stop.Poll(), GetParam());
    // A second signal leaves the first as the cause; it stays pending, blocked.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(stop.Poll(), GetParam());
    EXPECT_EQ(stop.Status(), 128 + GetParam());
}

TEST_P(StopSignalTaking, TheWatcherTakesItFromAnotherThread) {
    StopSignals stop(StopSignals::Watch::Thread);
    EXPECT_EQ(stop.Taken(), 0);
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    EXPECT_EQ(TakenSoon(stop), GetParam());
    EXPECT_EQ(stop.Poll(), GetParam());
    EXPECT_EQ(stop.Status(), 128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTaking,
                         ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP));

TEST(StopSignals, WithoutASignalTheMaskIsPutBack) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGINT), 0);
    {
        StopSignals stop(StopSignals::Watch::Thread);
        sigset_t during;
        pthread_sigmask(SIG_BLOCK, nullptr, &during);
        EXPECT_EQ(sigismember(&during, SIGINT), 1);
        EXPECT_EQ(sigismember(&during, SIGHUP), 1);
    }
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), 0);
    EXPECT_EQ(sigismember(&after, SIGQUIT), 0);
}

} // namespace
