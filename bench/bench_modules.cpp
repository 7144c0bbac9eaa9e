// Writer-built modules for the benchmarks.
#include "bench/bench_modules.h"

#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"

#include <cstdio>
#include <cstdlib>

namespace dbmbench {

using dbmtest::CellSpec;
using dbmtest::DspeSpec;
using dbmtest::EnvelopeChunkSpec;
using dbmtest::EnvelopeSpec;
using dbmtest::InstrumentSpec;
using dbmtest::ModuleSpec;
using dbmtest::PatternSpec;
using dbmtest::SampleSpec;
using dbmtest::SongSpec;

namespace {

// A small linear congruential generator, so that every build writes the same module.
struct Lcg {
    uint32_t state;
    // The state wraps modulo 2^32 and the result is its upper 24 bits, because the lowest bits of
    // such a generator repeat after very few steps. Callers cut the range down with a mask or a
    // remainder.
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// A rising ramp in whole steps: with a period of 100 it goes from -20000 to 19600 by 400 a frame.
// A frame count that is a multiple of the period lets a loop over the whole sample join without a
// jump.
SampleSpec Saw(size_t frames, int period) {
    SampleSpec sample;
    // The value goes with 16-bit frames; LargeModule changes it to 1 when it scales the frames
    // down to 8 bits.
    sample.flags = 2;
    for (size_t i = 0; i < frames; ++i)
        sample.frames.push_back(int32_t(i % period) * 40000 / period - 20000);
    return sample;
}

// High for a third of the period and low for the rest. The levels cancel when the period divides
// by three: for 150, 50 x 18000 equals 100 x 9000, so the wave has no constant offset.
SampleSpec Pulse(size_t frames, int period) {
    SampleSpec sample;
    sample.flags = 2;
    for (size_t i = 0; i < frames; ++i)
        sample.frames.push_back(int32_t(i % period) < period / 3 ? 18000 : -9000);
    return sample;
}

// Noise through a one-pole low-pass: a breathy pad.
SampleSpec SoftNoise(size_t frames, uint32_t seed) {
    SampleSpec sample;
    sample.flags = 2;
    Lcg random{seed};
    int32_t level = 0;
    for (size_t i = 0; i < frames; ++i) {
        int32_t noise = int32_t(random.Next() & 0xFFFF) - 32768;
        // Moves an eighth of the way towards the new noise value, so the level stays between
        // values that fit 16 bits and needs no clamp.
        level += (noise - level) / 8;
        sample.frames.push_back(level);
    }
    return sample;
}

// A parabolic approximation of a sine wave.
SampleSpec Parabola(size_t frames, int period) {
    SampleSpec sample;
    sample.flags = 2;
    for (size_t i = 0; i < frames; ++i) {
        // For a period of 220, frame 55 gives x = -110, a = 110 and y = 220, hence the trough of
        // -30000; frame 165 gives the matching peak of 30000. Frames 0 and 110 give 0.
        int32_t x = int32_t(i % period) * 2 - period; // -period..period
        int32_t half = x < 0 ? -1 : 1;
        int32_t a = x < 0 ? -x : x;                // 0..period
        int32_t y = a * (period - a) * 4 / period; // 0..period
        sample.frames.push_back(half * y * 30000 / period);
    }
    return sample;
}

InstrumentSpec Instrument(const char *name, uint16_t sample, uint32_t loopStart,
                          uint32_t loopLength, uint16_t loopType, int16_t panning) {
    InstrumentSpec instrument;
    instrument.name = name;
    // Sample numbers count from 1 in the order of the module's sample list.
    instrument.sampleNumber = sample;
    instrument.volume = 48;
    instrument.c3Frequency = 44100; // pitch 384 (octave 4, note 0) plays at step 1.0
    instrument.loopStart = loopStart;
    instrument.loopLength = loopLength;
    instrument.panning = panning;
    instrument.flags = loopType;
    return instrument;
}

// A looping envelope over the given points (position, value); loops over points 1..last.
EnvelopeSpec LoopingEnvelope(uint16_t instrument,
                             std::initializer_list<std::pair<uint16_t, int16_t>> points) {
    EnvelopeSpec envelope;
    envelope.instrument = instrument;
    envelope.flags = 0x01 | 0x04; // enabled, loop
    // An index, not a count, so the list must hold at least one point; an empty one would wrap to
    // 255. The loop from point 1 needs at least two.
    envelope.lastPoint = uint8_t(points.size() - 1);
    envelope.loopStart = 1;
    envelope.loopEnd = uint8_t(points.size() - 1);
    size_t i = 0;
    for (const auto &[position, value] : points)
        envelope.points[i++] = {position, value};
    return envelope;
}

// Notes from octave 2 to octave 6: pitch steps 0.25, 0.37, 0.5, 0.84, 1.0, 1.33, 2.0, 3.0,
// 3.78 and 4.0 source frames per output frame.
struct NoteChoice {
    uint8_t octave;
    uint8_t note;
};
// The step is 2^(octave - 4 + note / 12): {3, 9} gives 2^(-0.25), about 0.84.
constexpr NoteChoice kNotes[] = {{2, 0}, {2, 7}, {3, 0}, {3, 9},  {4, 0},
                                 {4, 5}, {5, 0}, {5, 7}, {5, 11}, {6, 0}};
constexpr int kNoteCount = int(sizeof kNotes / sizeof kNotes[0]);

// The cell of track t in row r of pattern p: a note every 16 rows and an effect on every row.
CellSpec BusyCell(int p, int r, int t) {
    CellSpec cell;
    cell.row = uint16_t(r);
    cell.track = uint8_t(t);
    // Numbers the blocks of 16 rows through both patterns: pattern 1, row 32 is section 6.
    int section = p * 4 + r / 16;
    bool first = r % 16 == 0;
    // Changes every 8 rows, so the slides below run as long one way as the other instead of
    // drifting steadily towards a limit.
    bool up = (r / 8) % 2 == 0;
    if (first) {
        // As 3 and 10 share no factor, ten neighbouring tracks start a section on ten different
        // notes. Track 2 in section 6 takes entry 12 % 10 = 2, octave 3 note 0.
        const NoteChoice &choice = kNotes[(t * 3 + section) % kNoteCount];
        cell.octave = choice.octave;
        cell.note = choice.note;
        cell.instrument = uint8_t(1 + (t + section) % 4);
    }
    // The track alone picks the effect, which goes in the first command slot; the second is kept
    // for the volume set on note rows.
    switch (t % 6) {
    case 0: // vibrato
        cell.command1 = 4;
        cell.parameter1 = 0x48;
        break;
    case 1: // arpeggio
        cell.command1 = 0;
        cell.parameter1 = 0x47;
        break;
    case 2: // fine portamento up, then down
        cell.command1 = up ? 1 : 2;
        cell.parameter1 = 0xF2;
        break;
    case 3: // fine volume slide down, then up
        cell.command1 = 10;
        cell.parameter1 = up ? 0xF2 : 0x2F;
        break;
    case 4: // panning slide right, then left
        cell.command1 = 25;
        cell.parameter1 = up ? 0x10 : 0x01;
        break;
    default: // vibrato, then a tone portamento two semitones up
        if (r % 16 < 8) {
            cell.command1 = 4;
            cell.parameter1 = 0x36;
        } else {
            if (r % 16 == 8) {
                // The section is the same as on the row that started the note, so this finds that
                // same note again. Row 8 names the target without an instrument, and rows 9 to 15
                // only repeat the command.
                const NoteChoice &choice = kNotes[(t * 3 + section) % kNoteCount];
                cell.octave = choice.octave;
                // Note 11 would leave the octave, so it stays as it is and the target equals the
                // starting pitch.
                cell.note = uint8_t(choice.note + 2 < 12 ? choice.note + 2 : choice.note);
            }
            cell.command1 = 3;
            cell.parameter1 = 0x10;
        }
        break;
    }
    if (first) { // and a volume on every note
        cell.command2 = 12;
        // Spreads the volumes over 40..63: track 5 gets 40 + 35 % 24 = 51.
        cell.parameter2 = uint8_t(40 + (t * 7) % 24);
    }
    return cell;
}

} // namespace

ModuleSpec BusyModule(uint16_t tracks, bool echo, uint16_t busyTracks) {
    // From here on the count is the number of tracks that receive cells; it must not exceed
    // tracks, which still sizes the module and the echo mask.
    if (busyTracks == 0) busyTracks = tracks;
    ModuleSpec desc;
    desc.version = 3;
    desc.name = "bench";
    desc.trackCount = tracks;
    // The order matters: the instruments below refer to these by position, and their loops end
    // exactly at each sample's last frame.
    desc.samples = {Saw(4000, 100), Pulse(6000, 150), SoftNoise(12000, 7), Parabola(2200, 220)};
    desc.instruments = {
        Instrument("saw", 1, 0, 4000, 1, -100),     // forward loop over the whole sample
        Instrument("pulse", 2, 1000, 5000, 2, -40), // ping-pong loop
        Instrument("pad", 3, 2000, 10000, 1, 40),   // forward loop after an attack
        Instrument("sine", 4, 0, 2200, 2, 100),     // ping-pong over the whole sample
    };
    EnvelopeChunkSpec volume;
    EnvelopeChunkSpec panning;
    for (uint16_t i = 1; i <= 4; ++i) {
        volume.envelopes.push_back(LoopingEnvelope(i, {{0, 64}, {8, 36}, {16, 60}, {30, 44}}));
        panning.envelopes.push_back(LoopingEnvelope(i, {{0, 0}, {20, 80}, {40, -80}}));
    }
    desc.volumeEnvelopes = volume;
    desc.panningEnvelopes = panning;
    for (int p = 0; p < 2; ++p) {
        PatternSpec pattern;
        pattern.rowCount = 64;
        for (int r = 0; r < 64; ++r) {
            for (int t = 0; t < busyTracks; ++t)
                pattern.cells.push_back(BusyCell(p, r, t));
        }
        desc.patterns.push_back(pattern);
    }
    desc.songs = {SongSpec{"busy", {0, 1, 0, 1}, {}}};
    DspeSpec dspe;
    // A mask byte of 0 switches the shared echo on for its track.
    dspe.mask.assign(tracks, echo ? 0 : 1);
    desc.dspe = dspe;
    return desc;
}

ModuleSpec LargeModule() {
    constexpr uint16_t kTracks = 64;
    ModuleSpec desc;
    desc.version = 3;
    desc.name = "large";
    desc.trackCount = kTracks;
    // One generator with a fixed seed feeds all the cells, so adding, removing or reordering a
    // call to Next changes every later cell.
    Lcg random{12345};
    for (int s = 0; s < 64; ++s) {
        SampleSpec sample = SoftNoise(32768, uint32_t(s + 1));
        // Shifting by 8 brings the frames into -128..127. The same odd entries get loop type 2
        // below, so the 8-bit samples loop ping-pong and the 16-bit ones forward.
        if (s % 2 == 1) { // 8-bit samples
            sample.flags = 1;
            for (int32_t &frame : sample.frames)
                frame >>= 8;
        }
        desc.samples.push_back(sample);
        desc.instruments.push_back(
            Instrument("instrument", uint16_t(s + 1), 1024, 30000, uint16_t(1 + s % 2), 0));
    }
    EnvelopeChunkSpec volume;
    for (uint16_t i = 1; i <= 64; ++i)
        volume.envelopes.push_back(LoopingEnvelope(i, {{0, 64}, {8, 36}, {16, 60}, {30, 44}}));
    desc.volumeEnvelopes = volume;
    desc.panningEnvelopes = volume;
    for (int p = 0; p < 128; ++p) {
        PatternSpec pattern;
        pattern.rowCount = 64;
        for (int r = 0; r < 64; ++r) {
            for (int t = 0; t < kTracks; ++t) {
                CellSpec cell;
                cell.row = uint16_t(r);
                cell.track = uint8_t(t);
                cell.octave = uint8_t(2 + random.Next() % 4);
                cell.note = uint8_t(random.Next() % 12);
                cell.instrument = uint8_t(1 + random.Next() % 64);
                cell.command1 = 4;
                cell.parameter1 = uint8_t(random.Next());
                cell.command2 = 10;
                // Stays within 0..15, so only the low four bits are ever set, whereas the first
                // parameter takes any byte.
                cell.parameter2 = uint8_t(random.Next() % 16);
                pattern.cells.push_back(cell);
            }
        }
        desc.patterns.push_back(pattern);
    }
    std::vector<uint16_t> orders;
    for (uint16_t p = 0; p < 128; ++p)
        orders.push_back(p);
    desc.songs = {SongSpec{"large", orders, {}}};
    DspeSpec dspe;
    dspe.mask.assign(kTracks, 1);
    desc.dspe = dspe;
    return desc;
}

ModulePtr LoadFromBytes(const dbmtest::Bytes &bytes) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("bench.dbm", bytes);
    // Declared after host, so it is destroyed first and the host outlives its scope on return.
    standin::ScopedHost scope(host);
    int32_t error = 0;
    Module *module = LoadModule("bench.dbm", &error, nullptr);
    if (module == nullptr) {
        std::fprintf(stderr, "bench: the loader refused a benchmark module (LoadError %d)\n",
                     int(error));
        // Stops the whole run, so callers get a module without having to test for null.
        std::abort();
    }
    return ModulePtr(module);
}

// Counts two bytes for each frame whatever width the sample had in the file, and a cell for every
// track in every row, empty or not. Widening to 64 bits before multiplying keeps large modules
// from overflowing.
uint64_t ModuleDataBytes(const Module &module) {
    uint64_t bytes = 0;
    for (int s = 0; s < module.sampleCount; ++s)
        bytes += uint64_t(module.samples[s]->frameCount) * sizeof(int16_t);
    for (int p = 0; p < module.patternCount; ++p)
        bytes += uint64_t(module.patterns[p]->rowCount) * module.trackCount * sizeof(NoteCell);
    return bytes;
}

} // namespace dbmbench
