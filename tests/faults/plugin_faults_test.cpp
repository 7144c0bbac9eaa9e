// Fault sweeps through the plugin's exports: every allocation of a stream's life (open, play
// with instrument changes and echo switching, rewind, close) fails in turn, and every host
// read fails or comes up short in turn. Each run must end without crash, leak or open file,
// and the stream must do what its algorithms say for that failure: refuse to open, fall
// silent after the rewind, or play on without the node that could not be made.
#include "tests/faults/allocation_interposer.h"
#include "tests/faults/stream_run.h"

#include "nodes/echo.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using dbmtest::Bytes;
using dbmtest::CellSpec;
using dbmtest::NoteAt;
using faults::StreamPlan;
using faults::StreamRun;

// Four tracks, echo on tracks 0 and 2 from the start, three instruments with both envelope
// kinds, and rows at speed 1 and tempo 255 (432 frames each) that change instruments on every
// row and switch echoes on and off by every kind. Every chunk is read to its end, so nothing
// is skipped: a short read anywhere must be invisible.
Bytes EchoModule() {
    dbmtest::ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.samples.push_back({1, std::vector<int32_t>(30, 40), {}});
    desc.samples.push_back({4, std::vector<int32_t>(70, 1 << 28), {}});
    desc.instruments.push_back({"short", 2, 50, 22050, 0, 0, -40, 0});
    desc.instruments.push_back({"wide", 3, 64, 44100, 10, 50, 70, 2});
    dbmtest::PatternSpec p0;
    p0.rowCount = 12;
    p0.cells = {NoteAt(0, 0, 4, 0, 1, 15, 0x01, 15, 0xFF), NoteAt(1, 1, 4, 4, 2, 31, 0x00),
                NoteAt(2, 3, 5, 0, 3, 31, 0x20),           NoteAt(3, 0, 4, 7, 2, 31, 0x01),
                NoteAt(4, 1, 3, 2, 1, 31, 0x10),           NoteAt(5, 2, 4, 5, 3, 32, 0x20, 33, 200),
                NoteAt(6, 3, 4, 9, 1, 31, 0x11),           NoteAt(7, 3, 4, 1, 2, 31, 0x21),
                NoteAt(8, 2, 4, 3, 3, 31, 0x10, 34, 90),   NoteAt(9, 0, 4, 15, 0),
                NoteAt(10, 1, 5, 11, 1, 35, 40),           NoteAt(11, 2, 4, 6, 2, 31, 0x20)};
    dbmtest::PatternSpec p1;
    p1.rowCount = 8;
    for (uint8_t r = 0; r < 8; ++r)
        p1.cells.push_back(NoteAt(r, static_cast<uint8_t>(r % 4), 4, r,
                                  static_cast<uint8_t>(1 + r % 3), 31, r % 2 == 0 ? 0x00 : 0x01));
    desc.patterns = {p0, p1};
    desc.songs = {{"main", {0, 1, 0}, {}}};
    dbmtest::EnvelopeSpec volume;
    volume.instrument = 1;
    volume.flags = 0x03;
    volume.lastPoint = 2;
    volume.sustainA = 1;
    volume.points[0] = {0, 64};
    volume.points[1] = {4, 32};
    volume.points[2] = {8, 0};
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{{volume}, {}};
    dbmtest::EnvelopeSpec panning = volume;
    panning.instrument = 2;
    panning.points[1].value = -100;
    desc.panningEnvelopes = dbmtest::EnvelopeChunkSpec{{panning}, {}};
    desc.dspe = dbmtest::DspeSpec{{0, 1, 0, 1}, {}, 30, 100, 90, 200};
    return dbmtest::BuildModule(desc);
}

const StreamPlan kPlan{{1500, 4410, 3000}, {2000, 6000}};

// The echo's two blocks at the stream's 44100 Hz: the record and its delay line.
bool EchoAllocation(size_t size) {
    const size_t lineFrames = ((44100u >> 6) + (44100u >> 1) + 3) & ~size_t{4};
    return size == sizeof(Echo) || size == lineFrames * 2 * sizeof(int16_t);
}

class PluginFaults : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        loadError_ = new std::string(faults::LoadPlugin(DBM_PLUGIN_PATH, plugin_));
    }
    static void TearDownTestSuite() {
        delete loadError_;
        loadError_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(*loadError_, "") << DBM_PLUGIN_PATH; }

    // The allocation checks need this program's allocator; under valgrind, which replaces
    // every allocator of the process and checks for leaks itself, they are skipped.
    static bool Watching() { return faults::InterposerActive(); }

    static faults::Plugin plugin_;
    static std::string *loadError_;
};
faults::Plugin PluginFaults::plugin_;
std::string *PluginFaults::loadError_ = nullptr;

