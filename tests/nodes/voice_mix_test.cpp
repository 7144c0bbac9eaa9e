// The fused voice path against the node chain: the same seeded operations on two copies of a
// voice, one pulled through its tap (or its echo) and mixed frame by frame, the other rendered
// by MixVoiceChain, RenderVoiceChain or MixEchoTrack on each vector path, must give the same
// mix or frames, the same results and the same node states.
#include "nodes/voice_mix.h"
#include "tests/nodes/random_voice.h"
#include "tests/support/node_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace nodetest;

// What the render loop does with a pulled channel: each sample weighed by its side's gain
// (2.14), shifted down by 14 bits and added into the mix, wrapping in 32 bits; or written when
// the mix holds nothing yet.
void MixReference(std::vector<int32_t> &mix, const std::vector<int16_t> &stereo, int16_t left,
                  int16_t right, bool accumulate) {
    for (size_t i = 0; i < mix.size(); i++) {
        const int32_t gain = i % 2 == 0 ? left : right;
        const uint32_t weighted = uint32_t((stereo[i] * gain) >> 14);
        mix[i] = int32_t((accumulate ? uint32_t(mix[i]) : 0u) + weighted);
    }
}

int16_t Gain(Random &random) {
    switch (random.Below(4)) {
    case 0:
        return 16384;
    case 1:
        return int16_t(random.Between(-32768, 32767));
    default:
        return int16_t(random.Between(0, 16384));
    }
}

// A node that only forwards its pulls, tags and resets to its predecessor: before an Echo it
// hides the VoiceTap, so that the Echo pulls its input in blocks of 16 frames.
struct Forwarder {
    AudioNode node;
};

AudioNode *NewForwarder() {
    auto *forwarder = new Forwarder{};
    forwarder->node.kind = 100;
    forwarder->node.Process = [](AudioNode *node, int16_t *buffer, int32_t frames) {
        return node->pred->Process(node->pred, buffer, frames);
    };
    forwarder->node.Dispose = [](AudioNode *node) { delete reinterpret_cast<Forwarder *>(node); };
    forwarder->node.Set = [](AudioNode *, const TagItem *) {};
    forwarder->node.Get = [](AudioNode *, uint32_t, int32_t *) { return int32_t{0}; };
    forwarder->node.Reset = [](AudioNode *) {};
    return &forwarder->node;
}

// Pulls both voices' effect chains for frames stereo frames and compares the frames.
void CompareEchoes(Voice &chained, Voice &fused, int32_t frames, int pulls) {
    std::vector<int16_t> expected(size_t(frames) * 2), out(size_t(frames) * 2);
    AudioNode *last = chained.last();
    const int32_t chainedAlive = last->Process(last, expected.data(), frames);
    last = fused.last();
    EXPECT_EQ(last->Process(last, out.data(), frames), chainedAlive) << "pull " << pulls;
    EXPECT_EQ(out, expected) << "pull " << pulls << " of " << frames << " frames";
}

// Pulls the chained voice through the last node of its effect chain (its tap, or its echo for an
// echo track) and mixes it frame by frame, renders the fused one with MixVoiceChain (or
// MixEchoTrack), with the same seeded gains, and compares the mixes.
void CompareMixes(Random &random, Voice &chained, Voice &fused, int32_t frames, int pulls,
                  int32_t vectorPath, bool echo) {
    const int16_t left = Gain(random);
    const int16_t right = Gain(random);
    const bool accumulate = !random.OneIn(4);
    std::vector<int32_t> expected(size_t(frames) * 2);
    for (int32_t &sample : expected)
        sample = int32_t(uint32_t(random.Next()));
    std::vector<int32_t> mix = expected;
    // Guard samples after the frames must survive the fused path.
    mix.resize(expected.size() + 16, 0x5A5A5A5A);
    std::vector<int16_t> stereo(size_t(frames) * 2), scratch(size_t(frames) * 2);
    AudioNode *last = chained.last();
    const int32_t chainedAlive = last->Process(last, stereo.data(), frames);
    MixReference(expected, stereo, left, right, accumulate);
    int32_t fusedAlive = 0;
    if (echo) {
        EXPECT_TRUE(EchoTrackFusable(fused.last()));
        fusedAlive = MixEchoTrack(fused.last(), left, right, mix.data(), frames, accumulate,
                                  vectorPath, scratch.data());
    } else {
        EXPECT_TRUE(VoiceChainFusable(&fused.voiceChain));
        fusedAlive = MixVoiceChain(&fused.voiceChain, left, right, mix.data(), frames, accumulate,
                                   vectorPath);
    }
    EXPECT_EQ(fusedAlive, chainedAlive) << "pull " << pulls;
    for (size_t i = expected.size(); i < mix.size(); i++)
        EXPECT_EQ(mix[i], 0x5A5A5A5A) << "written past the frames asked for";
    mix.resize(expected.size());
    EXPECT_EQ(mix, expected) << "pull " << pulls << " of " << frames << " frames";
}

