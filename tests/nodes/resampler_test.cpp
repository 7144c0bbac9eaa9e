// Resampler: pull sizes and refill points, interpolation and its rounding, step limits, resets.
#include "nodes/resampler.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

namespace {

// A fake source followed by a resampler, as in a VoiceChain.
struct Rig {
    // The fake node keeps a pointer to this state. Members are destroyed in reverse order, so
    // declared first, the state outlives the list.
    FakeState source;
    OwnedList list;
    AudioNode *resampler;
    explicit Rig(std::function<int16_t(int64_t)> signal) {
        source.signal = std::move(signal);
        // The order matters: the resampler pulls from the node ahead of it in the list.
        list.Add(NewFakeNode(&source));
        resampler = list.Add(NewResampler());
    }
    // The cast relies on the AudioNode lying at the very start of Resampler.
    Resampler *operator->() const { return reinterpret_cast<Resampler *>(resampler); }
    void SetStep(int32_t step) {
        TagItem tags[] = {{PitchStep, step}, {TagEnd, 0}};
        resampler->Set(resampler, tags);
    }
    std::vector<int16_t> Read(int32_t frames, int32_t *result = nullptr) {
        return Pull(resampler, frames, 1, result);
    }
};

// Up to frame 29999 the value equals the frame index, so an output sample names the source frame
// it came from. The modulo keeps longer runs within 16 bits.
int16_t Ramp(int64_t i) {
    return int16_t(i % 30000);
}

TEST(Resampler, StartsAtUnitStepAwaitingALoad) {
    Rig rig(Ramp);
    EXPECT_EQ(rig->node.kind, NodeResampler);
    EXPECT_EQ(rig->step, 65536u);
    EXPECT_EQ(rig->restart, 1);
    EXPECT_EQ(rig->position, 0u);
    EXPECT_TRUE(rig.source.pulls.empty());
}

// The first load asks for 1016 frames, each refill for 1008, and a refill waits until an output
// frame needs it. The sum of the reads shows this: 1008 + 1 + 1007 frames end at position 2015,
// one short of the second refill.
TEST(Resampler, UnitStepReproducesTheSourceWithItsPullPattern) {
    Rig rig(Ramp);
    std::vector<int16_t> out = rig.Read(1008);
    EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016}));
    std::vector<int16_t> more = rig.Read(1); // output frame 1008 reaches position 1008.0
    EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016, 1008}));
    out.insert(out.end(), more.begin(), more.end());
    more = rig.Read(1007);
    EXPECT_EQ(rig.source.pulls.size(), 2u);
    out.insert(out.end(), more.begin(), more.end());
    // These frames cover positions 2016 to 5015 and so cross 2016, 3024 and 4032, which adds three
    // pulls to the two before.
    more = rig.Read(3000);
    EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016, 1008, 1008, 1008, 1008}));
    out.insert(out.end(), more.begin(), more.end());
    for (size_t k = 0; k < out.size(); k++)
        ASSERT_EQ(out[k], Ramp(int64_t(k))) << k;
    // After a refill the carry area holds the 8 frames before the window.
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(rig->buffer[k], Ramp(4 * 1008 - 8 + k));
}

// Rounding goes down, not towards zero: halfway from 0 to -101 is -50.5 and gives -51, while
// halfway to 101 gives 50. The full-scale cases multiply 65535 by 65535, which overflows a signed
// 32-bit product.
TEST(Resampler, InterpolatesWithTheFloorOfTheFraction) {
    struct Case {
        int16_t s0, s1;
        int32_t step;   // the second output frame lies at position step
        int16_t second; // s0 + floor((s1 - s0) * frac / 65536)
    };
    const Case cases[] = {
        {0, 100, 32768, 50},
        {0, -101, 32768, -51},
        {0, 101, 32768, 50},
        {-32768, 32767, 65535, 32766}, // the product exceeds 32 bits
        {32767, -32768, 65535, -32768},
        {-32768, 32767, 1, -32768},
        {10, 10, 40000, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s0 << " " << c.s1 << " " << c.step);
        // Every frame after the first holds s1. With steps below 65536 the second output falls
        // between frames 0 and 1, so its fraction is the step itself.
        Rig rig([&c](int64_t i) { return i == 0 ? c.s0 : c.s1; });
        rig.SetStep(c.step);
        std::vector<int16_t> out = rig.Read(2);
        EXPECT_EQ(out[0], c.s0);
        EXPECT_EQ(out[1], c.second);
    }
}

