// The player object: creation, amplification, position, reset and destruction.
#include "player_fixture.h"

namespace playertest {
namespace {

ModuleSpec TracksModule(uint16_t tracks) {
    return BasicModule({Pattern(64)}, tracks);
}

// Both ends of the range 8000 to 192000 are accepted, and a buffer of a single frame is enough.
TEST(CreatePlayer, RefusesInvalidArguments) {
    ModulePtr module = Load(TracksModule(4));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CreatePlayer(nullptr, 44100, 1024), nullptr);
    EXPECT_EQ(CreatePlayer(module.get(), 7999, 1024), nullptr);
    EXPECT_EQ(CreatePlayer(module.get(), 192001, 1024), nullptr);
    EXPECT_EQ(CreatePlayer(module.get(), 44100, 0), nullptr);
    for (uint32_t frequency : {8000u, 192000u}) {
        // The player is destroyed at the end of each pass, while the module it was made from is
        // still alive.
        PlayerPtr player(CreatePlayer(module.get(), frequency, 1));
        EXPECT_NE(player, nullptr) << frequency;
    }
}

TEST(CreatePlayer, StartsAtTheFirstOrderWithSilentChannels) {
    // The first order names pattern 3, so a player that merely started at pattern 0 would fail.
    ModuleSpec desc = BasicModule({Pattern(8), Pattern(8), Pattern(8), Pattern(8)}, 4, {3, 1});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->pattern, 3);
    EXPECT_EQ(h->song, 0);
    EXPECT_EQ(h->order, 0);
    EXPECT_EQ(h->row, 0);
    EXPECT_EQ(h->tick, 0);
    EXPECT_EQ(h->playMode, 6);
    EXPECT_EQ(h->speed, 6);
    EXPECT_EQ(h->tempo, 125);
    EXPECT_EQ(h->globalVolume, 64);
    EXPECT_EQ(h->framesToTick, 0);
    // -1 means that nothing is requested, since 0 is a valid row and order.
    EXPECT_EQ(h->breakRow, -1);
    EXPECT_EQ(h->jumpOrder, -1);
    EXPECT_EQ(h->loopJump, -1);
    EXPECT_EQ(h->bufferFrames, 44100u);
    const int16_t limits[] = {h->volumeMin,  h->volumeMax, h->panningMin,
                              h->panningMax, h->pitchMin,  h->pitchMax};
    // These limits are for speed 6: volume 64 x 6, panning 128 x 6 either way, pitch 96 x 6 to 864
    // x 6.
    const int16_t expected[] = {0, 384, -768, 768, 576, 5184};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(limits[i], expected[i]) << i;
    for (int i = 0; i < 4; ++i) {
        Channel &c = h.channel(i);
        EXPECT_EQ(c.instrument, 0);
        EXPECT_EQ(c.active, 0);
        EXPECT_EQ(c.muted, 0);
        EXPECT_EQ(c.portamentoTarget, 576);
        EXPECT_EQ(c.triggerCountdown, 0x7FFFFFFF);
        EXPECT_EQ(c.cutCountdown, 0x7FFFFFFF);
        EXPECT_EQ(c.volumeEnvelope.envelope, 0xFFFF);
        EXPECT_EQ(c.panningEnvelope.envelope, 0xFFFF);
        EXPECT_EQ(c.volumeEnvelope.loopEnd, 0xFFFF);
        EXPECT_EQ(c.panningEnvelope.sustainA, 0xFFFF);
        EXPECT_EQ(c.echoDelay, 64);
        EXPECT_EQ(c.echoFeedback, 128);
        EXPECT_EQ(c.echoMix, 128);
        EXPECT_EQ(c.echoCross, 255);
        EXPECT_TRUE(NodeListIsEmpty(&c.voiceChain));
        // ASSERT, because the head of an empty list is not a real node and its kind must not be
        // read.
        ASSERT_EQ(NodeCount(c.effectChain), 1);
        EXPECT_EQ(c.effectChain.head->kind, NodeVoiceTap);
    }
    // The delay table of the stereo placement, for 44100 Hz.
    EXPECT_EQ(h->delayTable[33], 0);
    EXPECT_EQ(h->delayTable[34], 1);
    // This is the delay a fully panned channel gets.
    EXPECT_EQ(h->delayTable[127], 14);
}

