// Echo: line length and defaults, weights from the amounts, the delayed signal, feedback, cross.
#include "nodes/echo.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

namespace {

// The order of these fields must match the braces in Rig::weights() and the expected literals in
// the tests, because the values are matched by position.
struct Weights {
    int32_t wet, dry, feedbackCross, inputCross, feedbackSame, inputSame;
    bool operator==(const Weights &) const = default;
};

// GoogleTest finds this operator through the namespace of Weights and prints six readable numbers
// when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Weights &w) {
    return os << w.wet << " " << w.dry << " " << w.feedbackCross << " " << w.inputCross << " "
              << w.feedbackSame << " " << w.inputSame;
}

// A stereo fake source followed by an echo, as in an EffectChain after its VoiceTap.
struct Rig {
    // The source is declared before the list, so it is destroyed after the list whose fake node
    // was given its address.
    FakeState source;
    OwnedList list;
    AudioNode *echo;
    explicit Rig(uint32_t mixFrequency = 44100, int32_t kind = EchoShared) {
        source.channels = 2;
        list.Add(NewFakeNode(&source));
        echo = list.Add(NewEcho(mixFrequency, kind));
    }
    // The cast needs Echo to begin with its AudioNode, so that both pointers share one address.
    Echo *operator->() const { return reinterpret_cast<Echo *>(echo); }
    Weights weights() const {
        Echo *e = operator->();
        return {e->wetGain,    e->dryGain,      e->feedbackCross,
                e->inputCross, e->feedbackSame, e->inputSame};
    }
    // Callers leave out TagEnd; it is appended here because the tag array is passed without a
    // length.
    void Set(std::initializer_list<TagItem> items) {
        std::vector<TagItem> tags(items);
        tags.push_back({TagEnd, 0});
        echo->Set(echo, tags.data());
    }
    // Sends the list the engine sends: feedback, mix, cross, delay.
    void Parameters(int32_t delay, int32_t feedback, int32_t mix, int32_t cross) {
        Set({{EchoFeedback, feedback}, {EchoMix, mix}, {EchoCross, cross}, {EchoDelay, delay}});
    }
    // Samples are interleaved, so frame k has left at 2 * k and right at 2 * k + 1. A later Read
    // continues the same stream.
    std::vector<int16_t> Read(int32_t frames, int32_t *result = nullptr) {
        return Pull(echo, frames, 2, result);
    }
};

// An impulse of left and right at frame 0, silence after it.
std::function<int16_t(int64_t)> Impulse(int16_t left, int16_t right) {
    // The index counts samples, not frames: 0 is the left and 1 the right sample of frame 0.
    return [=](int64_t i) { return i == 0 ? left : i == 1 ? right : int16_t{0}; };
}

TEST(Echo, StartsWithTheModuleDefaults) {
    struct Case {
        uint32_t mixFrequency;
        int32_t lineLength, delayFrames;
    };
    // The delay scales with the mixing frequency, for example 6144 frames at 48000 and 1024 at
    // 8000, and stays below the line length.
    const Case cases[] = {{44100, 22738, 5645},
                          {48000, 24753, 6144},
                          {8000, 4128, 1024},
                          {192000, 99003, 24576},
                          {22050, 11368, 2822}};
    for (const Case &c : cases) {
        Rig rig(c.mixFrequency, EchoPrivate);
        ASSERT_NE(rig.echo, nullptr);
        EXPECT_EQ(rig->node.kind, NodeEcho);
        EXPECT_EQ(rig->lineLength, c.lineLength) << c.mixFrequency;
        EXPECT_EQ(rig->delayFrames, c.delayFrames) << c.mixFrequency;
        EXPECT_EQ(rig->mixFrequency, int32_t(c.mixFrequency));
        EXPECT_EQ(rig->writePos, 0);
        EXPECT_EQ(rig->echoKind, EchoPrivate);
        EXPECT_EQ(rig.weights(), (Weights{128, 128, 32640, 32640, 128, 128}));
        // The length counts stereo frames, so the line holds twice as many samples. They must
        // start at 0, or noise would sound once the delay has passed.
        for (int32_t i = 0; i < 2 * c.lineLength; i++)
            ASSERT_EQ(rig->line[i], 0);
    }
}

