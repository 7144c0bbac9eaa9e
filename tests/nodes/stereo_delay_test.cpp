// StereoDelay: the delay table, panning to delays, block pulls and the history across blocks.
#include "nodes/stereo_delay.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Checks the stereo delay node, which turns a panning value into a delay of whole frames on one
// output side, looked up in a table built for the mixing rate. Table builds that lookup and Rig
// puts the node behind a fake source whose signal, pulls and resets the tests can inspect. A test
// sets panning through tags, reads interleaved stereo and compares it with Expected, a direct
// model that works from absolute frame numbers and so knows nothing of blocks or history. The
// table starts at -1, so an entry left unwritten cannot pass for a delay of 0.
std::vector<int16_t> Table(uint32_t mixFrequency) {
    std::vector<int16_t> table(DelayTableEntries, int16_t{-1});
    BuildDelayTable(table.data(), mixFrequency);
    return table;
}

TEST(DelayTable, GrowsWithTheSquareOfThePanningUpTo333Microseconds) {
    // First magnitude giving 1, 2, ... frames at 44100 Hz.
    const int firstAt44100[] = {35, 49, 60, 69, 77, 84, 91, 97, 103, 109, 114, 119, 124, 128};
    std::vector<int16_t> table = Table(44100);
    for (int m = 1; m <= 128; m++) {
        // The expected delay is the number of thresholds reached: magnitude 60 passes 35, 49 and
        // 60, giving 3 frames. Magnitude m is stored at index m - 1, so magnitude 0 has no entry.
        int expected = 0;
        for (int first : firstAt44100)
            expected += m >= first;
        EXPECT_EQ(table[m - 1], expected) << m;
    }
    struct Case {
        uint32_t mixFrequency;
        int magnitude, frames;
    };
    // Neighbouring magnitudes pin the exact step to one frame: 33 and 34 at 48000 Hz, 90 and 91 at
    // 8000 Hz.
    const Case cases[] = {
        {48000, 128, 15}, {48000, 34, 1},    {48000, 33, 0}, {8000, 128, 2},  {8000, 91, 1},
        {8000, 90, 0},    {192000, 128, 63}, {192000, 1, 0}, {192000, 17, 1}, {22050, 128, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Table(c.mixFrequency)[c.magnitude - 1], c.frames)
            << c.mixFrequency << " " << c.magnitude;
    }
}

struct Rig {
    // Declared before the list, so it is built before the node receives its pointer and destroyed
    // only after the list.
    std::vector<int16_t> table;
    FakeState source;
    OwnedList list;
    AudioNode *delay;
    explicit Rig(uint32_t mixFrequency = 44100) : table(Table(mixFrequency)) {
        // Samples start at 1, so a real frame is never mistaken for the silence before a delayed
        // side begins.
        source.signal = [](int64_t i) { return int16_t(1 + i % 20000); };
        list.Add(NewFakeNode(&source));
        delay = list.Add(NewStereoDelay(table.data()));
    }
    // Gives the tests the node's own fields; the cast relies on the AudioNode lying at the start
    // of StereoDelay.
    StereoDelay *operator->() const { return reinterpret_cast<StereoDelay *>(delay); }
    // Sends all the values in one Set call, so their order within a single tag list can be tested.
    void SetPanning(std::initializer_list<int32_t> values) {
        std::vector<TagItem> tags;
        for (int32_t v : values)
            tags.push_back({Panning, v});
        tags.push_back({TagEnd, 0});
        delay->Set(delay, tags.data());
    }
    std::vector<int16_t> Read(int32_t frames, int32_t *result = nullptr) {
        return Pull(delay, frames, 2, result);
    }
};

// The output of a fresh or reset node whose input frame k is input(k).
std::vector<int16_t> Expected(const std::function<int16_t(int64_t)> &input, int64_t from,
                              int32_t frames, int32_t left, int32_t right) {
    std::vector<int16_t> out;
    for (int64_t k = from; k < from + frames; k++) {
        // With left 14 and right 0, frame 13 is {0, input(13)} and frame 14 is {input(0),
        // input(14)}.
        out.push_back(k >= left ? input(k - left) : int16_t{0});
        out.push_back(k >= right ? input(k - right) : int16_t{0});
    }
    return out;
}

TEST(StereoDelay, DelaysTheFarSideByTheTableEntry) {
    struct Case {
        uint32_t mixFrequency;
        int32_t panning, left, right;
    };
    // Positive panning delays the left side, negative the right. INT32_MIN matters because its
    // magnitude does not fit in an int32_t.
    const Case cases[] = {
        {44100, 0, 0, 0},          {44100, 128, 14, 0},       {44100, -128, 0, 14},
        {44100, 34, 0, 0},         {44100, 35, 1, 0},         {44100, -35, 0, 1},
        {44100, 69, 4, 0},         {48000, 128, 15, 0},       {8000, -128, 0, 2},
        {192000, 128, 63, 0},      {192000, -100, 0, 38},     {44100, 300, 14, 0},
        {44100, -1000, 0, 14},     {44100, INT32_MIN, 0, 14}, // clamped
        {44100, INT32_MAX, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mixFrequency << " Hz, panning " << c.panning);
        Rig rig(c.mixFrequency);
        rig.SetPanning({c.panning});
        EXPECT_EQ(rig->delayLeft, c.left);
        EXPECT_EQ(rig->delayRight, c.right);
        // 200 frames outlast the longest delay here, 63, so both the silent start and the delayed
        // signal are compared.
        EXPECT_EQ(rig.Read(200), Expected(rig.source.signal, 0, 200, c.left, c.right));
    }
}

