/*
 * Builds module descriptions in memory and pairs them with a start song and a length for
 * rendering. Small helpers make cells, patterns, waveforms, instruments and envelopes. The module
 * functions combine these into a ModuleSpec, and GoldenCases lists the renderings to make. The
 * descriptions stay plain data until RenderGolden passes them to BuildModule, loads the resulting
 * bytes and plays them. The three modules share one instrument set, so a change to a waveform or
 * an instrument there can alter the output of every case. The arithmetic is integer only and the
 * noise seed is fixed, so the same description results on every run.
 */
#include "tests/support/golden_modules.h"

#include <algorithm>

namespace dbmtest {
namespace {

// A cell with a note (octave 1..9 as the patterns count them; note 12 and above: key-off).
// A cell with effects only.
CellSpec E(uint16_t row, uint8_t track, uint8_t command1, uint8_t parameter1, uint8_t command2 = 0,
           uint8_t parameter2 = 0) {
    // Octave 0 means no note and instrument 0 adds no instrument field, so only the effect columns
    // carry data. In a cell whose flags stay at -1, a zero parameter sets no flag bit: command 3
    // with parameter 0x00 is packed as the command byte alone.
    return NoteAt(row, track, 0, 0, 0, command1, parameter1, command2, parameter2);
}

// A key-off, optionally with an instrument number.
CellSpec Off(uint16_t row, uint8_t track, uint8_t instrument = 0) {
    // A key-off needs a note above 11 together with a non-zero octave, because octave 0 would read
    // as no note at all. Octave 1 with note 12 is the smallest such pair.
    return NoteAt(row, track, 1, 12, instrument);
}

// Lets the cell lists below be written in any convenient order. The vector is taken by value, so
// it can be sorted here and then moved into the result.
PatternSpec MakePattern(uint16_t rows, std::vector<CellSpec> cells) {
    // The writer keeps the given order within a row, so tracks have to be sorted here as well. In
    // the first commands pattern, row 16 lists track 6 before track 3 and comes out as 3, 6. Being
    // stable, the sort keeps two cells of the same row and track in their listed order.
    std::stable_sort(cells.begin(), cells.end(), [](const CellSpec &a, const CellSpec &b) {
        return a.row != b.row ? a.row < b.row : a.track < b.track;
    });
    PatternSpec pattern;
    pattern.rowCount = rows;
    pattern.cells = std::move(cells);
    return pattern;
}

// Integer waveforms.
SampleSpec Triangle(int frames, int period, int amplitude) {
    // The period must be even and at least 2. Period 1 makes half zero and divides by it, and an
    // odd period overshoots the amplitude: with period 5, half is 2 but rise reaches 3.
    SampleSpec sample;
    sample.flags = 2;
    for (int i = 0; i < frames; ++i) {
        const int phase = i % period;
        const int half = period / 2;
        const int rise = phase < half ? phase : period - phase;
        // Multiplying before dividing keeps the slope exact to within one unit. With period 64 and
        // amplitude 6000, phase 0 gives -6000, phase 16 gives 0, phase 32 gives the peak of 6000
        // and phase 48 is back at 0.
        sample.frames.push_back(-amplitude + 2 * amplitude * rise / half);
    }
    return sample;
}

// 32-bit data: the loader keeps the upper 16 bits.
SampleSpec Square32(int frames, int period, int amplitude) {
    SampleSpec sample;
    sample.flags = 4;
    for (int i = 0; i < frames; ++i) {
        // With period 20 the first 10 frames are positive and the next 10 negative.
        const int value = (i % period) < period / 2 ? amplitude : -amplitude;
        // The amplitude must fit in 16 signed bits, since it ends up in the upper half of the
        // word. The shift is done unsigned so that a negative value keeps its bit pattern without
        // shifting a signed number. The low 16 bits are zero, so the loader drops nothing.
        sample.frames.push_back(int32_t(uint32_t(value) << 16));
    }
    return sample;
}

// 8-bit data: the loader moves it to the upper byte.
SampleSpec Saw8(int frames) {
    SampleSpec sample;
    sample.flags = 1;
    for (int i = 0; i < frames; ++i) {
        // One ramp over the whole sample, whatever its length. For 128 frames it starts at -40,
        // passes 0 at frame 64 and ends at 39, which stays inside a signed byte, as flags 1 writes
        // just the low 8 bits.
        sample.frames.push_back(-40 + (i * 80) / frames);
    }
    return sample;
}

// The same seed gives the same frames each time, which a pinned checksum depends on.
SampleSpec Noise(int frames, uint32_t seed) {
    SampleSpec sample;
    sample.flags = 2;
    uint32_t x = seed;
    for (int i = 0; i < frames; ++i) {
        // The state is unsigned, so the multiplication wraps modulo 2^32 with a defined result.
        x = x * 1103515245u + 12345u;
        // The upper half of the state is read as a signed value and divided by 8, giving -4096 to
        // 4095. Seed 7 makes the first state 3429651764, whose upper half is 52332, or -13204
        // signed, and the frame becomes -1650.
        sample.frames.push_back(int16_t(x >> 16) / 8);
    }
    return sample;
}

// The frequency comes before the volume here, the reverse of InstrumentSpec, and both are plain
// integers, so swapped arguments still compile. The loop is given as start and length, not as
// start and end.
InstrumentSpec Instrument(const char *name, uint16_t sample, uint32_t c3, uint16_t volume,
                          int16_t panning, uint16_t loopType, uint32_t loopStart,
                          uint32_t loopLength) {
    InstrumentSpec instrument;
    instrument.name = name;
    instrument.sampleNumber = sample;
    instrument.c3Frequency = c3;
    instrument.volume = volume;
    instrument.panning = panning;
    instrument.flags = loopType;
    instrument.loopStart = loopStart;
    instrument.loopLength = loopLength;
    return instrument;
}

// The five instruments the modules share.
void AddInstruments(ModuleSpec &desc) {
    // Replaces the sample and instrument lists, so anything a module adds of its own must come
    // after this call. List order fixes the 1-based numbers that the instruments below refer to.
    desc.samples = {
        Triangle(64, 64, 6000), Square32(100, 20, 9000),    Saw8(128),
        Noise(6000, 7),         Triangle(70000, 500, 5000),
    };
    // The loops stay within their samples: the square's covers frames 20 to 79, three whole
    // periods, and the saw's ends exactly at 128. The long one runs from 60000 to 70000, so both
    // its end and the sample length exceed what 16 bits can hold. Only the noise has no loop.
    desc.instruments = {
        Instrument("triangle", 1, 8363, 64, 0, 1, 0, 64),
        Instrument("square", 2, 16000, 48, -40, 2, 20, 60),
        Instrument("saw", 3, 22050, 56, 50, 1, 32, 96),
        Instrument("noise", 4, 44100, 40, 0, 0, 0, 0),
        Instrument("long", 5, 8363, 64, -10, 1, 60000, 10000),
    };
}

// Takes 1 to 32 points. The sustain and loop arguments are indices into the points, not positions
// in time.
EnvelopeSpec Envelope(uint16_t instrument, uint8_t flags, std::vector<EnvelopePointSpec> points,
                      uint8_t sustainA = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0,
                      uint8_t sustainB = 0) {
    EnvelopeSpec envelope;
    envelope.instrument = instrument;
    envelope.flags = flags;
    // The record stores the index of the last point rather than a count, so six points give 5. An
    // empty list would wrap to 255.
    envelope.lastPoint = uint8_t(points.size() - 1);
    envelope.sustainA = sustainA;
    envelope.loopStart = loopStart;
    envelope.loopEnd = loopEnd;
    envelope.sustainB = sustainB;
    // Entries after the last given point keep their zero position and value. The array holds 32
    // entries and the loop does not check, so a longer list would write past it.
    for (size_t i = 0; i < points.size(); ++i)
        envelope.points[i] = points[i];
    return envelope;
}

} // namespace

ModuleSpec GoldenCommandsModule() {
    ModuleSpec desc;
    desc.version = 3;
    desc.name = "golden commands";
    desc.trackCount = 8;
    // The empty last field leaves the declared order count unset, so the real number of orders is
    // written.
    desc.songs = {{"commands", {0, 1, 2, 3}, {}}};
    AddInstruments(desc);
    // Commands are decimal and parameters hexadecimal. Besides 0 to 35, the unlisted commands 36,
    // 40 and 255 appear, and the high digits of command 14's parameters cover 0 to 15. When moving
    // or dropping a cell, check that its command or sub-command still occurs elsewhere, or the
    // coverage is lost.
    desc.patterns = {
        MakePattern(32,
                    {
                        NoteAt(0, 0, 4, 0, 1, 0, 0x37),
                        NoteAt(0, 1, 3, 7, 2, 12, 0x30, 8, 0x40),
                        NoteAt(0, 2, 5, 0, 3, 1, 0x03),
                        NoteAt(0, 3, 4, 5, 4, 9, 0x08),
                        NoteAt(0, 4, 2, 0, 5, 4, 0x46),
                        NoteAt(0, 5, 4, 2, 1, 25, 0x20),
                        E(0, 7, 15, 0x05, 15, 0x8C),
                        E(2, 0, 0, 0x47),
                        E(4, 1, 10, 0x02),
                        E(4, 2, 2, 0x02),
                        E(4, 5, 25, 0x00),
                        E(6, 1, 10, 0xF2),
                        E(6, 2, 1, 0xF3),
                        E(6, 5, 25, 0x03),
                        NoteAt(8, 0, 5, 0, 1, 3, 0x08),
                        E(9, 0, 3, 0x00),
                        E(10, 0, 5, 0x02),
                        E(11, 0, 5, 0x00, 1, 0x00),
                        E(12, 4, 4, 0x00),
                        E(13, 4, 6, 0x10),
                        E(14, 4, 6, 0x00, 2, 0x00),
                        NoteAt(16, 6, 3, 0, 5, 14, 0x71),
                        NoteAt(16, 3, 4, 9, 5, 9, 0x40, 9, 0x20),
                        E(18, 1, 12, 0x40, 10, 0x0F),
                        E(20, 2, 14, 0x1F, 14, 0x23),
                        E(21, 1, 14, 0xA4, 14, 0xB2),
                        NoteAt(22, 3, 4, 0, 4, 14, 0x30, 9, 0x04),
                        E(24, 5, 14, 0x8C),
                        E(24, 7, 16, 0x30, 17, 0x02),
                        NoteAt(26, 6, 4, 0, 1, 14, 0x93),
                        E(26, 7, 17, 0x00),
                        NoteAt(28, 6, 4, 4, 2, 14, 0xC3),
                        NoteAt(28, 5, 4, 0, 3, 14, 0xD2),
                        E(29, 7, 17, 0x40, 16, 0x50),
                        E(30, 0, 14, 0x40),
                        Off(30, 1),
                        E(31, 7, 13, 0x00),
                    }),
        MakePattern(32,
                    {
                        NoteAt(0, 0, 4, 0, 1),
                        NoteAt(0, 1, 4, 4, 3, 10, 0x10),
                        E(0, 7, 14, 0x60),
                        NoteAt(2, 2, 4, 7, 2, 4, 0x24),
                        E(3, 7, 14, 0x62),
                        E(4, 0, 14, 0xE1),
                        E(4, 1, 10, 0x01),
                        E(6, 2, 15, 0x03),
                        E(6, 3, 12, 0x41, 16, 0x41),
                        E(8, 0, 7, 0x12),
                        E(8, 1, 20, 0x55),
                        E(8, 2, 36, 0x11),
                        E(8, 3, 255, 0xFF, 30, 0x01),
                        NoteAt(8, 4, 5, 5, 1, 0, 0x00),
                        E(8, 5, 14, 0x00, 14, 0x50),
                        E(8, 6, 14, 0xF0, 18, 0x22),
                        E(10, 7, 15, 0x06, 15, 0x7D),
                        NoteAt(12, 0, 4, 0, 1, 8, 0x00),
                        NoteAt(12, 1, 4, 0, 3, 8, 0xFF),
                        NoteAt(12, 2, 4, 0, 2, 14, 0x88),
                        NoteAt(14, 2, 1, 0, 1, 2, 0x20),
                        NoteAt(14, 3, 8, 11, 3, 1, 0x40),
                        NoteAt(20, 4, 4, 0, 2, 4, 0xFF),
                        NoteAt(20, 5, 4, 0, 1, 0, 0xFF),
                        E(24, 0, 11, 0x02),
                    }),
        MakePattern(32,
                    {
                        NoteAt(0, 0, 3, 0, 5, 9, 0xFF),
                        NoteAt(0, 1, 4, 0, 4, 14, 0x30),
                        NoteAt(0, 2, 6, 0, 2, 3, 0x00),
                        NoteAt(4, 2, 5, 7, 1, 3, 0x20),
                        NoteAt(6, 2, 5, 0, 1, 5, 0x01),
                        NoteAt(8, 3, 9, 0, 3, 2, 0xF8),
                        NoteAt(8, 4, 2, 3, 1, 1, 0x01, 14, 0x14),
                        NoteAt(10, 5, 7, 7, 2, 6, 0x0F),
                        E(12, 6, 17, 0x10, 25, 0x10),
                        E(16, 0, 11, 0x03),
                        E(16, 1, 13, 0x08),
                    }),
        MakePattern(32,
                    {
                        NoteAt(8, 0, 4, 0, 1, 31, 0x10),
                        NoteAt(8, 1, 4, 3, 3, 32, 0x20, 33, 0x40),
                        NoteAt(8, 2, 4, 7, 2, 34, 0x60, 35, 0x80),
                        E(12, 3, 31, 0x20, 31, 0x21),
                        E(14, 0, 31, 0x11),
                        // Commands without an action.
                        E(15, 0, 19, 0x11, 21, 0x22),
                        E(15, 1, 22, 0x33, 23, 0x44),
                        E(15, 2, 24, 0x55, 26, 0x66),
                        E(15, 3, 27, 0x77, 28, 0x88),
                        E(15, 4, 29, 0x99, 40, 0xAA),
                        NoteAt(16, 4, 5, 0, 5, 14, 0x7F),
                        // A loud chord that clips, ringing on once the song has stopped.
                        NoteAt(18, 0, 4, 0, 2, 12, 0x3C),
                        NoteAt(18, 1, 4, 0, 2, 12, 0x3C),
                        NoteAt(18, 2, 4, 0, 2, 12, 0x3C),
                        NoteAt(18, 3, 4, 0, 2, 12, 0x3C),
                        NoteAt(18, 4, 4, 0, 2, 12, 0x3C),
                        E(18, 7, 16, 0x40),
                        E(20, 7, 15, 0x00),
                    }),
    };
    return desc;
}

ModuleSpec GoldenEnvelopesModule() {
    ModuleSpec desc;
    // The panning points below are written on the 0 to 64 scale of version 2, so the version and
    // those values have to change together.
    desc.version = 2;
    desc.name = "golden envelopes";
    desc.trackCount = 4;
    desc.songs = {{"envelopes", {0, 1}, {}}};
    AddInstruments(desc);
    // Flags: bit 0 enabled, 1 sustain A, 2 loop, 3 sustain B.
    EnvelopeChunkSpec volume;
    // Instrument 1 sustains at point 2 (position 10, value 40) and loops over points 3 to 4.
    // Instrument 2 loops on point 1 alone. Instrument 3 is disabled, and its positions run
    // backwards. Instrument 4 has two points at position 3 and then one at 1, with only sustain B
    // set, at point 4. Instrument 5 places sustain A on a later point than sustain B.
    volume.envelopes = {
        Envelope(1, 1 | 2 | 4, {{0, 0}, {4, 64}, {10, 40}, {20, 48}, {30, 20}, {40, 0}}, 2, 3, 4),
        Envelope(2, 1 | 4, {{0, 64}, {6, 32}, {12, 0}}, 0, 1, 1),
        Envelope(3, 0, {{0, 64}, {9, 9}, {3, 3}, {5, 5}}),
        Envelope(4, 1 | 8, {{0, 64}, {3, 20}, {3, 60}, {1, 10}, {8, 30}, {12, 0}}, 0, 0, 0, 4),
        Envelope(5, 1 | 2 | 8, {{0, 64}, {8, 32}, {16, 48}, {24, 0}}, 2, 0, 0, 1),
    };
    EnvelopeChunkSpec panning; // version 2 values: 0 left, 32 centre, 64 right
    // Instruments 3 and 4 have no panning record, so their notes play with a volume envelope only.
    panning.envelopes = {
        Envelope(1, 1 | 4, {{0, 0}, {8, 64}, {16, 32}}, 0, 0, 2),
        Envelope(2, 1 | 2 | 8, {{0, 32}, {5, 0}, {10, 64}, {20, 32}}, 1, 0, 0, 2),
        Envelope(5, 1, {{0, 64}, {30, 0}}),
    };
    desc.volumeEnvelopes = volume;
    desc.panningEnvelopes = panning;
    // Notes are followed by key-offs on the same track, in places twice, so that an envelope with
    // two hold points meets more than one release. Row 18 of the first pattern has an instrument
    // number without a note, and row 6 of the second a key-off with an instrument number.
    desc.patterns = {
        MakePattern(32,
                    {
                        NoteAt(0, 0, 4, 0, 1),
                        NoteAt(0, 1, 3, 7, 2),
                        NoteAt(2, 2, 4, 4, 3),
                        NoteAt(2, 3, 5, 0, 4),
                        Off(8, 0),
                        Off(10, 1),
                        Off(10, 2),
                        Off(12, 3),
                        Off(16, 0),
                        NoteAt(18, 1, 0, 0, 2),
                        Off(20, 1),
                        NoteAt(22, 3, 4, 0, 4, 10, 0x01),
                        Off(24, 3),
                        Off(26, 3),
                        NoteAt(28, 0, 4, 5, 5),
                    }),
        MakePattern(32,
                    {
                        NoteAt(0, 1, 5, 0, 1, 3, 0x04),
                        Off(4, 0),
                        Off(6, 0, 2),
                        NoteAt(8, 2, 4, 0, 5, 14, 0xD2),
                        Off(12, 2),
                        NoteAt(14, 0, 3, 0, 1, 14, 0x92),
                        Off(20, 0),
                        Off(24, 2),
                        E(31, 3, 15, 0x00),
                    }),
    };
    return desc;
}

ModuleSpec GoldenEchoModule() {
    ModuleSpec desc;
    desc.version = 3;
    desc.name = "golden echo";
    desc.trackCount = 4;
    // Pattern 2 belongs to both the second and the third song, so editing it changes two
    // renderings. The third song plays the 4-row pattern 3 first and then the 8 rows of pattern 2.
    desc.songs = {
        {"first", {0, 1}, {}},
        {"second", {2}, {}},
        {"third", {3, 2}, {}},
    };
    AddInstruments(desc);
    // A zero in the mask switches the echo on, so tracks 0 and 2 start with it and tracks 1 and 3
    // without. The mask has one byte for each of the 4 tracks, and the empty second field writes
    // its real length.
    desc.dspe = DspeSpec{{0, 1, 0, 1}, {}, 40, 100, 90, 200};
    // Command 31 appears on tracks 1 and 3 in the first row, so the tracks the mask leaves off are
    // addressed from the start.
    desc.patterns = {
        MakePattern(16,
                    {
                        NoteAt(0, 0, 4, 0, 4),
                        NoteAt(0, 1, 4, 4, 2, 31, 0x00),
                        NoteAt(0, 2, 5, 0, 3),
                        NoteAt(0, 3, 3, 0, 1, 31, 0x20),
                        E(2, 0, 32, 0x20, 33, 0x50),
                        E(4, 3, 34, 0x40, 35, 0x10),
                        E(6, 2, 31, 0x01),
                        NoteAt(8, 0, 4, 7, 4),
                        E(8, 1, 31, 0x11),
                        E(10, 3, 31, 0x10),
                        E(12, 0, 31, 0x10, 34, 0xFF),
                        E(14, 3, 31, 0x21),
                    }),
        MakePattern(16,
                    {
                        NoteAt(0, 0, 4, 0, 2, 32, 0x00),
                        E(0, 3, 31, 0x20, 32, 0xFF),
                        E(2, 3, 33, 0xFF, 35, 0xFF),
                        NoteAt(4, 3, 4, 0, 4),
                        E(8, 1, 31, 0x00, 35, 0x00),
                        Off(12, 0),
                    }),
        MakePattern(8,
                    {
                        NoteAt(0, 0, 5, 0, 3, 31, 0x00),
                        NoteAt(0, 1, 4, 0, 1, 31, 0x20),
                        E(1, 1, 33, 0x00, 34, 0x80),
                        E(2, 0, 35, 0x00, 32, 0x05),
                        NoteAt(4, 2, 4, 9, 4),
                    }),
        MakePattern(4,
                    {
                        NoteAt(0, 0, 4, 0, 4, 31, 0x21),
                        NoteAt(0, 2, 4, 0, 2, 15, 0x03),
                        E(2, 3, 32, 0x80),
                    }),
    };
    return desc;
}

// Builds new module descriptions on every call, and each case owns its own copy, including the
// three made from the echo module.
std::vector<GoldenCase> GoldenCases() {
    // Song numbers count from 0, and lengths are seconds times the 44100 Hz rate: 14 seconds is
    // 617400 frames. RenderGolden keeps asking until the full length is delivered, even after a
    // song has stopped, so changing a length changes the output that is compared.
    return {
        {"commands", GoldenCommandsModule(), 0, 44100 * 14},
        {"envelopes", GoldenEnvelopesModule(), 0, 44100 * 9},
        {"echo song 0", GoldenEchoModule(), 0, 44100 * 6},
        {"echo song 1", GoldenEchoModule(), 1, 44100 * 4},
        {"echo song 2", GoldenEchoModule(), 2, 44100 * 5},
    };
}

} // namespace dbmtest
