// Loads under failing allocations, failing and short reads, and of every prefix of a file:
// each ends in a module or a code, closes the file exactly once and leaks nothing.
#include "tests/loader/load_helpers.h"

#include <set>

namespace loadertest {
namespace {

using namespace dbmtest;

// A module whose sample spans several 8192-byte blocks.
ModuleSpec LongSampleModule() {
    ModuleSpec desc = MakeSimpleModule();
    desc.name.reset();
    desc.samples[0].frames.assign(9000, 0);
    for (size_t i = 0; i < 9000; ++i)
        desc.samples[0].frames[i] = int32_t(i % 300) - 150;
    desc.samples.push_back({1, std::vector<int32_t>(8200, 3), std::nullopt});
    desc.instruments.push_back(desc.instruments[0]);
    desc.instruments[1].sampleNumber = 2;
    return desc;
}

struct Fixture {
    const char *name;
    Bytes bytes;
};

std::vector<Fixture> Fixtures() {
    return {{"simple", BuildModule(MakeSimpleModule())},
            {"rich", BuildModule(RichModule())},
            {"long sample", BuildModule(LongSampleModule())}};
}

void ExpectClosedOnce(const LoadOutcome &outcome, const char *what) {
    EXPECT_EQ(outcome.counts.opens, 1) << what;
    EXPECT_EQ(outcome.counts.closes, 1) << what;
    EXPECT_EQ(outcome.counts.badCloses, 0) << what;
    EXPECT_EQ(outcome.openHandles, 0) << what;
}

// File offsets at which a chunk header starts (and the end of the file).
std::set<int64_t> ChunkStarts(const Bytes &file) {
    std::set<int64_t> starts;
    size_t at = 8;
    while (at + 8 <= file.size()) {
        starts.insert(int64_t(at));
        const int32_t size = int32_t(uint32_t(file[at + 4]) << 24 | uint32_t(file[at + 5]) << 16 |
                                     uint32_t(file[at + 6]) << 8 | file[at + 7]);
        at += 8 + size_t(size < 0 ? 0 : size);
    }
    starts.insert(int64_t(file.size()));
    return starts;
}

TEST(LoadRobustness, EveryAllocationFailingInTurn) {
    for (const Fixture &fixture : Fixtures()) {
        int k = 1;
        for (;; ++k) {
            FailAllocationAt(k);
            LoadOutcome outcome = LoadBytes(fixture.bytes);
            const bool reached = AllocationFailed();
            ExpectClosedOnce(outcome, fixture.name);
            if (!reached) {
                ASSERT_TRUE(outcome.module) << fixture.name << ": " << outcome.code;
                break;
            }
            EXPECT_FALSE(outcome.module) << fixture.name << " allocation " << k;
            EXPECT_EQ(outcome.code, LoadNoMemory) << fixture.name << " allocation " << k;
            EXPECT_EQ(LiveAllocations(), 0) << fixture.name << " allocation " << k;
        }
        FailAllocationAt(0);
        EXPECT_GT(k, 10) << fixture.name;
    }
}

// Loads the fixture with read k failing (returning `failure`) and checks the outcome
// against the rules: 5 inside a chunk; at a chunk header, what the file cut there gives.
void ExpectReadFailureOutcome(const Fixture &fixture, int k, int32_t failure, int64_t position,
                              const std::set<int64_t> &chunkStarts) {
    LoadOutcome outcome = LoadBytes(fixture.bytes, [&](standin::HostStandIn &host) {
        host.faults.failReadAt = k;
        host.faults.failReadResult = failure;
    });
    ExpectClosedOnce(outcome, fixture.name);
    if (k > 1 && chunkStarts.count(position) != 0) {
        // A chunk header that cannot be read ends the chunks: the load goes as for the file
        // cut at that point.
        const Bytes prefix(fixture.bytes.begin(), fixture.bytes.begin() + position);
        LoadOutcome cut = LoadBytes(prefix);
        ASSERT_EQ(bool(outcome.module), bool(cut.module)) << fixture.name << " read " << k;
        if (cut.module) {
            ExpectSameModule(outcome.module.get(), cut.module.get());
        } else {
            EXPECT_EQ(outcome.code, cut.code) << fixture.name << " read " << k;
        }
    } else {
        EXPECT_FALSE(outcome.module) << fixture.name << " read " << k;
        EXPECT_EQ(outcome.code, LoadReadFailed) << fixture.name << " read " << k;
    }
}

TEST(LoadRobustness, EveryReadFailingInTurn) {
    for (const Fixture &fixture : Fixtures()) {
        standin::HostStandIn probe;
        probe.AddFile(kFileName, fixture.bytes);
        {
            standin::ScopedHost scope(probe);
            ModulePtr module(LoadModule(kFileName, nullptr, nullptr));
            ASSERT_TRUE(module) << fixture.name;
        }
        const std::vector<standin::ReadRecord> reads = probe.reads();
        const std::set<int64_t> chunkStarts = ChunkStarts(fixture.bytes);
        for (int32_t failure : {0, -1}) {
            for (size_t k = 1; k <= reads.size(); ++k) {
                FailAllocationAt(0);
                ExpectReadFailureOutcome(fixture, int(k), failure, reads[k - 1].position,
                                         chunkStarts);
                EXPECT_EQ(LiveAllocations(), 0) << fixture.name << " read " << k;
            }
        }
    }
}

TEST(LoadRobustness, ShortReadsAreCompleted) {
    for (const Fixture &fixture : Fixtures()) {
        LoadOutcome whole = LoadBytes(fixture.bytes);
        ASSERT_TRUE(whole.module) << fixture.name;
        const int reads = whole.counts.reads;
        for (int32_t delivered : {1, 3}) {
            for (int k = 1; k <= reads; ++k) {
                LoadOutcome outcome = LoadBytes(fixture.bytes, [&](standin::HostStandIn &host) {
                    host.faults.shortReadAt = k;
                    host.faults.shortReadBytes = delivered;
                });
                ExpectClosedOnce(outcome, fixture.name);
                ASSERT_TRUE(outcome.module) << fixture.name << " read " << k;
                ExpectSameModule(whole.module.get(), outcome.module.get());
            }
        }
        for (int32_t piece : {1, 7, 511, 8191}) {
            LoadOutcome outcome = LoadBytes(fixture.bytes, [&](standin::HostStandIn &host) {
                host.faults.maxReadLength = piece;
            });
            ASSERT_TRUE(outcome.module) << fixture.name << " pieces of " << piece;
            ExpectSameModule(whole.module.get(), outcome.module.get());
        }
    }
}

TEST(LoadRobustness, EveryPrefixLoadsOrFailsWithACode) {
    for (const Fixture &fixture : Fixtures()) {
        // Every length of the small files; lengths spread over the long sample's data.
        const size_t step = fixture.bytes.size() > 4000 ? 97 : 1;
        for (size_t length = 0; length <= fixture.bytes.size(); length += step) {
            const Bytes prefix(fixture.bytes.begin(), fixture.bytes.begin() + long(length));
            FailAllocationAt(0);
            {
                LoadOutcome outcome = LoadBytes(prefix);
                ExpectClosedOnce(outcome, fixture.name);
                if (outcome.module) {
                    ExpectModuleInvariants(outcome.module.get());
                } else {
                    EXPECT_GE(outcome.code, LoadNoMemory) << fixture.name << " " << length;
                    EXPECT_LE(outcome.code, LoadNoInfo) << fixture.name << " " << length;
                }
                // However the host splits its reads, a cut file goes the same way.
                LoadOutcome pieces = LoadBytes(
                    prefix, [](standin::HostStandIn &host) { host.faults.maxReadLength = 3; });
                ASSERT_EQ(bool(outcome.module), bool(pieces.module))
                    << fixture.name << " " << length;
                if (outcome.module) {
                    ExpectSameModule(outcome.module.get(), pieces.module.get());
                } else {
                    EXPECT_EQ(outcome.code, pieces.code) << fixture.name << " " << length;
                }
            }
            EXPECT_EQ(LiveAllocations(), 0) << fixture.name << " " << length;
        }
    }
}

TEST(LoadRobustness, AHandlerReadCutShortIsZeroFilled) {
    // 5000 frames take two blocks; the second one is cut short, so what the first block left
    // in the transfer buffer must not show through.
    ModuleSpec desc = MakeSimpleModule();
    desc.instruments[0].flags = 0;
    desc.samples[0].frames.assign(5000, 0x1111);
    Bytes file = BuildModule(desc); // SMPL is the last chunk
    file.resize(file.size() - 20);  // the last ten frames are cut off
    LoadOutcome outcome = LoadBytes(file);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Sample &sample = *outcome.module->samples[0];
    ASSERT_EQ(sample.frameCount, 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(sample.data[i], i < 4990 ? 0x1111 : 0) << i;

    // Cut right after the SMPL chunk header, the handler's first read delivers nothing.
    Bytes headerOnly = BuildModule(desc);
    headerOnly.resize(headerOnly.size() - (8 + 10000));
    EXPECT_EQ(FailureCode(headerOnly), LoadReadFailed);
}

} // namespace
} // namespace loadertest
