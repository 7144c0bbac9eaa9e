// write_comparison_modules: writes modules for comparing two builds of dbmplay into a folder:
// the golden modules of the tests, and COUNT generated ones (seeded, so the same every time)
// with notes, looped and one-shot samples, envelopes, echoes, several songs, and the commands
// that steer a song's course and its end (jumps, breaks, pattern loops, stops, speed and
// tempo), each written by the project's DBM writer.
#include "tests/support/dbm_writer.h"
#include "tests/support/golden_modules.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using dbmtest::Bytes;

// A small linear congruential generator: the same modules on every machine.
struct Lcg {
    uint32_t state;
    // The state wraps modulo 2^32. The low bits of such a generator repeat after short periods, so
    // the lowest eight are dropped and results lie in 0..2^24-1.
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Gives 0..limit-1; limit must not be 0.
    uint32_t Below(uint32_t limit) { return Next() % limit; }
    // Uses up one draw whatever the outcome. Adding, removing or reordering draws anywhere changes
    // everything generated after that point for the same seed.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
};

// Draws length, period, amplitude and shape first, then computes the frames: a square, a rising
// ramp or noise. There are at least 200 frames, which Generated needs for its loop ranges.
dbmtest::SampleSpec Wave(Lcg &random) {
    dbmtest::SampleSpec sample;
    const int frames = 200 + static_cast<int>(random.Below(3000));
    const int period = 8 + static_cast<int>(random.Below(120));
    const int amplitude = 2000 + static_cast<int>(random.Below(28000));
    const uint32_t kind = random.Below(3);
    sample.flags = random.Chance(20) ? 1 : 2; // some 8-bit data
    for (int i = 0; i < frames; ++i) {
        int value = 0;
        const int phase = i % period;
        if (kind == 0) value = phase < period / 2 ? amplitude : -amplitude;
        // Multiplies before dividing to keep the integer steps fine. With period 100 and amplitude
        // 10000, phase 0 gives -10000, phase 50 gives 0 and phase 99 gives 9800.
        if (kind == 1) value = -amplitude + 2 * amplitude * phase / period;
        if (kind == 2) value = static_cast<int>(random.Below(2 * amplitude)) - amplitude;
        // The amplitude is at most 29999, so the division leaves 8-bit values within -117..117.
        sample.frames.push_back(sample.flags == 1 ? value / 256 : value);
    }
    return sample;
}

// Builds an envelope of two to six points, so that a loop from the first point to the last always
// spans two different points.
dbmtest::EnvelopeSpec Envelope(Lcg &random, uint16_t instrument, bool panning) {
    dbmtest::EnvelopeSpec envelope;
    envelope.instrument = instrument;
    envelope.flags = 1;
    const int points = 2 + static_cast<int>(random.Below(5));
    envelope.lastPoint = static_cast<uint8_t>(points - 1);
    uint16_t position = 0;
    for (int i = 0; i < points; ++i) {
        envelope.points[static_cast<size_t>(i)].position = position;
        // Both ends can occur: panning is -128..128 and volume 0..64, hence the limits 257 and 65.
        envelope.points[static_cast<size_t>(i)].value =
            static_cast<int16_t>(panning ? static_cast<int>(random.Below(257)) - 128
                                         : static_cast<int>(random.Below(65)));
        // The added 1 keeps positions strictly rising, in steps of 1 to 20.
        position = static_cast<uint16_t>(position + 1 + random.Below(20));
    }
    if (random.Chance(40)) {
        envelope.flags |= 2;
        envelope.sustainA = static_cast<uint8_t>(random.Below(static_cast<uint32_t>(points)));
    }
    if (random.Chance(30)) {
        envelope.flags |= 4;
        envelope.loopStart = 0;
        envelope.loopEnd = static_cast<uint8_t>(points - 1);
    }
    return envelope;
}