TEST(Resampler, StepsMoveThroughTheSource) {
    struct Case {
        int32_t step;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {32768, {0, 50, 100, 150, 200, 250}},    // an octave lower
        {131072, {0, 200, 400, 600, 800, 1000}}, // an octave higher
        {98304, {0, 150, 300, 450, 600, 750}},
        {0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The signal outgrows 16 bits after frame 327, but the fastest case here compares outputs
        // no further than frame 10.
        Rig rig([](int64_t i) { return int16_t(100 * i); });
        rig.SetStep(c.step);
        EXPECT_EQ(rig.Read(6), c.expected) << c.step;
    }
}

TEST(Resampler, ANewStepAppliesFromTheNextOutputFrame) {
    Rig rig([](int64_t i) { return int16_t(100 * i); });
    EXPECT_EQ(rig.Read(2), (std::vector<int16_t>{0, 100}));
    // The position has already moved on to 2.0 with the old step, so the next output is still
    // frame 2 (200). The half step shows from the frame after it, at 2.5.
    rig.SetStep(32768);
    EXPECT_EQ(rig.Read(3), (std::vector<int16_t>{200, 250, 300}));
}

TEST(Resampler, RefillsAtTheFrameThatFirstReachesTheRefillPoint) {
    // Output frame k is read at position k * step; the refill comes with the first frame whose
    // position reaches 1008.0, after framesBefore frames.
    struct Case {
        int32_t step;
        int32_t framesBefore;
    };
    // The first two steps land exactly on 1008.0, for example 98304 * 672 = 66060288. The third
    // overshoots: 660 steps of 100000 stay below that point and 661 reach 66100000, about 1008.6.
    for (const Case &c : {Case{98304, 672}, Case{49152, 1344}, Case{100000, 661}}) {
        Rig rig(Ramp);
        rig.SetStep(c.step);
        ASSERT_LT(int64_t{c.step} * (c.framesBefore - 1), int64_t{1008} << 16);
        rig.Read(c.framesBefore);
        EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016})) << c.step;
        std::vector<int16_t> next = rig.Read(1);
        EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016, 1008})) << c.step;
        int64_t at = int64_t{c.step} * c.framesBefore;
        ASSERT_EQ(at >> 16, 1008);
        // Even the overshooting case yields frame 1008, since the ramp rises by one per frame and
        // the fraction is rounded down.
        EXPECT_EQ(next[0], Ramp(1008));
        // A refill moves the position back by 1008 frames and keeps the fraction, then the output
        // frame adds its step. For step 100000 that is 66100000 - 66060288 + 100000 = 139712.
        EXPECT_EQ(rig->position, uint32_t(at - (int64_t{1008} << 16) + c.step));
    }
}

// The source's result is not remembered between calls. A call that pulls nothing reports 1, even
// if the pull before it reported 0.
TEST(Resampler, ResultComesFromTheLastPullOfTheCall) {
    Rig rig(Ramp);
    rig.source.result = 0;
    int32_t result = -1;
    rig.Read(10, &result);
    EXPECT_EQ(result, 0);
    rig.Read(10, &result); // no pull: alive again
    EXPECT_EQ(result, 1);
    rig.Read(0, &result);
    EXPECT_EQ(result, 1);
    rig.Read(1000, &result); // crosses the refill
    EXPECT_EQ(result, 0);
    rig.source.result = 1;
    // Starts at position 1020 and crosses 2016, so it makes the third pull.
    rig.Read(1100, &result); // refills with the source alive again
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.source.pulls.size(), 3u);
}