// What every run must end with, whatever failed.
void ExpectCleanEnd(const StreamRun &run, const std::string &what) {
    EXPECT_EQ(run.leaks, "") << what;
    EXPECT_EQ(run.foreignFrees, 0) << what;
    EXPECT_EQ(run.openHandles, 0) << what;
    EXPECT_EQ(run.badCloses, 0) << what;
}

void ExpectSameCalls(const std::vector<faults::CallRecord> &got,
                     const std::vector<faults::CallRecord> &want, size_t count,
                     const std::string &what) {
    ASSERT_GE(got.size(), count) << what;
    ASSERT_GE(want.size(), count) << what;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].framesDone, want[i].framesDone) << what << ", call " << i;
        EXPECT_EQ(got[i].endOfStream, want[i].endOfStream) << what << ", call " << i;
        EXPECT_EQ(got[i].hash, want[i].hash) << what << ", call " << i;
    }
}

void ExpectFullFrames(const std::vector<faults::CallRecord> &got,
                      const std::vector<faults::CallRecord> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].framesDone, want[i].framesDone) << what << ", call " << i;
}

void ExpectSilent(const StreamRun &run, const std::string &what) {
    EXPECT_FALSE(run.playerAfterRewind) << what;
    for (const faults::CallRecord &call : run.after) {
        EXPECT_EQ(call.framesDone, 0u) << what;
        EXPECT_EQ(call.endOfStream, 0) << what;
    }
}

// The first call of a phase whose allocations reach the k-th.
size_t CallReaching(const std::vector<faults::CallRecord> &calls, int64_t k) {
    size_t i = 0;
    while (i < calls.size() && calls[i].allocations < k)
        ++i;
    return i;
}

TEST_F(PluginFaults, ReferenceRunIsCompleteAndClean) {
    const StreamRun run = faults::RunStream(plugin_, EchoModule(), kPlan, 0);
    ASSERT_TRUE(run.opened);
    ASSERT_TRUE(run.playerAfterRewind);
    ExpectCleanEnd(run, "reference");
    if (!Watching()) GTEST_SKIP() << "allocations cannot be watched under this allocator";
    for (size_t i = 0; i < run.before.size(); ++i)
        EXPECT_EQ(run.before[i].framesDone, kPlan.before[i]);
    for (size_t i = 0; i < run.after.size(); ++i)
        EXPECT_EQ(run.after[i].framesDone, kPlan.after[i]);
    // The plan reaches instrument changes and echo switches in both halves.
    EXPECT_GT(run.before.back().allocations, run.allocationsAfterOpen);
    EXPECT_GT(run.after.back().allocations, run.allocationsAfterRewind);
}

TEST_F(PluginFaults, EveryAllocationFailsInTurn) {
    if (!Watching()) GTEST_SKIP() << "allocations cannot be watched under this allocator";
    const Bytes file = EchoModule();
    const StreamRun reference = faults::RunStream(plugin_, file, kPlan, 0);
    ASSERT_TRUE(reference.opened);
    const int64_t playEnd = reference.before.back().allocations;
    int64_t swept = 0;
    for (int64_t k = 1;; ++k) {
        const StreamRun run = faults::RunStream(plugin_, file, kPlan, k);
        const std::string what = "allocation " + std::to_string(k) + " of " +
                                 std::to_string(run.failedSize) + " bytes failed";
        ExpectCleanEnd(run, what);
        if (!run.failureHappened) {
            ExpectSameCalls(run.before, reference.before, reference.before.size(), what);
            ExpectSameCalls(run.after, reference.after, reference.after.size(), what);
            break;
        }
        ++swept;
        const bool echo = EchoAllocation(run.failedSize);
        if (k <= reference.allocationsAfterOpen) {
            // Open: refused, unless only an echo was missing.
            if (run.opened) {
                EXPECT_TRUE(echo) << what << ": the stream opened anyway";
                ExpectFullFrames(run.before, reference.before, what);
            }
        } else if (k <= playEnd) {
            // Play: the stream plays on; everything before the failing call is unchanged.
            ASSERT_TRUE(run.opened) << what;
            ExpectSameCalls(run.before, reference.before, CallReaching(reference.before, k), what);
            ExpectFullFrames(run.before, reference.before, what);
            ExpectFullFrames(run.after, reference.after, what);
        } else if (k <= reference.allocationsAfterRewind) {
            // Rewind: silent, unless only an echo was missing.
            ASSERT_TRUE(run.opened) << what;
            ExpectSameCalls(run.before, reference.before, reference.before.size(), what);
            if (echo && run.playerAfterRewind)
                ExpectFullFrames(run.after, reference.after, what);
            else
                ExpectSilent(run, what);
        } else {
            ASSERT_TRUE(run.opened) << what;
            ExpectSameCalls(run.before, reference.before, reference.before.size(), what);
            ExpectSameCalls(run.after, reference.after, CallReaching(reference.after, k), what);
            ExpectFullFrames(run.after, reference.after, what);
        }
        if (HasFailure()) break; // one broken run tells enough
    }
    EXPECT_EQ(swept, reference.allocations);
    std::printf("[ sweep ] %lld allocations failed in turn\n", static_cast<long long>(swept));
}