// Line indices would leave 32 bits; the constructor refuses rather than allocate such a line.
TEST(Echo, RefusesAFrequencyWhoseLineCannotBeIndexed) {
    EXPECT_EQ(NewEcho(0xffffffffu, EchoShared), nullptr);
    // A frequency of 0 is accepted and still gives a line of 3 frames, so the line is not empty.
    AudioNode *slow = NewEcho(0, EchoShared);
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(reinterpret_cast<Echo *>(slow)->lineLength, 3);
    // This node was not added to a list, so the test disposes of it itself.
    slow->Dispose(slow);
}

TEST(Echo, ReportsItsKindOnly) {
    for (int32_t kind : {EchoShared, EchoPrivate}) {
        Rig rig(44100, kind);
        int32_t value = 0;
        EXPECT_EQ(rig.echo->Get(rig.echo, EchoKind, &value), 1);
        EXPECT_EQ(value, kind);
        EXPECT_EQ(NodeListGet(&rig.list.list, EchoKind), kind);
        // The value 9 is a marker: a Get that returns 0 for a tag it does not know must leave the
        // output untouched.
        value = 9;
        for (uint32_t other : {0u, 2u, 11u, 14u, 16u}) {
            EXPECT_EQ(rig.echo->Get(rig.echo, other, &value), 0);
        }
        EXPECT_EQ(value, 9);
    }
}

TEST(Echo, SetComputesTheWeightsFromTheAmountsItHolds) {
    struct Case {
        const char *name;
        std::vector<TagItem> tags;
        Weights weights;
        int32_t delayFrames;
    };
    const Weights defaults{128, 128, 32640, 32640, 128, 128};
    // With f, m and c for feedback, mix and cross, the weights are m, 256 - m, f * c, (256 - f) *
    // c, f * (256 - c) and (256 - f) * (256 - c). For 200, 100 and 50 the last four are 10000,
    // 2800, 41200 and 11536. These four add up to 65536, which the shift by 16 turns into unity
    // gain. One amount tag is enough to recompute the weights, with absent amounts as 0; without
    // one they stay. A delay unit is 88.2 frames at 44100, so 10 units give 882, and the result is
    // limited to 0..22737, the last line index.
    const Case cases[] = {
        {"all four",
         {{EchoFeedback, 200}, {EchoMix, 100}, {EchoCross, 50}, {EchoDelay, 10}},
         {100, 156, 10000, 2800, 41200, 11536},
         882},
        {"module defaults",
         {{EchoFeedback, 128}, {EchoMix, 128}, {EchoCross, 255}},
         defaults,
         5645},
        {"extremes",
         {{EchoFeedback, 255}, {EchoMix, 255}, {EchoCross, 255}},
         {255, 1, 65025, 255, 255, 1},
         5645},
        {"zeros",
         {{EchoFeedback, 0}, {EchoMix, 0}, {EchoCross, 0}},
         {0, 256, 0, 0, 0, 65536},
         5645},
        {"feedback only: the others count as 0",
         {{EchoFeedback, 200}},
         {0, 256, 0, 0, 51200, 14336},
         5645},
        {"cross only", {{EchoCross, 16}}, {0, 256, 0, 4096, 0, 61440}, 5645},
        {"delay only keeps the weights", {{EchoDelay, 255}}, defaults, 22491},
        {"delay 1 unit", {{EchoDelay, 1}}, defaults, 88},
        {"delay 0", {{EchoDelay, 0}}, defaults, 0},
        {"nothing", {}, defaults, 5645},
        {"foreign tags", {{PitchStep, 3}, {Panning, 40}, {EchoKind, 2}, {9, 1}}, defaults, 5645},
        {"later amount wins", {{EchoMix, 10}, {EchoMix, 20}}, {20, 236, 0, 0, 0, 65536}, 5645},
        // Beyond the range the engine sends: kept inside it, so the line cannot overflow.
        {"amounts beyond 0..255",
         {{EchoFeedback, 1000}, {EchoMix, -5}, {EchoCross, 300}},
         {0, 256, 65025, 255, 255, 1},
         5645},
        {"delay beyond the line", {{EchoDelay, 100000}}, defaults, 22737},
        {"negative delay", {{EchoDelay, -3}}, defaults, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh echo per case makes the module defaults the starting point, so no case depends
        // on the one before it.
        Rig rig;
        std::vector<TagItem> tags = c.tags;
        tags.push_back({TagEnd, 0});
        rig.echo->Set(rig.echo, tags.data());
        EXPECT_EQ(rig.weights(), c.weights);
        EXPECT_EQ(rig->delayFrames, c.delayFrames);
    }
}

TEST(Echo, ANewEchoOutputsHalfTheInputUntilTheDelayedSignalArrives) {
    Rig rig;
    rig.source.signal = [](int64_t i) { return i % 2 == 0 ? int16_t{1000} : int16_t{-333}; };
    // Three frames more than the default delay, just enough to see the first line frames come
    // back.
    std::vector<int16_t> out = rig.Read(5645 + 3);
    for (int k = 0; k < 5645; k++) {
        // The line is still silent, so only the dry part counts: 128 * 1000 >> 8 = 500.
        ASSERT_EQ(out[2 * k], 500) << k;
        ASSERT_EQ(out[2 * k + 1], -167) << k; // floor of -166.5
    }
    // The line frames hold (128 * same + 32640 * other) >> 16: -164 left, 497 right.
    EXPECT_EQ(rig->line[0], -164);
    EXPECT_EQ(rig->line[1], 497);
    for (int k = 5645; k < 5648; k++) {
        EXPECT_EQ(out[2 * k], (128 * 1000 + 128 * -164) >> 8) << k;
        EXPECT_EQ(out[2 * k + 1], (128 * -333 + 128 * 497) >> 8) << k;
    }
    // Worked out: (128000 - 20992) >> 8 = 418 on the left and (-42624 + 63616) >> 8 = 82 on the
    // right.
    EXPECT_EQ(out[2 * 5645], 418);
    EXPECT_EQ(out[2 * 5645 + 1], 82);
}

struct Repetition {
    int64_t frame;
    int16_t left, right;
};

// Runs an impulse through an echo and returns every non-silent output frame.
std::vector<Repetition> Repetitions(Rig &rig, int16_t left, int16_t right, int32_t frames) {
    // Use a rig that has not been read yet: the impulse sits at the start of the source's stream,
    // and the returned frame numbers count from the start of this Read.
    rig.source.signal = Impulse(left, right);
    std::vector<int16_t> out = rig.Read(frames);
    std::vector<Repetition> found;
    for (int32_t k = 0; k < frames; k++) {
        if (out[2 * k] != 0 || out[2 * k + 1] != 0)
            found.push_back({k, out[2 * k], out[2 * k + 1]});
    }
    return found;
}

void ExpectRepetitions(const std::vector<Repetition> &found,
                       const std::vector<Repetition> &expected) {
    // A fatal check, because the loop below indexes both vectors by the size of the first.
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); i++) {
        EXPECT_EQ(found[i].frame, expected[i].frame) << i;
        EXPECT_EQ(found[i].left, expected[i].left) << i;
        EXPECT_EQ(found[i].right, expected[i].right) << i;
    }
}