// The position stays at 0 and never reaches the refill point, so even 5000 frames, far more than
// one load, need no second pull. The result 0 therefore shows in the first call alone.
TEST(Resampler, StepZeroHoldsOneFrameWithoutFurtherPulls) {
    Rig rig([](int64_t i) { return int16_t(i + 5); });
    rig.source.result = 0;
    rig.SetStep(0);
    int32_t result = -1;
    EXPECT_EQ(rig.Read(3, &result), (std::vector<int16_t>{5, 5, 5}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.Read(5000, &result), std::vector<int16_t>(5000, 5));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.source.pulls.size(), 1u);
}

// A larger step would carry the read past the buffer before the next refill.
TEST(Resampler, LimitsTheStepTo1008Frames) {
    struct Case {
        int32_t value;
        uint32_t step;
    };
    // The limit is 1008 * 65536 = 66060288. The value is compared as unsigned, so -1 counts as a
    // huge step and is limited too, instead of reading backwards.
    const Case cases[] = {{66060288, 66060288u}, {66060289, 66060288u}, {0x7fffffff, 66060288u},
                          {-1, 66060288u},       {73052160, 66060288u}, {66060287, 66060287u}};
    for (const Case &c : cases) {
        Rig rig(Ramp);
        rig.SetStep(c.value);
        EXPECT_EQ(rig->step, c.step) << c.value;
    }
    Rig rig(Ramp);
    rig.SetStep(0x7fffffff);
    // At the largest step each output frame after the first lands exactly on the refill point: one
    // load and 39 refills make 40 pulls.
    std::vector<int16_t> out = rig.Read(40);
    for (int k = 0; k < 40; k++)
        EXPECT_EQ(out[k], Ramp(1008 * k)) << k;
    // One pull per output frame at most: the work per frame stays bounded.
    EXPECT_EQ(rig.source.pulls.size(), 40u);
}

// The fake source keeps its position through a reset. It has already handed out 1016 + 1008 = 2024
// frames, so the reload continues at 2024 although the output had got no further than frame 1009.
TEST(Resampler, ResetPassesUpstreamAndReloadsFromTheSourcesPosition) {
    Rig rig(Ramp);
    rig.Read(1010); // past the first refill: the carry holds source frames
    rig.resampler->Reset(rig.resampler);
    EXPECT_EQ(rig.source.resets, 1);
    EXPECT_EQ(rig->restart, 1);
    EXPECT_EQ(rig.source.pulls.size(), 2u); // discarded only at the next Process
    std::vector<int16_t> out = rig.Read(3);
    EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{1016, 1008, 1016}));
    EXPECT_EQ(out, (std::vector<int16_t>{2024, 2025, 2026}));
    // The reload must clear the carry area, or frames from before the reset would remain in front
    // of the new data.
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(rig->buffer[k], 0);
    }
}

TEST(Resampler, AsFirstNodeDoesNotPassTheResetOn) {
    OwnedList list;
    AudioNode *resampler = list.Add(NewResampler());
    // A new resampler already has restart set, so it is cleared first to show that Reset sets it,
    // here with no node upstream to call.
    reinterpret_cast<Resampler *>(resampler)->restart = 0;
    resampler->Reset(resampler);
    EXPECT_EQ(reinterpret_cast<Resampler *>(resampler)->restart, 1);
}

TEST(Resampler, AcceptsOnlyPitchStep) {
    Rig rig(Ramp);
    TagItem tags[] = {{Panning, 5}, {Position, 9}, {EchoDelay, 3}, {8, 7}, {TagEnd, 0}};
    rig.resampler->Set(rig.resampler, tags);
    EXPECT_EQ(rig->step, 65536u);
    EXPECT_EQ(rig->restart, 1);
    // Tags are applied in list order past the ones the node ignores, so the later PitchStep wins.
    TagItem both[] = {
        {Panning, 5}, {PitchStep, 1000}, {Position, 9}, {PitchStep, 2000}, {TagEnd, 0}};
    rig.resampler->Set(rig.resampler, both);
    EXPECT_EQ(rig->step, 2000u);
    int32_t value = 3;
    // Even the step it accepts in Set cannot be read back: Get returns 0 and leaves the caller's
    // value untouched.
    EXPECT_EQ(rig.resampler->Get(rig.resampler, PitchStep, &value), 0);
    EXPECT_EQ(value, 3);
}

} // namespace