// Every read fails in turn, with each of the two failing results a host may give.
TEST_F(PluginFaults, EveryReadFailsInTurn) {
    const Bytes file = EchoModule();
    const StreamRun reference = faults::RunStream(plugin_, file, kPlan, 0);
    ASSERT_TRUE(reference.opened);
    int swept = 0;
    for (int32_t result : {-1, 0}) {
        for (int k = 1; k <= reference.reads; ++k, ++swept) {
            const StreamRun run =
                faults::RunStream(plugin_, file, kPlan, 0, [&](standin::HostStandIn &host) {
                    host.faults.failReadAt = k;
                    host.faults.failReadResult = result;
                });
            const std::string what =
                "read " + std::to_string(k) + " failed with " + std::to_string(result);
            ExpectCleanEnd(run, what);
            if (k <= reference.readsAfterOpen) {
                // A failed chunk header read ends the chunks; the end checks may still pass.
                if (run.opened) ExpectFullFrames(run.before, reference.before, what);
            } else {
                ASSERT_TRUE(run.opened) << what;
                ExpectSameCalls(run.before, reference.before, reference.before.size(), what);
                if (run.playerAfterRewind)
                    ExpectFullFrames(run.after, reference.after, what);
                else
                    ExpectSilent(run, what);
            }
            if (HasFailure()) return;
        }
    }
    std::printf("[ sweep ] %d failing reads\n", swept);
}

// A read that comes up short is read again, so the stream is exactly the same.
TEST_F(PluginFaults, EveryReadComesUpShortInTurn) {
    const Bytes file = EchoModule();
    const StreamRun reference = faults::RunStream(plugin_, file, kPlan, 0);
    ASSERT_TRUE(reference.opened);
    int swept = 0;
    for (int32_t bytes : {1, 3}) {
        for (int k = 1; k <= reference.reads; ++k, ++swept) {
            const StreamRun run =
                faults::RunStream(plugin_, file, kPlan, 0, [&](standin::HostStandIn &host) {
                    host.faults.shortReadAt = k;
                    host.faults.shortReadBytes = bytes;
                });
            const std::string what =
                "read " + std::to_string(k) + " delivered " + std::to_string(bytes) + " bytes";
            ExpectCleanEnd(run, what);
            ASSERT_TRUE(run.opened) << what;
            ASSERT_TRUE(run.playerAfterRewind) << what;
            ExpectSameCalls(run.before, reference.before, reference.before.size(), what);
            ExpectSameCalls(run.after, reference.after, reference.after.size(), what);
            if (HasFailure()) return;
        }
    }
    std::printf("[ sweep ] %d short reads\n", swept);
}

// The probe's open, the load's open and the rewind's open fail in turn.
TEST_F(PluginFaults, EveryOpenFailsInTurn) {
    const Bytes file = EchoModule();
    for (int k = 1; k <= 3; ++k) {
        const StreamRun run =
            faults::RunStream(plugin_, file, kPlan, 0,
                              [&](standin::HostStandIn &host) { host.faults.failOpenAt = k; });
        const std::string what = "open " + std::to_string(k) + " failed";
        ExpectCleanEnd(run, what);
        if (k < 3) {
            EXPECT_FALSE(run.opened) << what;
        } else {
            ASSERT_TRUE(run.opened) << what;
            ExpectSilent(run, what);
        }
    }
}

} // namespace