TEST(Echo, WithoutFeedbackOrCrossRepeatsTheInputOnce) {
    Rig rig;
    // With feedback and cross at 0 the input enters its own side at 65536, full strength, and
    // nothing is fed back. Reading three line lengths shows that the old impulse is overwritten
    // and does not return.
    rig.Parameters(10, 0, 128, 0); // 882 frames
    ExpectRepetitions(Repetitions(rig, 20000, -20000, 3 * 22738),
                      {{0, 10000, -10000}, {882, 10000, -10000}});
}

TEST(Echo, FeedbackRepeatsTheDelayedSignalAtHalfStrength) {
    Rig rig;
    // Mix 255 leaves a dry weight of 1, so the impulse itself comes out as 16384 >> 8 = 64. The
    // extra frame in the read length takes in the repetition at 3528.
    rig.Parameters(10, 128, 255, 0);
    // Line: 16384 * 32768 >> 16 = 8192, then halved on every pass; output 255/256 of it.
    ExpectRepetitions(
        Repetitions(rig, 16384, 0, 882 * 4 + 1),
        {{0, 64, 0}, {882, 8160, 0}, {1764, 4080, 0}, {2646, 2040, 0}, {3528, 1020, 0}});
}

TEST(Echo, CrossSendsEachSidesInputToTheOtherSide) {
    Rig rig;
    // The wet weight of 128 halves what the line holds: 64 becomes 32 and 16320 becomes 8160.
    rig.Parameters(10, 0, 128, 255);
    // Line left: 16384 * 256 >> 16 = 64; right: 16384 * 65280 >> 16 = 16320.
    ExpectRepetitions(Repetitions(rig, 16384, 0, 3000), {{0, 8192, 0}, {882, 32, 8160}});
}

