// The render loop: slices between ticks, mixing with the channel gains, muted and inactive
// channels, and the conversion with its clip rule.
#include "player_fixture.h"

namespace playertest {
namespace {

ModuleSpec TwoNotes() {
    ModuleSpec desc = BasicModule({Pattern(64)}, 4);
    desc.patterns[0].cells = {
        NoteAt(0, 0, 4, 0, 1),
        NoteAt(0, 1, 4, 0, 1, 8, 0xFF),
    };
    return desc;
}

TEST(ConvertMix, ClipsAtTheThresholdWithMinusThirtyTwoThousandSevenHundredSixtySeven) {
    Harness h(BasicModule({Pattern(8)}, 4));
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h->gain, 16384);
    ASSERT_EQ(h->clipThreshold, 131071);
    const std::pair<int32_t, int16_t> cases[] = {
        {131071, 32767},
        {131072, 32767},
        {65536, 16384},
        {-65536, -16384},
        {-1, -1},
        {1, 0},
        {-131071, -32768},
        {-131072, -32767},
        {0, 0},
        {0x7FFFFFFF, 32767},
        {INT32_MIN, -32767},
        {4, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        h->mixBuffer[i] = cases[i].first;
    std::vector<int16_t> out(std::size(cases) + 2, 0x5A5A);
    ConvertMix(h.player.get(), uint32_t(std::size(cases) / 2), out.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(out[i], cases[i].second) << "mix " << cases[i].first;
    }
    EXPECT_EQ(out[std::size(cases)], 0x5A5A); // nothing beyond the frames asked for
}

TEST(RenderFrames, ZeroFramesDoNothing) {
    Harness h(TwoNotes());
    ASSERT_TRUE(h.ok());
    int16_t untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(RenderFrames(h.player.get(), 0, untouched), 0u);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(h->framesToTick, 0); // no tick ran
    EXPECT_TRUE(h.reports.empty());
}

TEST(RenderFrames, MixesEachChannelWithItsGains) {
    Harness h(TwoNotes());
    ASSERT_TRUE(h.ok());
    SetAmplification(h.player.get(), 12); // x 4 / 4 tracks: the mix converts 1:1
    ASSERT_EQ(h->gain, 65536);
    const std::vector<int16_t> out = h.Render(200);
    // Track 0 centred: 8192 on both sides. Track 1 at panning 127: right 8192, left
    // (16384 - 16256) x 16384 >> 14 = 128 of 16384, delayed by 13 frames.
    const int32_t leftGain = ((16384 - 127 * 128) * 16384) >> 14;
    ASSERT_EQ(h.channel(1).gainLeft, leftGain);
    EXPECT_EQ(DelayOf(h.channel(1))->delayLeft, h->delayTable[126]);
    const int32_t delay = h->delayTable[126];
    for (int frame = 60; frame < 200; ++frame) {
        EXPECT_EQ(out[2 * frame], 8192 + ((8192 * leftGain) >> 14)) << frame;
        EXPECT_EQ(out[2 * frame + 1], 8192 + 8192) << frame;
    }
    EXPECT_EQ(out[2 * delay - 2], 8192); // track 1's left side has not arrived yet
}

TEST(RenderFrames, MutedChannelsAdvanceButAreNotHeard) {
    ModuleSpec desc = BasicModule({Pattern(64, {NoteAt(0, 0, 4, 0, 1)})});
    desc.samples = {RampSample(20000, 1)};
    desc.instruments = {LoopedInstrument(1, 0)};
    Harness audible(desc), muted(desc);
    ASSERT_TRUE(audible.ok() && muted.ok());
    muted.channel(0).muted = 1;
    const std::vector<int16_t> heard = audible.Render(5000);
    const std::vector<int16_t> silent = muted.Render(5000);
    for (int16_t sample : silent)
        ASSERT_EQ(sample, 0);
    EXPECT_NE(heard[2 * 4999], 0);
    EXPECT_EQ(SourceOf(muted.channel(0))->position, SourceOf(audible.channel(0))->position);
    EXPECT_EQ(muted.channel(0).active, 1);
}

TEST(RenderFrames, InactiveChannelsAreNotPulled) {
    ModuleSpec desc = BasicModule({Pattern(
        64, {NoteAt(0, 0, 4, 0, 1), {.row = 1, .track = 0, .command1 = 14, .parameter1 = 0x40}})});
    desc.samples = {RampSample(20000, 1)};
    desc.instruments = {LoopedInstrument(1, 0)};
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    h.Render(5292 + 1);
    EXPECT_EQ(h.channel(0).active, 0);
    const int32_t position = SourceOf(h.channel(0))->position;
    const std::vector<int16_t> out = h.Render(10000);
    EXPECT_EQ(SourceOf(h.channel(0))->position, position);
    for (int16_t sample : out)
        ASSERT_EQ(sample, 0);
}

TEST(RenderFrames, ATickTakesEffectFromTheFirstFrameAfterIt) {
    // Volume 32 in row 0, 64 from row 1 (tick 6, frame 5292).
    ModuleSpec desc =
        BasicModule({Pattern(64, {NoteAt(0, 0, 4, 0, 1, 12, 0x20),
                                  {.row = 1, .track = 0, .command1 = 12, .parameter1 = 0x40}})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    const std::vector<int16_t> out = h.Render(5292 + 100);
    EXPECT_EQ(out[2 * 5291], 2048);
    EXPECT_EQ(out[2 * 5292], 4096);
}

TEST(RenderFrames, RequestsBeyondTheBufferAreClamped) {
    Harness h(TwoNotes(), 44100, 1000);
    ASSERT_TRUE(h.ok());
    std::vector<int16_t> out(2 * 3000, 0x5A5A);
    EXPECT_EQ(RenderFrames(h.player.get(), 3000, out.data()), 1000u);
    EXPECT_NE(out[2 * 999], 0x5A5A);
    EXPECT_EQ(out[2 * 1000], 0x5A5A); // nothing written beyond the clamped count
    // Slices follow the ticks across calls: the next tick is 882 frames after the first.
    EXPECT_EQ(h->framesToTick, 2 * 882 - 1000);
}

TEST(RenderFrames, SlicesAddUpToTheRequestAcrossCalls) {
    // Rendering in pieces of odd sizes gives exactly the same output as in one piece.
    ModuleSpec desc = TwoNotes();
    desc.patterns[0].cells.push_back(NoteAt(2, 2, 5, 5, 1, 4, 0x48));
    Harness whole(desc), pieces(desc);
    ASSERT_TRUE(whole.ok() && pieces.ok());
    const std::vector<int16_t> once = whole.Render(30000);
    std::vector<int16_t> joined;
    for (uint32_t size : {1u, 881u, 882u, 5000u, 7u, 23229u}) {
        const std::vector<int16_t> part = pieces.Render(size);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    ASSERT_EQ(joined.size(), once.size());
    EXPECT_TRUE(joined == once);
}

} // namespace
} // namespace playertest
