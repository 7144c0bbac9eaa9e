// Envelopes: segments, loops, sustain points, releases, and the note start.
#include "player_fixture.h"

namespace playertest {
namespace {

constexpr uint16_t None = 0xFFFF;

struct Point {
    uint16_t position;
    int16_t value;
};

Envelope MakeEnvelope(std::vector<Point> points, uint16_t loopStart = None, uint16_t loopEnd = None,
                      uint16_t sustainA = None, uint16_t sustainB = None) {
    Envelope envelope{};
    envelope.instrument = 1;
    envelope.lastPoint = uint16_t(points.size() - 1);
    envelope.loopStart = loopStart;
    envelope.loopEnd = loopEnd;
    envelope.sustainA = sustainA;
    envelope.sustainB = sustainB;
    for (size_t i = 0; i < points.size(); ++i) {
        envelope.points[i] = {points[i].position, points[i].value};
    }
    return envelope;
}

// The state a note start leaves.
EnvelopeState Started(const Envelope &envelope) {
    EnvelopeState state{};
    state.envelope = 0;
    state.sustainA = envelope.sustainA;
    state.sustainB = envelope.sustainB;
    state.loopEnd = envelope.loopEnd;
    return state;
}

std::vector<int32_t> Steps(EnvelopeState &state, const Envelope &envelope, int ticks,
                           int32_t shift = 8) {
    std::vector<int32_t> values;
    values.reserve(size_t(ticks));
    for (int i = 0; i < ticks; ++i)
        values.push_back(StepEnvelope(&state, &envelope, shift));
    return values;
}

std::vector<int32_t> Scaled(std::vector<int32_t> values, int32_t shift = 8) {
    for (int32_t &v : values)
        v <<= shift;
    return values;
}

TEST(StepEnvelope, OnePointHoldsItsValue) {
    const Envelope e = MakeEnvelope({{7, 40}});
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 4), Scaled({40, 40, 40, 40}));
}

TEST(StepEnvelope, SegmentsInterpolateTowardZeroAndReachTheNextPointExactly) {
    const Envelope e = MakeEnvelope({{0, 64}, {10, 0}});
    EnvelopeState s = Started(e);
    std::vector<int32_t> expected;
    expected.reserve(13);
    for (int k = 0; k < 10; ++k)
        expected.push_back(16384 - k * 16384 / 10);
    expected.insert(expected.end(), {0, 0, 0});
    EXPECT_EQ(Steps(s, e, 13), expected);
    EXPECT_EQ(expected[1], 14746);
    EXPECT_EQ(expected[9], 1639);
}

TEST(StepEnvelope, PanningUsesTheSmallerScale) {
    const Envelope e = MakeEnvelope({{0, -128}, {8, 128}});
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 10, 7), (std::vector<int32_t>{-16384, -12288, -8192, -4096, 0, 4096, 8192,
                                                        12288, 16384, 16384}));
}

TEST(StepEnvelope, LoopJumpsBackWithoutPlayingTheLoopEnd) {
    // Positions 0, 10, 20, 30; the loop runs from point 1 to point 3.
    const Envelope e = MakeEnvelope({{0, 0}, {10, 40}, {20, 20}, {30, 60}}, 1, 3);
    EnvelopeState s = Started(e);
    const std::vector<int32_t> values = Steps(s, e, 71);
    EXPECT_EQ(values[10], 40 << 8);
    EXPECT_EQ(values[20], 20 << 8);
    EXPECT_EQ(values[29], (20 << 8) + 9 * ((60 - 20) << 8) / 10);
    EXPECT_EQ(values[30], 40 << 8); // point 3 is never heard
    for (int t = 30; t + 20 < 71; ++t)
        EXPECT_EQ(values[t + 20], values[t]) << t;
    for (int32_t v : values)
        EXPECT_NE(v, 60 << 8);
}

TEST(StepEnvelope, SustainPointHoldsUntilReleased) {
    const Envelope e = MakeEnvelope({{0, 64}, {4, 32}, {8, 0}}, None, None, 0);
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 3), Scaled({64, 64, 64}));
    ReleaseEnvelope(&s);
    EXPECT_EQ(s.sustainA, None);
    EXPECT_EQ(Steps(s, e, 10),
              (std::vector<int32_t>{16384, 14336, 12288, 10240, 8192, 6144, 4096, 2048, 0, 0}));
}