// Pulls the chained voice through its tap, renders the fused one with RenderVoiceChain and
// compares the frames.
void CompareRenders(Voice &chained, Voice &fused, int32_t frames, int pulls, int32_t vectorPath) {
    std::vector<int16_t> expected(size_t(frames) * 2), out(size_t(frames) * 2 + 16, 0x5A5A);
    AudioNode *tap = chained.last();
    const int32_t chainedAlive = tap->Process(tap, expected.data(), frames);
    EXPECT_EQ(RenderVoiceChain(&fused.voiceChain, out.data(), frames, vectorPath), chainedAlive)
        << "pull " << pulls;
    for (size_t i = expected.size(); i < out.size(); i++)
        EXPECT_EQ(out[i], 0x5A5A) << "written past the frames asked for";
    out.resize(expected.size());
    EXPECT_EQ(out, expected) << "pull " << pulls << " of " << frames << " frames";
}

// What RunBothWays compares.
enum Way {
    FusedMix,    // MixVoiceChain against the tap's frames mixed
    FusedRender, // RenderVoiceChain against the tap's frames
    EchoPulls,   // an Echo pulling its tap in one go against one pulling it in 16-frame blocks
    EchoMix,     // MixEchoTrack against the echo's frames mixed
};

// Runs operations seeded operations on two copies of one voice and compares them after each
// pull, the Way way; returns the number of pulls compared. For EchoPulls the chained one has a
// Forwarder before its Echo, so that only the fused one's Echo pulls its tap in one go.
int RunBothWays(uint64_t seed, uint32_t mixFrequency, int operations, Way way, int32_t vectorPath) {
    const bool echo = way == EchoPulls || way == EchoMix;
    Random first(seed);
    Random second(seed);
    Voice chained(first, mixFrequency, 3, echo);
    Voice fused(second, mixFrequency, 3, echo);
    if (way == EchoPulls) {
        AudioNode *chainedEcho = chained.last();
        NodeListRemove(chainedEcho);
        NodeListAddTail(&chained.effectChain, NewForwarder());
        NodeListAddTail(&chained.effectChain, chainedEcho);
    }
    Random random(seed ^ 0xF0F0F0F0u);
    bool hugeStep = false;
    int pulls = 0;
    for (int op = 0; op < operations; op++) {
        switch (random.Below(8)) {
        case 0: {
            Random copy = random;
            chained.StartNote(copy);
            fused.StartNote(random);
            break;
        }
        case 1: {
            const int32_t step = PitchStepValue(random);
            hugeStep = uint32_t(step) > (16u << 16);
            SendList(&chained.voiceChain, {{PitchStep, step}});
            SendList(&fused.voiceChain, {{PitchStep, step}});
            break;
        }
        case 2: {
            if (echo && random.OneIn(2)) {
                const std::vector<TagItem> tags = {{EchoFeedback, random.Below(256)},
                                                   {EchoMix, random.Below(256)},
                                                   {EchoCross, random.Below(256)},
                                                   {EchoDelay, random.Below(256)}};
                SendList(&chained.effectChain, tags);
                SendList(&fused.effectChain, tags);
                break;
            }
            const int32_t panning = random.Between(-128, 128);
            SendList(&chained.voiceChain, {{Panning, panning}});
            SendList(&fused.voiceChain, {{Panning, panning}});
            break;
        }
        default: {
            int32_t frames = PullFrames(random);
            if (hugeStep && frames > 64) frames = random.Between(1, 64);
            if (echo && random.OneIn(4)) frames = random.Between(20000, 30000);
            if (way == EchoPulls) CompareEchoes(chained, fused, frames, pulls);
            if (way == EchoMix)
                CompareMixes(random, chained, fused, frames, pulls, vectorPath, true);
            if (echo) {
                EXPECT_EQ(dbmtest::NodeState(fused.last()), dbmtest::NodeState(chained.last()))
                    << "pull " << pulls;
            }
            if (way == FusedMix)
                CompareMixes(random, chained, fused, frames, pulls, vectorPath, false);
            if (way == FusedRender) CompareRenders(chained, fused, frames, pulls, vectorPath);
            EXPECT_EQ(dbmtest::ListState(&fused.voiceChain),
                      dbmtest::ListState(&chained.voiceChain))
                << "pull " << pulls;
            pulls++;
            if (::testing::Test::HasFailure()) return pulls;
            break;
        }
        }
    }
    return pulls;
}