// A command that steers the course or the sound: only some kinds, with parameters that keep
// songs short.
void Effect(Lcg &random, int patterns, int rows, dbmtest::CellSpec &cell) {
    // Values 9 to 11 fall to the default, so panning comes up three times as often as any other
    // case.
    switch (random.Below(12)) {
    case 0:
        cell.command1 = 0x0B; // position jump
        // The limit patterns + 1 lets the target equal the pattern count. Order lists are drawn
        // later with lengths of their own, so a jump can also point past the end of a song.
        cell.parameter1 = static_cast<uint8_t>(random.Below(static_cast<uint32_t>(patterns + 1)));
        break;
    case 1:
        cell.command1 = 0x0D; // pattern break
        cell.parameter1 = static_cast<uint8_t>(random.Below(static_cast<uint32_t>(rows)));
        break;
    case 2:
        cell.command1 = 0x0F; // speed or tempo, or the stop (F00)
        // Zero, the stop, is drawn on its own at 30 percent; otherwise the value is 1..255.
        cell.parameter1 = static_cast<uint8_t>(random.Chance(30) ? 0 : 1 + random.Below(255));
        break;
    case 3:
        cell.command1 = 0x0E; // pattern loop: E60 marks, E6x loops
        // Gives 0x60 to 0x63: the mark, or a loop with a count of 1 to 3.
        cell.parameter1 = static_cast<uint8_t>(0x60 + random.Below(4));
        break;
    case 4:
        cell.command1 = 0x0A; // volume slide
        cell.parameter1 = static_cast<uint8_t>(random.Next());
        break;
    case 5:
        cell.command1 = 0x1F; // echo switch
        cell.parameter1 = static_cast<uint8_t>(random.Below(5));
        break;
    case 6:
        cell.command1 = 0x04; // vibrato
        cell.parameter1 = static_cast<uint8_t>(random.Next());
        break;
    case 7:
        cell.command1 = 0x01 + random.Below(3); // portamento up, down, to the note
        cell.parameter1 = static_cast<uint8_t>(random.Below(32));
        break;
    case 8:
        cell.command1 = 0x0C; // volume
        cell.parameter1 = static_cast<uint8_t>(random.Below(65));
        break;
    default:
        cell.command1 = 0x08; // panning
        cell.parameter1 = static_cast<uint8_t>(random.Next());
        break;
    }
}