// The gain is 65536 divided by the track count, truncated: 65536 / 254 = 258. The clip threshold
// is 0x7FFFFFFF divided by the gain, also truncated, so that a mix value within it can be
// multiplied by the gain without leaving 32 bits.
TEST(CreatePlayer, GainIsDividedAmongTheTracks) {
    const struct {
        uint16_t tracks;
        int32_t gain;
        int32_t clip;
    } cases[] = {{2, 32768, 65535}, {4, 16384, 131071}, {254, 258, 8323580}};
    for (const auto &c : cases) {
        Harness h(TracksModule(c.tracks));
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h->gain, c.gain) << c.tracks;
        EXPECT_EQ(h->clipThreshold, c.clip) << c.tracks;
    }
}

TEST(CreatePlayer, TracksWithTheDspFlagStartWithASharedEcho) {
    ModuleSpec desc = TracksModule(4);
    // A mask byte of 0 turns the track's echo on and a nonzero one leaves it off, so 1 and 255 act
    // alike.
    desc.dspe = dbmtest::DspeSpec{{0, 1, 0, 255}, {}, 10, 20, 30, 40};
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    const int32_t expected[] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        Channel &c = h.channel(i);
        EXPECT_EQ(EchoKindOf(c), expected[i]) << i;
        EXPECT_EQ(NodeCount(c.effectChain), expected[i] ? 2 : 1) << i;
        EXPECT_EQ(c.effectChain.head->kind, NodeVoiceTap);
        // Channels that start without an echo take the module's four values too.
        EXPECT_EQ(c.echoDelay, 10);
        EXPECT_EQ(c.echoFeedback, 20);
        EXPECT_EQ(c.echoMix, 30);
        EXPECT_EQ(c.echoCross, 40);
    }
    // The echo runs with its own defaults until an echo command sends the channel's values.
    const Echo *echo = reinterpret_cast<const Echo *>(h.channel(0).effectChain.tailPred);
    // 5645 frames are 128 ms at 44100 Hz; neither this nor the wet gain reflects the module's 10
    // and 30.
    EXPECT_EQ(echo->delayFrames, 5645);
    EXPECT_EQ(echo->wetGain, 128);
}