TEST(StereoDelay, OnlyTheLastPanningOfAListCounts) {
    Rig rig;
    // Magnitude 60 gives 3 frames on the right; the left must not keep the 8 frames that 100 would
    // give.
    rig.SetPanning({100, -60});
    EXPECT_EQ(rig->delayLeft, 0);
    EXPECT_EQ(rig->delayRight, 3);
    rig.SetPanning({-128, 0});
    EXPECT_EQ(rig->delayLeft, 0);
    EXPECT_EQ(rig->delayRight, 0);
    // Tags other than Panning must leave the 14 frames set just before untouched.
    TagItem others[] = {{PitchStep, 1}, {Position, 5}, {EchoMix, 9}, {TagEnd, 0}};
    rig.SetPanning({128});
    rig.delay->Set(rig.delay, others);
    EXPECT_EQ(rig->delayLeft, 14);
}

TEST(StereoDelay, PullsBlocksOfAtMost1024AndKeepsTheHistoryAcrossThem) {
    // Pulls of 5 frames are shorter than the 14-frame delay, so the history must span several
    // earlier pulls. Empty reads in between must not disturb it.
    const std::vector<std::vector<int32_t>> patterns = {
        {3000},
        {1024, 10},
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 100},
        {1, 63, 64, 65, 1000, 2000, 1},
        {0, 13, 0, 14, 15}};
    for (int32_t panning : {128, -97, 0}) {
        for (const std::vector<int32_t> &pattern : patterns) {
            Rig rig;
            rig.SetPanning({panning});
            std::vector<int16_t> joined;
            std::vector<int32_t> expectedPulls;
            int32_t total = 0;
            for (int32_t n : pattern) {
                std::vector<int16_t> part = rig.Read(n);
                joined.insert(joined.end(), part.begin(), part.end());
                total += n;
                // A read of 3000 frames is expected as pulls of 1024, 1024 and 952; a read of 0
                // adds none.
                for (int32_t rest = n; rest > 0; rest -= 1024) {
                    expectedPulls.push_back(rest < 1024 ? rest : 1024);
                }
            }
            EXPECT_EQ(rig.source.pulls, expectedPulls);
            EXPECT_EQ(joined,
                      Expected(rig.source.signal, 0, total, rig->delayLeft, rig->delayRight))
                << panning << " " << pattern.size();
        }
    }
}

TEST(StereoDelay, ResultIsTheLastPullsAndOneForNoFrames) {
    Rig rig;
    int32_t result = -1;
    rig.Read(0, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(rig.source.pulls.empty());
    // The source now reports 0, yet the empty read further down must give 1 again, since it pulls
    // nothing and no earlier result may linger.
    rig.source.result = 0;
    rig.Read(5, &result);
    EXPECT_EQ(result, 0);
    rig.Read(0, &result);
    EXPECT_EQ(result, 1);
}

TEST(StereoDelay, ResetPassesUpstreamClearsTheHistoryAndKeepsTheDelay) {
    Rig rig;
    rig.SetPanning({-128});
    rig.Read(500);
    rig.delay->Reset(rig.delay);
    EXPECT_EQ(rig.source.resets, 1);
    EXPECT_EQ(rig->delayRight, 14);
    std::vector<int16_t> out = rig.Read(30);
    // The fake source counts on through a reset, so the first frame after it is number 500. The
    // right side must still open with 14 silent frames instead of the tail of the earlier read.
    auto shifted = [&rig](int64_t k) { return rig.source.signal(500 + k); };
    EXPECT_EQ(out, Expected(shifted, 0, 30, 0, 14));
}

TEST(StereoDelay, AsFirstNodeDoesNotPassTheResetOn) {
    std::vector<int16_t> table = Table(44100);
    OwnedList list;
    AudioNode *delay = list.Add(NewStereoDelay(table.data()));
    // A planted non-zero sample shows that Reset clears the buffer even with no predecessor to
    // pass the reset to.
    reinterpret_cast<StereoDelay *>(delay)->monoBuffer[3] = 77;
    delay->Reset(delay);
    EXPECT_EQ(reinterpret_cast<StereoDelay *>(delay)->monoBuffer[3], 0);
    EXPECT_EQ(delay->kind, NodeStereoDelay);
    int32_t value = 4;
    // Panning cannot be read back: Get returns 0 and leaves the caller's value alone.
    EXPECT_EQ(delay->Get(delay, Panning, &value), 0);
    EXPECT_EQ(value, 4);
}

} // namespace