// Builds a module from the seed alone. Samples come before instruments, which need their lengths,
// and the pattern count is fixed before the effects and orders that refer to it.
dbmtest::ModuleSpec Generated(uint32_t seed) {
    // The multiplication spreads neighbouring seeds far apart; seed 0 starts from state 1.
    Lcg random{seed * 2654435761u + 1};
    dbmtest::ModuleSpec desc;
    desc.name = "generated " + std::to_string(seed);
    // Track counts are even: 2 to 8 as a rule, and up to 32 in about a fifth of the modules.
    desc.trackCount = static_cast<uint16_t>(2 * (1 + random.Below(random.Chance(20) ? 16 : 4)));
    const int samples = 1 + static_cast<int>(random.Below(4));
    for (int s = 0; s < samples; ++s)
        desc.samples.push_back(Wave(random));
    const int instruments = 1 + static_cast<int>(random.Below(5));
    for (int i = 0; i < instruments; ++i) {
        dbmtest::InstrumentSpec instrument;
        instrument.name = "instrument " + std::to_string(i + 1);
        // Sample numbers count from 1, hence the subtraction in the lookup below.
        instrument.sampleNumber = static_cast<uint16_t>(1 + random.Below(samples));
        const auto length =
            static_cast<uint32_t>(desc.samples[instrument.sampleNumber - 1u].frames.size());
        instrument.volume = static_cast<uint16_t>(random.Below(65));
        instrument.c3Frequency = 4000 + random.Below(40000);
        instrument.panning = static_cast<int16_t>(static_cast<int>(random.Below(257)) - 128);
        if (random.Chance(50)) {
            instrument.flags = static_cast<uint16_t>(1 + random.Below(2));
            // The loop stays inside the sample. With 1000 frames and a start of 400, the length is
            // 1..600, so the end is at most 1000.
            instrument.loopStart = random.Below(length / 2);
            instrument.loopLength = 1 + random.Below(length - instrument.loopStart);
        }
        desc.instruments.push_back(instrument);
    }
    if (random.Chance(40)) {
        dbmtest::EnvelopeChunkSpec volume;
        // Instrument 1 is present in every generated module, so the envelope never refers to a
        // missing one.
        volume.envelopes.push_back(Envelope(random, 1, false));
        desc.volumeEnvelopes = volume;
    }
    if (random.Chance(30)) {
        dbmtest::EnvelopeChunkSpec panning;
        panning.envelopes.push_back(Envelope(random, 1, true));
        desc.panningEnvelopes = panning;
    }
    const int patterns = 1 + static_cast<int>(random.Below(4));
    for (int p = 0; p < patterns; ++p) {
        dbmtest::PatternSpec pattern;
        pattern.rowCount = static_cast<uint16_t>(4 + random.Below(29));
        const int cells = static_cast<int>(random.Below(3u * pattern.rowCount));
        // Cells are drawn independently, so the list is not sorted by row and may name the same
        // row and track twice.
        for (int c = 0; c < cells; ++c) {
            dbmtest::CellSpec cell;
            cell.row = static_cast<uint16_t>(random.Below(pattern.rowCount));
            cell.track = static_cast<uint8_t>(random.Below(desc.trackCount));
            if (random.Chance(70)) {
                cell.octave = static_cast<uint8_t>(2 + random.Below(5));
                // Note 15 with an octave is a key-off; the others are semitones 0..11.
                cell.note = static_cast<uint8_t>(random.Chance(5) ? 15 : random.Below(12));
                cell.instrument = static_cast<uint8_t>(1 + random.Below(instruments));
            }
            if (random.Chance(30)) Effect(random, patterns, pattern.rowCount, cell);
            pattern.cells.push_back(cell);
        }
        desc.patterns.push_back(pattern);
    }
    const int songs = 1 + static_cast<int>(random.Below(3));
    for (int s = 0; s < songs; ++s) {
        dbmtest::SongSpec song;
        song.name = "song " + std::to_string(s + 1);
        const int orders = 1 + static_cast<int>(random.Below(6));
        // Order entries are pattern indices from 0, so each names an existing pattern.
        for (int o = 0; o < orders; ++o)
            song.orders.push_back(static_cast<uint16_t>(random.Below(patterns)));
        desc.songs.push_back(song);
    }
    if (random.Chance(50)) {
        dbmtest::DspeSpec dspe;
        // One mask byte per track, where 0 switches the echo on: about 40 percent of the tracks
        // start with it.
        for (int t = 0; t < desc.trackCount; ++t)
            dspe.mask.push_back(random.Chance(40) ? 0 : 1);
        dspe.delay = static_cast<uint16_t>(1 + random.Below(255));
        dspe.feedback = static_cast<uint16_t>(random.Below(256));
        dspe.mix = static_cast<uint16_t>(random.Below(256));
        dspe.cross = static_cast<uint16_t>(random.Below(256));
        desc.dspe = dspe;
    }
    return desc;
}

bool Write(const std::string &path, const Bytes &bytes) {
    // If the open fails, the stream keeps its error state, the write does nothing and the result
    // below is false. Binary mode keeps line-feed bytes from being expanded on Windows.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_comparison_modules FOLDER COUNT\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Text that is not a number gives 0, and then only the golden modules are written.
    const int count = std::atoi(argv[2]);
    bool ok = true;
    // Write stands left of && so that it still runs after an earlier failure; one bad file does
    // not keep the others from being written.
    ok = Write(folder + "/golden_commands.dbm", BuildModule(dbmtest::GoldenCommandsModule())) && ok;
    ok = Write(folder + "/golden_envelopes.dbm", BuildModule(dbmtest::GoldenEnvelopesModule())) &&
         ok;
    ok = Write(folder + "/golden_echo.dbm", BuildModule(dbmtest::GoldenEchoModule())) && ok;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // The index is also the seed, so a larger COUNT adds files and leaves the earlier ones the
        // same. Index 7 gives generated_007.dbm; above 999 the number just grows wider, which the
        // buffer has room for.
        std::snprintf(name, sizeof name, "/generated_%03d.dbm", i);
        ok = Write(folder + name, BuildModule(Generated(static_cast<uint32_t>(i)))) && ok;
    }
    if (!ok) std::fprintf(stderr, "write_comparison_modules: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