TEST(ReleaseEnvelope, ReleasesTheStagesInTheOrderTheEnvelopeMeetsThem) {
    // Sustain at 2 inside a loop 1..4: the sustain point first, then the loop.
    const Envelope inside =
        MakeEnvelope({{0, 0}, {2, 10}, {4, 20}, {6, 30}, {8, 40}, {10, 50}}, 1, 4, 2);
    EnvelopeState s = Started(inside);
    Steps(s, inside, 20);
    EXPECT_EQ(StepEnvelope(&s, &inside, 8), 20 << 8); // held at point 2
    ReleaseEnvelope(&s);
    EXPECT_EQ(s.sustainA, None);
    EXPECT_EQ(s.loopEnd, 4);
    const std::vector<int32_t> looping = Steps(s, inside, 12);
    EXPECT_EQ(looping[4], 10 << 8); // at point 4 it jumps back to point 1
    ReleaseEnvelope(&s);
    EXPECT_EQ(s.loopEnd, None);
    const std::vector<int32_t> out = Steps(s, inside, 30);
    EXPECT_EQ(out.back(), 50 << 8); // runs to the last point and holds

    // Sustain at 5 after a loop 1..4: the loop first, then the sustain point.
    const Envelope after =
        MakeEnvelope({{0, 0}, {2, 10}, {4, 20}, {6, 30}, {8, 40}, {10, 50}, {12, 60}}, 1, 4, 5);
    EnvelopeState t = Started(after);
    Steps(t, after, 40);
    ReleaseEnvelope(&t);
    EXPECT_EQ(t.loopEnd, None);
    EXPECT_EQ(t.sustainA, 5);
    EXPECT_EQ(Steps(t, after, 20).back(), 50 << 8); // held at point 5
    ReleaseEnvelope(&t);
    EXPECT_EQ(t.sustainA, None);
    EXPECT_EQ(Steps(t, after, 5).back(), 60 << 8);

    // Two sustain points: the earlier first.
    const Envelope two = MakeEnvelope({{0, 0}, {2, 10}, {4, 20}}, None, None, 0, 1);
    EnvelopeState u = Started(two);
    ReleaseEnvelope(&u);
    EXPECT_EQ(u.sustainA, None);
    EXPECT_EQ(u.sustainB, 1);
    EXPECT_EQ(Steps(u, two, 6).back(), 10 << 8);
    ReleaseEnvelope(&u);
    EXPECT_EQ(u.sustainB, None);
    EXPECT_EQ(Steps(u, two, 4).back(), 20 << 8);

    // Nothing to release: the loop end becomes none, which changes nothing.
    const Envelope plain = MakeEnvelope({{0, 0}, {2, 10}});
    EnvelopeState v = Started(plain);
    ReleaseEnvelope(&v);
    EXPECT_EQ(v.sustainA, None);
    EXPECT_EQ(v.sustainB, None);
    EXPECT_EQ(v.loopEnd, None);
}

TEST(StepEnvelope, ASegmentOfNoLengthLastsOneTick) {
    // Equal positions (3 to 3) and a falling one (6 to 2).
    const Envelope e = MakeEnvelope({{0, 0}, {3, 30}, {3, 60}, {6, 24}, {2, 40}});
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 10), Scaled({0, 10, 20, 30, 60, 48, 36, 24, 40, 40}));
}

