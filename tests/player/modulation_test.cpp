// Per-tick modulation: slides, tone portamento, vibrato, arpeggio, pitch steps and gains.
#include "player_fixture.h"

namespace playertest {
namespace {

// Channel 0 plays instrument 1 (c3 Hz) from row 0; channel 1 has no instrument.
ModuleSpec OneNote(uint32_t c3 = 44100) {
    // An empty 64-row pattern is enough for these tests. Octave 4, note 0 is natural pitch 384,
    // stored as 384 x 6 = 2304 at the starting speed of 6. With c3 equal to the 44100 Hz output
    // rate it gives a step of exactly 65536, one source frame per output frame, so expected steps
    // can be read straight from the pitch tables.
    ModuleSpec desc = BasicModule({Pattern(64)}, 2);
    desc.instruments = {LoopedInstrument(1, 256, c3)};
    desc.patterns[0].cells = {NoteAt(0, 0, 4, 0, 1)};
    return desc;
}

// Fixture that runs one tick, so that row 0 has built channel 0's voice chain. The tests then set
// channel fields by hand and call ApplySlides or UpdateVoices directly, which isolates one stage
// of a tick. A constructor cannot use ASSERT, so each test checks h.ok() before it touches the
// player.
class Modulation : public ::testing::Test {
  protected:
    Modulation() : h(OneNote()) {
        // Ticks uses the player without a null check, so it must not run when loading failed.
        if (h.ok()) h.Ticks(1);
    }
    Player *p() { return h.player.get(); }
    Channel &c() { return h.channel(0); }
    // Clears what row 0 set, so that a test starts from plain values at speed 6.
    void Quiet() {
        c().volumeSlide = c().panningSlide = c().pitchSlide = c().portamentoStep = 0;
        c().vibratoDepth = c().vibratoSpeed = c().vibratoPhase = 0;
        c().arpeggio[1] = c().arpeggio[2] = 0;
        p()->arpeggioTick = 0;
    }
    // Valid only while channel 0 has a voice: ResamplerOf returns null for a shorter chain. The
    // step is 16.16 fixed point.
    uint32_t Step() { return ResamplerOf(c())->step; }
    Harness h;
};

// Stored values are natural values times the speed, so at speed 6 the limits are 64 x 6 = 384 for
// volume, 128 x 6 = 768 either way for panning, and 96 x 6 = 576 to 864 x 6 = 5184 for pitch. A
// slide that would pass a limit lands on it: 5000 goes to 5100, then 5200 is cut to 5184.
TEST_F(Modulation, SlidesStopAtTheLimitsOfTheSpeed) {
    ASSERT_TRUE(h.ok());
    struct Case {
        // Member pointers let one loop drive three different value and slide pairs.
        int32_t Channel::*value;
        int16_t Channel::*slide;
        int32_t start;
        int16_t perTick;
        int32_t limit;
    } cases[] = {
        {&Channel::volume, &Channel::volumeSlide, 360, 30, 384},
        {&Channel::volume, &Channel::volumeSlide, 20, -30, 0},
        {&Channel::panning, &Channel::panningSlide, 700, 48, 768},
        {&Channel::panning, &Channel::panningSlide, -700, -48, -768},
        {&Channel::pitch, &Channel::pitchSlide, 5000, 100, 5184},
        {&Channel::pitch, &Channel::pitchSlide, 700, -100, 576},
    };
    for (const Case &k : cases) {
        Quiet();
        c().*k.value = k.start;
        c().*k.slide = k.perTick;
        ApplySlides(p());
        ApplySlides(p());
        EXPECT_EQ(c().*k.value, k.limit) << k.start << " + " << k.perTick;
        // The slide is still set here, so a third call shows that the value rests at the limit and
        // neither wraps nor bounces.
        ApplySlides(p());
        EXPECT_EQ(c().*k.value, k.limit);
        c().*k.slide = 0;
    }
}

// The target is a natural pitch while the channel's pitch is stored, so 410 means 410 x 6 = 2460.
// From 2400 a step of 42 gives 2442; the next would give 2484, past the target, so the pitch
// becomes 2460 and stays there. The sign of the step gives the direction.
TEST_F(Modulation, TonePortamentoLandsOnItsTarget) {
    ASSERT_TRUE(h.ok());
    const struct {
        int32_t pitch;
        int16_t target;
        int16_t step;
        std::vector<int32_t> path;
    } cases[] = {
        {2400, 410, 42, {2442, 2460, 2460}},
        {2460, 400, -42, {2418, 2400, 2400}},
        {2400, 500, 0, {2400, 2400, 2400}}, // no step: the target is ignored
    };
    for (const auto &k : cases) {
        Quiet();
        c().pitch = k.pitch;
        c().portamentoTarget = k.target;
        c().portamentoStep = k.step;
        for (int32_t expected : k.path) {
            ApplySlides(p());
            EXPECT_EQ(c().pitch, expected) << k.pitch << " to " << k.target;
        }
    }
}

// Global volume is not multiplied by the speed: its ceiling is 64 itself. 60 + 8 is cut to 64, and
// 3 - 8 is raised to 0.
TEST_F(Modulation, GlobalVolumeSlideStaysWithinZeroAndSixtyFour) {
    ASSERT_TRUE(h.ok());
    p()->globalVolume = 60;
    p()->globalVolumeSlide = 8;
    ApplySlides(p());
    EXPECT_EQ(p()->globalVolume, 64);
    p()->globalVolume = 3;
    p()->globalVolumeSlide = -8;
    ApplySlides(p());
    EXPECT_EQ(p()->globalVolume, 0);
}

// Natural pitch splits into an octave of 96 units and a table entry, and the octave shifts the
// result around octave 4. Pitch 96 is three octaves down, 65536 / 8 = 8192; 864 is five up, 65536
// x 32. Pitch 383 is entry 95 of octave 3, so 130129 is halved and the fraction dropped. The
// remainder of the division by the speed picks the fine entry.
TEST_F(Modulation, PitchStepsFollowTheTables) {
    ASSERT_TRUE(h.ok());
    Quiet();
    const struct {
        int32_t pitch; // stored, at speed 6
        uint32_t step;
    } cases[] = {
        {96 * 6, 8192},        {384 * 6, 65536},
        {864 * 6, 2097152},    {384 * 6 + 3, 65773}, // fine entry 3 of speed 6
        {396 * 6, 71468},                            // a semitone up
        {383 * 6, 130129 / 2},                       // the top of the octave below
    };
    for (const auto &k : cases) {
        c().pitch = k.pitch;
        UpdateVoices(p());
        EXPECT_EQ(Step(), k.step) << k.pitch;
    }
}

TEST_F(Modulation, PitchStepScalesWithTheInstrumentRate) {
    ModuleSpec desc = OneNote(8363);
    Harness low(desc);
    ASSERT_TRUE(low.ok());
    low.Ticks(1);
    // 8363 x 65536 still fits in 32 bits, and the division truncates to 12428.
    EXPECT_EQ(ResamplerOf(low.channel(0))->step, 8363u * 65536 / 44100);
    // At another speed the same natural pitch gives the same step.
    low->speed = 31;
    // The stored pitch has to carry the new speed as its factor: 384 x 31 divides back to 384 with
    // no remainder.
    low.channel(0).pitch = 384 * 31;
    UpdateVoices(low.player.get());
    EXPECT_EQ(ResamplerOf(low.channel(0))->step, 8363u * 65536 / 44100);
}

// Depth 90 at table value -256 moves the pitch by -90, from 576 to 486. The lower limit therefore
// has to apply after modulation, not just to the stored pitch.
TEST_F(Modulation, PitchesBelowTheLowestNotePlayAsTheLowestNote) {
    ASSERT_TRUE(h.ok());
    Quiet();
    c().pitch = 96 * 6;
    c().vibratoDepth = 15 * 6;
    c().vibratoPhase = 48; // the vibrato's lowest point
    UpdateVoices(p());
    EXPECT_EQ(Step(), 8192u);
}

TEST(ModulationLimits, TheStepNeverExceedsWhatTheResamplerAccepts) {
    // 192000 Hz samples at 8000 Hz, octave 15: far beyond 1008 source frames per frame.
    ModuleSpec desc = BasicModule({Pattern(8)}, 2);
    desc.instruments = {LoopedInstrument(1, 256, 192000)};
    desc.patterns[0].cells = {NoteAt(0, 0, 15, 11, 1, 0, 0xFF)};
    Harness h(desc, 8000);
    ASSERT_TRUE(h.ok());
    for (int tick = 0; tick < 3; ++tick) {
        h.Ticks(1);
        EXPECT_EQ(ResamplerOf(h.channel(0))->step, ResamplerMaxStep) << tick;
    }
    // At the ordinary limit of octave 9 the step is exact: 192000 / 8000 x 32.
    h.channel(0).pitch = 864 * 6;
    // Arpeggio offsets are added to the pitch, so they must be zero for the exact value below.
    // That value is 768 source frames per frame, still under the cap of 1008.
    h.channel(0).arpeggio[1] = h.channel(0).arpeggio[2] = 0;
    UpdateVoices(h.player.get());
    EXPECT_EQ(ResamplerOf(h.channel(0))->step, 24u * 32 * 65536);
}

// The offset is depth times the table value, shifted right by 8. Phase 60 reads -98, so depth 90
// gives -8820 >> 8 = -35, where a division would give -34.
TEST_F(Modulation, VibratoReadsThePhaseThenAdvancesIt) {
    ASSERT_TRUE(h.ok());
    Quiet();
    c().pitch = 384 * 6;
    c().vibratoSpeed = 4;
    UpdateVoices(p());
    EXPECT_EQ(c().vibratoPhase, 4);
    EXPECT_EQ(Step(), 65536u); // depth 0 leaves the pitch
    const struct {
        int16_t phase;
        int16_t depth;
        int32_t offset; // stored units added
    } cases[] = {
        {16, 5 * 6, 30},           {48, 5 * 6, -30}, {0, 90, 0},
        {1, 1, (25 * 1) >> 8},     {63, 1, -1}, // -25 >> 8 rounds toward minus infinity
        {60, 90, (90 * -98) >> 8},
    };
    for (const auto &k : cases) {
        c().vibratoPhase = k.phase;
        c().vibratoDepth = k.depth;
        // Adding 63 modulo 64 steps the phase back by one, so nearly every case also tests the
        // wrap: 16 becomes 15.
        c().vibratoSpeed = 63;
        UpdateVoices(p());
        const uint32_t withVibrato = Step();
        EXPECT_EQ(c().vibratoPhase, (k.phase + 63) & 63);
        // The reference step comes from the same conversion with vibrato off and the expected
        // offset added to the pitch, so the comparison depends on the offset alone.
        c().vibratoDepth = 0;
        c().pitch += k.offset;
        UpdateVoices(p());
        EXPECT_EQ(withVibrato, Step()) << "phase " << k.phase;
        c().pitch -= k.offset;
    }
}

TEST_F(Modulation, ArpeggioOffsetsFollowTheArpeggioTick) {
    ASSERT_TRUE(h.ok());
    Quiet();
    c().pitch = 384 * 6;
    // Offsets are in stored units: 4 semitones x 8 natural units x speed 6. Dividing by the speed
    // leaves 32, hence PitchTable[32] below; 7 semitones give entry 56.
    c().arpeggio[1] = 4 * 8 * 6;
    c().arpeggio[2] = 7 * 8 * 6;
    const uint32_t steps[] = {65536, PitchTable[32], PitchTable[56]};
    for (uint8_t tick = 0; tick < 3; ++tick) {
        p()->arpeggioTick = tick;
        UpdateVoices(p());
        EXPECT_EQ(Step(), steps[tick]) << int(tick);
        EXPECT_EQ(c().pitch, 384 * 6); // the stored pitch stays
    }
}

// The side panned towards keeps the full gain while the other falls linearly, so half right leaves
// 8192 on the left. The panning envelope moves the position by a share of the distance still left
// to the edge, which is why it cannot move a fully panned channel. In the case of volume 100, the
// volumes multiply to about 2441 and the pan ends near -2048 of 16384, leaving the right side
// about 7/8.
TEST_F(Modulation, GainsFollowTheLinearPanLaw) {
    ASSERT_TRUE(h.ok());
    const struct {
        int32_t volume, panning;
        int16_t volumeEnvelope, panningEnvelope, globalVolume;
        int16_t left, right;
    } cases[] = {
        {384, 0, 16384, 0, 64, 16384, 16384},
        {384, 768, 16384, 0, 64, 0, 16384},
        {384, -768, 16384, 0, 64, 16384, 0},
        {384, 384, 16384, 0, 64, 8192, 16384},
        {384, 0, 16384, 16384, 64, 0, 16384},
        {384, 0, 16384, -16384, 64, 16384, 0},
        {384, 384, 16384, -16384, 64, 16384, 16384}, // P 8192 moved back to the centre
        {384, 768, 16384, -16384, 64, 0, 16384},     // fully panned: not moved
        {192, 0, 16384, 0, 64, 8192, 8192},
        {384, 0, 8192, 0, 64, 8192, 8192},
        {384, 0, 16384, 0, 32, 8192, 8192},
        {100, -200, 12000, 3000, 50, 2440, 2135},
        {0, 0, 16384, 0, 64, 0, 0},
    };
    for (const auto &k : cases) {
        c().volume = k.volume;
        c().panning = k.panning;
        c().volumeEnvelopeValue = k.volumeEnvelope;
        c().panningEnvelopeValue = k.panningEnvelope;
        p()->globalVolume = k.globalVolume;
        UpdateVoices(p());
        EXPECT_EQ(c().gainLeft, k.left) << k.volume << " " << k.panning;
        EXPECT_EQ(c().gainRight, k.right) << k.volume << " " << k.panning;
    }
}

// The side away from the pan is delayed. Dividing by the speed truncates, so 34 x 6 + 5 still
// counts as 34 and gets no delay, while 35 x 6 gets one frame.
TEST_F(Modulation, PanningReachesTheStereoDelayWithoutTheEnvelope) {
    ASSERT_TRUE(h.ok());
    const struct {
        int32_t panning;
        int32_t delayLeft, delayRight;
    } cases[] = {{768, 14, 0}, {-768, 0, 14}, {35 * 6, 1, 0}, {34 * 6 + 5, 0, 0}, {0, 0, 0}};
    for (const auto &k : cases) {
        c().panning = k.panning;
        // An envelope fully to the right would change each delay below if it were included.
        c().panningEnvelopeValue = 16384;
        UpdateVoices(p());
        EXPECT_EQ(DelayOf(c())->delayLeft, k.delayLeft) << k.panning;
        EXPECT_EQ(DelayOf(c())->delayRight, k.delayRight) << k.panning;
    }
}

// Channel 1 has an empty voice chain, so UpdateVoices has to compute its gains without reaching
// for a resampler or delay node.
TEST_F(Modulation, AChannelWithoutInstrumentStillGetsGains) {
    ASSERT_TRUE(h.ok());
    Channel &idle = h.channel(1);
    idle.volume = 384;
    idle.panning = 768;
    idle.volumeEnvelopeValue = 16384;
    UpdateVoices(p());
    EXPECT_EQ(idle.gainLeft, 0);
    EXPECT_EQ(idle.gainRight, 16384);
    EXPECT_TRUE(NodeListIsEmpty(&idle.voiceChain));
}

} // namespace
} // namespace playertest