// RunBothWays the Way way on every vector path this processor runs (or on the baseline alone),
// over seeds 1 to seeds times factor at the rates in turn; expects more than minimum pulls on
// each path.
void RunOnPaths(Way way, bool everyPath, uint64_t seeds, uint64_t factor,
                const std::vector<uint32_t> &frequencies, int operations, int minimum) {
    const int32_t last = everyPath ? BestVectorPath() : VectorPathBaseline;
    for (int32_t path = VectorPathBaseline; path <= last; path++) {
        int pulls = 0;
        for (uint64_t seed = 1; seed <= seeds; seed++) {
            pulls += RunBothWays(seed * factor, frequencies[seed % frequencies.size()], operations,
                                 way, path);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "seed " << seed * factor << ", vector path " << path;
                return;
            }
        }
        EXPECT_GT(pulls, minimum) << "vector path " << path;
    }
}

// Every vector path this processor runs renders the fused voice as the chain does. Besides the
// player's rate, rates whose delay table reaches far and delays of a frame.
TEST(VoiceMix, MatchesTheChainOnSeededRandomVoicesOnEveryVectorPath) {
    RunOnPaths(FusedMix, true, 400, 7919, {44100, 44100, 48000, 8000, 192000, 3000}, 60, 1000);
}

TEST(VoiceMix, AnEchoPullingItsTapInOneGoMatchesItsPullsOf16Frames) {
    RunOnPaths(EchoPulls, false, 60, 6007, {44100, 48000, 8000, 3000}, 30, 300);
}

// Every vector path renders a voice chain's stereo frames as its last node's Process does.
TEST(VoiceMix, RenderVoiceChainMatchesTheChainOnEveryVectorPath) {
    RunOnPaths(FusedRender, true, 200, 7331, {44100, 48000, 8000, 192000, 3000}, 60, 500);
}

// Every vector path renders an echo track into the mix as its echo's frames mixed, with echo
// settings of every kind (delays of a few frames at the low rates among them).
TEST(VoiceMix, MixEchoTrackMatchesTheEchoMixedOnEveryVectorPath) {
    RunOnPaths(EchoMix, true, 80, 4099, {44100, 48000, 8000, 3000}, 40, 400);
}

TEST(VoiceMix, OnlyAResamplerBeforeAStereoDelayIsFused) {
    Random random(99);
    Voice source(random, 44100, 1, false);
    Voice resampler(random, 44100, 2, false);
    Voice full(random, 44100, 3, false);
    NodeList empty;
    NodeListInit(&empty);
    EXPECT_FALSE(VoiceChainFusable(&empty));
    EXPECT_FALSE(VoiceChainFusable(&source.voiceChain));
    EXPECT_FALSE(VoiceChainFusable(&resampler.voiceChain));
    EXPECT_TRUE(VoiceChainFusable(&full.voiceChain));
    // A StereoDelay alone: nothing before it to read a kind from.
    const int16_t table[DelayTableEntries] = {};
    NodeList delayOnly;
    NodeListInit(&delayOnly);
    NodeListAddTail(&delayOnly, NewStereoDelay(table));
    EXPECT_FALSE(VoiceChainFusable(&delayOnly));
    NodeListDisposeAll(&delayOnly);
    EXPECT_TRUE(VoiceTapFusable(full.effectChain.head));
    EXPECT_FALSE(VoiceTapFusable(resampler.effectChain.head));
    EXPECT_FALSE(VoiceTapFusable(full.voiceChain.tailPred));
    // An echo track: an Echo right after a fusable tap.
    Voice echoed(random, 44100, 3, true);
    Voice echoedSource(random, 44100, 1, true);
    EXPECT_TRUE(EchoTrackFusable(echoed.last()));
    EXPECT_FALSE(EchoTrackFusable(echoedSource.last()));
    EXPECT_FALSE(EchoTrackFusable(full.last()));
    EXPECT_FALSE(EchoTrackFusable(echoed.effectChain.head));
}

} // namespace