TEST(Echo, FeedbackWithCrossAlternatesTheSides) {
    Rig rig;
    // The wet weight of 255 and the floor take one more off each pass: 255 * 63 >> 8 = 62, then 62
    // gives 61. Pass 3 stores 65025 * 62 >> 16 = 61 on the right, heard as 60.
    rig.Parameters(10, 255, 255, 255);
    // Line weights: same-side input 1, crossed input 255, same-side feedback 255, crossed 65025.
    // Pass 1: left 16384 >> 16 = 0 and right 16384 * 255 >> 16 = 63.
    // Pass 2: left (65025 * 63) >> 16 = 62, right (255 * 63) >> 16 = 0.
    ExpectRepetitions(Repetitions(rig, 16384, 0, 882 * 3 + 1),
                      {{0, 64, 0}, {882, 0, 62}, {1764, 61, 0}, {2646, 0, 60}});
}

TEST(Echo, MixZeroPassesTheInputThroughWhileTheLineRuns) {
    Rig rig;
    // Mix 0 gives weights 0 and 256, and multiplying by 256 before the shift by 8 returns the
    // input exactly, whatever the line holds.
    rig.Parameters(20, 100, 0, 50);
    rig.source.signal = [](int64_t i) { return int16_t((i * 7919) % 65536 - 32768); };
    std::vector<int16_t> out = rig.Read(30000);
    for (int64_t i = 0; i < 60000; i++)
        ASSERT_EQ(out[i], rig.source.signal(i)) << i;
    // The line is written even though it is not heard; the position has wrapped once, to 7262.
    EXPECT_EQ(rig->writePos, 30000 - 22738);
}

TEST(Echo, TheDelayedReadWrapsAroundTheLineEnd) {
    Rig rig;
    rig.Parameters(10, 0, 128, 0); // 882 frames
    // The impulse is stored 100 frames before the line end. It is due at frame 23520, when the
    // write position has wrapped to 782, so the read position 782 - 882 must wrap back to 22638.
    constexpr int64_t at = 22738 - 100;
    rig.source.signal = [](int64_t i) { return i / 2 == at ? int16_t{2000} : int16_t{0}; };
    std::vector<int16_t> out = rig.Read(22738 + 1000);
    for (int64_t k = 0; k < 22738 + 1000; k++) {
        int16_t expected = k == at ? 1000 : k == at + 882 ? 1000 : 0;
        ASSERT_EQ(out[2 * k], expected) << k;
    }
}

TEST(Echo, ADelayOfZeroRepeatsAfterTheWholeLine) {
    Rig rig;
    // With no distance between reading and writing, the old frame is read before the new one
    // replaces it, so the delay becomes a full turn of 22738 frames.
    rig.Parameters(0, 0, 128, 0);
    ExpectRepetitions(Repetitions(rig, 20000, 20000, 22738 * 2 + 5),
                      {{0, 10000, 10000}, {22738, 10000, 10000}});
}

TEST(Echo, PullsBlocksOf16AndStaysAliveAfterItsInputEnds) {
    Rig rig;
    // The source now reports its end, while the echo must keep returning 1 so that the line can
    // ring out.
    rig.source.result = 0;
    int32_t result = -1;
    rig.Read(40, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.source.pulls, (std::vector<int32_t>{16, 16, 8}));
    // A request for no frames still reports the echo as alive and does not pull the source, so the
    // count stays at 3.
    rig.Read(0, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.source.pulls.size(), 3u);
}

TEST(Echo, ResetLeavesTheLineSounding) {
    Rig rig;
    rig.Parameters(1, 0, 128, 0); // 88 frames
    rig.source.signal = Impulse(1000, 1000);
    rig.Read(50);
    rig.echo->Reset(rig.echo);
    // Reset on the echo is not passed on to its source.
    EXPECT_EQ(rig.source.resets, 0);
    std::vector<int16_t> out = rig.Read(50);
    // The impulse from frame 0 is due at frame 88, which is frame 38 of the second read. It would
    // be missing if Reset cleared the line.
    EXPECT_EQ(out[2 * 38], 500);
    // The write position runs on across Reset: 50 + 50 frames.
    EXPECT_EQ(rig->writePos, 100);
}

} // namespace
