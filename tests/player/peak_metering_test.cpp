// Channel peaks for level meters: measured only while asked for, over the last RenderFrames
// call, in the mix's units, without changing the output.
#include "player_fixture.h"
#include "tests/support/golden_render.h"

#include <algorithm>
#include <cstdlib>

namespace playertest {
namespace {

// Two tracks: a descending saw of negative and positive values on track 0 at volume 40,
// panned left, and the DC sample on track 1 at volume 64 from row 4 on; track 0 stops on
// row 10 (command 14, parameter 0x40).
ModuleSpec TwoVoices() {
    ModuleSpec desc = BasicModule({Pattern(64)});
    SampleSpec saw;
    saw.flags = 2;
    for (int i = 0; i < 400; ++i)
        saw.frames.push_back(12000 - i * 60);
    desc.samples.push_back(saw);
    desc.instruments.push_back(LoopedInstrument(2, 400, 44100, 40, -90));
    desc.patterns[0].cells = {
        NoteAt(0, 0, 4, 0, 2),
        NoteAt(4, 1, 4, 0, 1),
        {.row = 10, .track = 0, .command1 = 14, .parameter1 = 0x40},
    };
    return desc;
}

// 2 tracks at 6 dB: gain 65536, so a channel alone converts to the output unchanged.
void Unity(Harness &h) {
    SetAmplification(h.player.get(), 6);
    ASSERT_EQ(h->gain, 65536);
}

TEST(ChannelPeak, IsTheLargestWeightedSampleOfTheLastCall) {
    const ModuleSpec desc = TwoVoices();
    Harness metered(desc);
    Harness alone[2] = {Harness(desc), Harness(desc)};
    ASSERT_TRUE(metered.ok() && alone[0].ok() && alone[1].ok());
    Unity(metered);
    SetPeakMetering(metered.player.get(), 1);
    for (int c = 0; c < 2; ++c) {
        Unity(alone[c]);
        MuteChannel(alone[c].player.get(), 1 - c, 1);
    }
    bool sawBoth = false;
    bool sawSilence = false;
    for (uint32_t size : {700u, 5292u, 3000u, 20000u, 31000u, 4096u}) {
        metered.Render(size);
        int32_t expected[2] = {0, 0};
        for (int c = 0; c < 2; ++c) {
            for (int16_t sample : alone[c].Render(size))
                expected[c] = std::max(expected[c], std::abs(int32_t(sample)));
            EXPECT_EQ(ChannelPeak(metered.player.get(), c), expected[c])
                << "channel " << c << ", call of " << size << " frames";
        }
        sawBoth = sawBoth || (expected[0] > 0 && expected[1] > 0);
        sawSilence = sawSilence || expected[0] == 0;
    }
    EXPECT_TRUE(sawBoth);
    EXPECT_TRUE(sawSilence); // track 0 stopped: its peak fell back to 0
}

TEST(ChannelPeak, IsZeroUnlessMeasuredAndForMutedChannels) {
    Harness h(TwoVoices());
    ASSERT_TRUE(h.ok());
    h.Render(30000);
    EXPECT_EQ(ChannelPeak(h.player.get(), 0), 0);
    EXPECT_EQ(ChannelPeak(h.player.get(), 1), 0);

    SetPeakMetering(h.player.get(), 1);
    MuteChannel(h.player.get(), 1, 1);
    h.Render(2000);
    EXPECT_GT(ChannelPeak(h.player.get(), 0), 0);
    EXPECT_EQ(ChannelPeak(h.player.get(), 1), 0);

    SetPeakMetering(h.player.get(), 0);
    EXPECT_EQ(ChannelPeak(h.player.get(), 0), 0);
    h.Render(2000);
    EXPECT_EQ(ChannelPeak(h.player.get(), 0), 0);
}

TEST(ChannelPeak, MeasuringLeavesTheOutputUnchanged) {
    for (const dbmtest::GoldenCase &golden : dbmtest::GoldenCases()) {
        EXPECT_EQ(dbmtest::RenderGolden(golden, 4096, true), dbmtest::RenderGolden(golden))
            << golden.name;
    }
}

} // namespace
} // namespace playertest