// The gain is 65536 x 2^(dB/6) / tracks, so 6 dB doubles it. Negative values that are not
// multiples of 6 round down to the lower octave: -7 is 5 dB above -12, giving 58386 / 4 = 14596.
// At -200 dB nothing is left of the gain, and the threshold takes its largest value instead of
// dividing by zero.
TEST(SetAmplification, StepsOfTheSixthRootOfTwo) {
    const struct {
        uint16_t tracks;
        int16_t dB;
        int32_t gain;
        int32_t clip;
    } cases[] = {
        {4, 16, 104032, 20642},   {8, 16, 52016, 41285},  {2, 0, 32768, 65535},
        {2, 6, 65536, 32767},     {2, 1, 36781, 58385},   {2, -1, 29193, 73561},
        {2, -6, 16384, 131071},   {2, -7, 14596, 147128}, {2, 5, 58386, 36780},
        {2, -200, 0, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        Harness h(TracksModule(c.tracks));
        ASSERT_TRUE(h.ok());
        SetAmplification(h.player.get(), c.dB);
        EXPECT_EQ(h->gain, c.gain) << c.tracks << " tracks, " << c.dB << " dB";
        EXPECT_EQ(h->clipThreshold, c.clip) << c.tracks << " tracks, " << c.dB << " dB";
    }
}

TEST(SetAmplification, SaturatesInsteadOfOverflowing) {
    Harness h(TracksModule(2));
    ASSERT_TRUE(h.ok());
    SetAmplification(h.player.get(), 180); // 2^30 / 2 tracks: 2^45 in 16.16
    EXPECT_EQ(h->gain, 0x7FFFFFFF);
    EXPECT_EQ(h->clipThreshold, 1);
    // The extremes of the parameter type call for thousands of doublings or halvings, far more
    // than a 32-bit shift allows.
    SetAmplification(h.player.get(), 32767);
    EXPECT_EQ(h->gain, 0x7FFFFFFF);
    SetAmplification(h.player.get(), 90); // 2^15 x 65536 / 2: the last value that fits
    EXPECT_EQ(h->gain, 0x40000000);
    SetAmplification(h.player.get(), -32768);
    EXPECT_EQ(h->gain, 0);
    EXPECT_EQ(h->clipThreshold, 0x7FFFFFFF);
}

TEST(SetPosition, MovesWithinTheModuleAndIgnoresPositionsOutsideIt) {
    ModuleSpec desc = BasicModule({Pattern(8), Pattern(16)}, 2, {0, 1});
    desc.songs.push_back(SongSpec{"second", {1}, {}});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    // A pending break and a tick in mid-row, set to tell what a move clears from what it keeps.
    h->breakRow = 3;
    h->tick = 2;
    SetPosition(h.player.get(), 1, 0, 15);
    EXPECT_EQ(h->song, 1);
    EXPECT_EQ(h->order, 0);
    EXPECT_EQ(h->row, 15);
    EXPECT_EQ(h->pattern, 1);
    EXPECT_EQ(h->tick, 0);
    EXPECT_EQ(h->breakRow, 3); // requests stay pending

    // In turn: no song 2, no order 1 in song 1, no row 8 in pattern 0, no order 2 in song 0, no
    // row 16 in pattern 1. A refused request must leave the whole position alone, not just the
    // part that was out of range.
    const uint32_t outside[][3] = {{2, 0, 0}, {1, 1, 0}, {0, 0, 8}, {0, 2, 0}, {1, 0, 16}};
    for (const auto &p : outside) {
        SetPosition(h.player.get(), p[0], p[1], p[2]);
        EXPECT_EQ(h->song, 1);
        EXPECT_EQ(h->order, 0);
        EXPECT_EQ(h->row, 15);
        EXPECT_EQ(h->pattern, 1);
    }
    // Row 9 exists only in pattern 1, so the row has to be checked against the pattern of the new
    // order, not against the first one.
    SetPosition(h.player.get(), 0, 1, 9);
    EXPECT_EQ(h->pattern, 1);
    EXPECT_EQ(h->row, 9);
}

// Row 0 changes everything the reset must undo: channel 0 loses its shared echo (kind 1), channel
// 1 gains a private one (kind 2), and the speed becomes 3.
TEST(ResetPlayer, ReturnsToTheStartAndKeepsEachChannelsTap) {
    ModuleSpec desc = BasicModule({Pattern(8), Pattern(8)}, 2, {1, 0});
    desc.dspe = dbmtest::DspeSpec{{0, 1}, {}, 64, 128, 128, 255};
    desc.patterns[1].cells = {
        NoteAt(0, 0, 4, 0, 1, 0x1F, 0x01),
        NoteAt(0, 1, 4, 0, 1, 0x1F, 0x20, 0x0F, 3),
    };
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    // Taken before rendering, so that the later comparison proves the tap nodes are the same
    // objects and not new ones.
    AudioNode *taps[2] = {h.channel(0).effectChain.head, h.channel(1).effectChain.head};
    h.Render(2000);
    ASSERT_EQ(h.channel(0).instrument, 1);
    EXPECT_EQ(EchoKindOf(h.channel(0)), 0);
    EXPECT_EQ(EchoKindOf(h.channel(1)), 2);
    EXPECT_EQ(h->speed, 3);
    // An arbitrary marker: effect memory, like the amplification set next, has to survive the
    // reset.
    h->memGlobalVolumeSlide = 7;
    SetAmplification(h.player.get(), 16);
    const int32_t gain = h->gain;

    // With 0 as the second argument the channels come back muted, as checked below.
    ResetPlayer(h.player.get(), 0);
    EXPECT_EQ(h->pattern, 1);
    EXPECT_EQ(h->order, 0);
    EXPECT_EQ(h->row, 0);
    EXPECT_EQ(h->speed, 6);
    EXPECT_EQ(h->framesToTick, 0);
    EXPECT_EQ(h->gain, gain);
    EXPECT_EQ(h->memGlobalVolumeSlide, 7);
    for (int i = 0; i < 2; ++i) {
        Channel &c = h.channel(i);
        EXPECT_EQ(c.muted, 1);
        EXPECT_EQ(c.instrument, 0);
        EXPECT_EQ(c.active, 0);
        EXPECT_TRUE(NodeListIsEmpty(&c.voiceChain));
        EXPECT_EQ(c.effectChain.head, taps[i]);
    }
    // The module's echoes come back, the private one is gone.
    EXPECT_EQ(EchoKindOf(h.channel(0)), 1);
    EXPECT_EQ(EchoKindOf(h.channel(1)), 0);
    EXPECT_EQ(NodeCount(h.channel(1).effectChain), 1);

    // A muted player renders silence but plays on.
    const std::vector<int16_t> out = h.Render(1000);
    for (int16_t sample : out)
        ASSERT_EQ(sample, 0);
    // The note on row 0 was started although the channel is muted, so muting affects the sound and
    // not the sequencing.
    EXPECT_EQ(h.channel(0).active, 1);
}

TEST(DestroyPlayer, AcceptsNull) {
    // There is nothing to compare; the test passes if the call returns.
    DestroyPlayer(nullptr);
}

} // namespace
} // namespace playertest