TEST(StepEnvelope, ADisabledEnvelopeRunsToItsLastPointWithoutStalling) {
    // A disabled record keeps its point count with every position and value 0.
    Envelope e = MakeEnvelope({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 6), Scaled({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.point, 3);
    EXPECT_EQ(s.remaining, 0);
}

TEST(StepEnvelope, AOnePointLoopHoldsUntilItsRelease) {
    const Envelope e = MakeEnvelope({{0, 64}, {4, 32}, {8, 0}}, 1, 1);
    EnvelopeState s = Started(e);
    EXPECT_EQ(Steps(s, e, 10), Scaled({64, 56, 48, 40, 32, 32, 32, 32, 32, 32}));
    ReleaseEnvelope(&s);
    EXPECT_EQ(s.loopEnd, None);
    EXPECT_EQ(Steps(s, e, 6), Scaled({32, 24, 16, 8, 0, 0}));
}

TEST(StepEnvelope, StaleHoldPointsOfAnotherEnvelopeStayInRange) {
    // Working copies from an envelope with a loop ending at point 0, on one without a loop.
    const Envelope e = MakeEnvelope({{0, 10}, {2, 20}});
    EnvelopeState s = Started(e);
    s.loopEnd = 0;
    s.sustainA = 9;
    EXPECT_EQ(Steps(s, e, 4), (std::vector<int32_t>{2560, 3840, 5120, 5120}));
    // A point beyond the envelope holds (points past the last one are zero).
    EnvelopeState far = Started(e);
    far.point = 20;
    EXPECT_EQ(StepEnvelope(&far, &e, 8), 0);
    EXPECT_EQ(far.point, 20);
}

// Instrument 1 with a volume envelope (sustain at point 1) and a panning envelope.
ModuleSpec EnvelopeModule() {
    ModuleSpec desc = BasicModule({Pattern(16)}, 2);
    EnvelopeSpec volume;
    volume.instrument = 1;
    volume.flags = 1 | 2; // enabled, sustain A
    volume.lastPoint = 2;
    volume.sustainA = 1;
    volume.points[0] = {0, 64};
    volume.points[1] = {2, 32};
    volume.points[2] = {4, 0};
    EnvelopeSpec panning;
    panning.instrument = 1;
    panning.flags = 1;
    panning.lastPoint = 1;
    panning.points[0] = {0, -128};
    panning.points[1] = {4, 128};
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{{volume}, {}};
    desc.panningEnvelopes = dbmtest::EnvelopeChunkSpec{{panning}, {}};
    desc.patterns[0].cells = {
        NoteAt(0, 0, 4, 0, 1),
        {.row = 2, .track = 0, .note = 12, .octave = 1},
    };
    return desc;
}

TEST(Envelopes, ANoteHearsItsEnvelopesFromTheFirstTick) {
    Harness h(EnvelopeModule());
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(0);
    std::vector<int32_t> volume, panning;
    for (int tick = 0; tick < 18; ++tick) {
        h.Ticks(1);
        volume.push_back(c.volumeEnvelopeValue);
        panning.push_back(c.panningEnvelopeValue);
    }
    // Held at the sustain point until the key-off of row 2 (tick 12), then on to the end.
    const std::vector<int32_t> expectedVolume = {16384, 12288, 8192, 8192, 8192, 8192,
                                                 8192,  8192,  8192, 8192, 8192, 8192,
                                                 8192,  4096,  0,    0,    0,    0};
    EXPECT_EQ(volume, expectedVolume);
    EXPECT_EQ(panning[0], -16384);
    EXPECT_EQ(panning[4], 16384);
    EXPECT_EQ(panning[17], 16384);
    EXPECT_EQ(c.active, 1);
}

TEST(Envelopes, InactiveChannelsKeepTheirEnvelopes) {
    Harness h(EnvelopeModule());
    ASSERT_TRUE(h.ok());
    h.Ticks(2);
    Channel &c = h.channel(0);
    c.active = 0;
    const EnvelopeState before = c.volumeEnvelope;
    const int16_t value = c.volumeEnvelopeValue;
    UpdateEnvelopes(h.player.get());
    EXPECT_EQ(c.volumeEnvelopeValue, value);
    EXPECT_EQ(c.volumeEnvelope.remaining, before.remaining);
    EXPECT_EQ(c.volumeEnvelope.point, before.point);
}

// A looping volume envelope of instrument `instrument` without sustain points.
EnvelopeSpec LoopingVolumeEnvelope(uint16_t instrument, std::vector<Point> points,
                                   uint8_t loopStart, uint8_t loopEnd) {
    EnvelopeSpec envelope;
    envelope.instrument = instrument;
    envelope.flags = 1 | 4; // enabled, loop
    envelope.lastPoint = uint8_t(points.size() - 1);
    envelope.loopStart = loopStart;
    envelope.loopEnd = loopEnd;
    for (size_t i = 0; i < points.size(); ++i) {
        envelope.points[i] = {points[i].position, points[i].value};
    }
    return envelope;
}

// An instrument change without a note start leaves the working loop end of the previous
// instrument's envelope in force. Reaching it jumps to the new envelope's loop start, and
// only the new envelope's own loop decides whether that point holds.
struct StaleLoopEndCase {
    const char *name;
    bool secondSampleEmpty;        // row 1's instrument has a sample without frames
    uint8_t secondLoopEnd;         // instrument 2 loops from point 1 to this point
    CellSpec firstCell;            // row 0, track 0
    CellSpec secondCell;           // row 1, track 0
    std::vector<int32_t> expected; // volume envelope values, row 1 ticks 0 to 4
    uint16_t pointAfter;           // the state's point after them
};

class StaleLoopEnd : public testing::TestWithParam<StaleLoopEndCase> {};

TEST_P(StaleLoopEnd, OnlyTheEnvelopesOwnOnePointLoopHolds) {
    const StaleLoopEndCase &c = GetParam();
    ModuleSpec desc = BasicModule({Pattern(4)}, 2);
    SampleSpec second = DcSample();
    if (c.secondSampleEmpty) second.frames.clear();
    desc.samples.push_back(second);
    desc.instruments.push_back(LoopedInstrument(2, c.secondSampleEmpty ? 0 : 256));
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{
        {LoopingVolumeEnvelope(1, {{0, 64}, {4, 32}}, 0, 1),
         LoopingVolumeEnvelope(2, {{0, 64}, {1, 64}, {10, 0}, {20, 32}}, 1, c.secondLoopEnd)},
        {}};
    desc.patterns[0].cells = {c.firstCell, c.secondCell};
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    // Each render is one tick (882 frames at tempo 125), so an echo keeps the channel pulled.
    h.Render(882 * 6);
    std::vector<int32_t> values;
    for (int tick = 0; tick < 5; ++tick) {
        h.Render(882);
        values.push_back(h.channel(0).volumeEnvelopeValue);
    }
    EXPECT_EQ(values, c.expected);
    EXPECT_EQ(h.channel(0).volumeEnvelope.point, c.pointAfter);
    EXPECT_EQ(h.channel(0).active, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, StaleLoopEnd,
    testing::Values(
        // The note delay keeps instrument 1's loop end 1 while instrument 2's envelope runs.
        StaleLoopEndCase{"DelayedNoteAfterAnotherInstrument",
                         false,
                         3,
                         NoteAt(0, 0, 4, 0, 1),
                         NoteAt(1, 0, 4, 0, 2, 14, 0xD5),
                         {16384, 16384, 14564, 12744, 10923},
                         2},
        StaleLoopEndCase{"DelayedNoteAfterTheSameInstrument",
                         false,
                         3,
                         NoteAt(0, 0, 4, 0, 2),
                         NoteAt(1, 0, 4, 0, 2, 14, 0xD5),
                         {16384, 16384, 14564, 12744, 10923},
                         2},
        // No note start at all: the private echo keeps the channel pulled, and the envelope
        // goes on from instrument 1's segment, jumps to point 1 and moves on toward 2.
        StaleLoopEndCase{"EmptySampleUnderAnEcho",
                         true,
                         2,
                         NoteAt(0, 0, 4, 0, 1, 31, 0x20),
                         NoteAt(1, 0, 4, 0, 2),
                         {12288, 10240, 16384, 14564, 12744},
                         2}),
    [](const testing::TestParamInfo<StaleLoopEndCase> &info) { return info.param.name; });

TEST(TriggerNote, RestartsTheEnvelopesAndTheVoice) {
    Harness h(EnvelopeModule());
    ASSERT_TRUE(h.ok());
    h.Ticks(20);
    Channel &c = h.channel(0);
    ASSERT_EQ(c.volumeEnvelope.sustainA, None); // released by the key-off
    c.sampleOffset = 100;
    c.playBackwards = 1;
    c.vibratoPhase = 9;
    c.active = 0;
    TriggerNote(h.module.get(), &c);
    EXPECT_EQ(c.volumeEnvelopeValue, 16384);
    EXPECT_EQ(c.panningEnvelopeValue, 0);
    EXPECT_EQ(c.volumeEnvelope.sustainA, 1);
    EXPECT_EQ(c.volumeEnvelope.point, 0);
    EXPECT_EQ(c.volumeEnvelope.remaining, 0);
    EXPECT_EQ(c.vibratoPhase, 0);
    EXPECT_EQ(c.sampleOffset, 0);
    EXPECT_EQ(c.active, 1);
    const SampleSource *source = SourceOf(c);
    EXPECT_EQ(source->backwards, 1);
    EXPECT_EQ(source->direction, 2);
    EXPECT_EQ(source->position, 256 - 100); // counted from the end when playing backwards
    EXPECT_EQ(ResamplerOf(c)->restart, 1);
}

} // namespace
} // namespace playertest
