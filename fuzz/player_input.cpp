/*
 * Turns arbitrary bytes into a module description for the player to run. Settings, envelope shapes
 * and orders are read at fixed offsets and the pattern cells follow in sequence, so changing one
 * byte has a limited, repeatable effect. Values are folded into range with modulo and masks
 * instead of being rejected. Bytes past the end read as zero, so even an empty input describes a
 * module: version 3 with two tracks and one pattern of one row.
 */
#include "fuzz/player_input.h"

#include <algorithm>
#include <utility>

namespace dbmfuzz {

namespace {

using dbmtest::EnvelopeSpec;

// Holds a pointer to the caller's bytes without owning them, so it must not outlive the input.
class InputReader {
  public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t At(size_t offset) const { return offset < size_ ? data_[offset] : 0; }
    size_t size() const { return size_; }

  private:
    const uint8_t *data_;
    size_t size_;
};

// Reduces an envelope shape into what the loader accepts: indices within the points, a loop
// that does not run backwards, positions up to 2040 and values in the kind's range. Points
// beyond the eighth stay (0, 0), so long envelopes also have falling positions.
EnvelopeSpec EnvelopeShape(const InputReader &in, size_t offset, bool panning, bool version2,
                           uint16_t instrument) {
    EnvelopeSpec e;
    e.instrument = instrument;
    e.flags = in.At(offset);
    e.lastPoint = in.At(offset + 1) % 32;
    // There is at least one point, so the modulo below can't divide by zero. With lastPoint 9
    // there are 10 points, and a loop byte of 23 becomes point 3.
    const unsigned points = e.lastPoint + 1u;
    e.sustainA = static_cast<uint8_t>(in.At(offset + 2) % points);
    e.loopStart = static_cast<uint8_t>(in.At(offset + 3) % points);
    e.loopEnd = static_cast<uint8_t>(in.At(offset + 4) % points);
    if (e.loopStart > e.loopEnd) std::swap(e.loopStart, e.loopEnd);
    e.sustainB = static_cast<uint8_t>(in.At(offset + 5) % points);
    for (size_t p = 0; p < 8; ++p) {
        // The largest byte gives 255 * 8 = 2040, which stays below the 2048 that CheckEnvelope
        // permits.
        e.points[p].position = static_cast<uint16_t>(in.At(offset + 6 + 2 * p) * 8);
        // Volume values and version 2 panning share the scale 0 to 64. Version 3 panning shifts
        // the byte down by 128, so 0 becomes -128, 128 becomes 0 and 255 becomes 127.
        const uint8_t v = in.At(offset + 7 + 2 * p);
        if (!panning || version2)
            e.points[p].value = static_cast<int16_t>(v % 65);
        else
            e.points[p].value = static_cast<int16_t>(v % 257 - 128);
    }
    // On the version 2 scale a value of 0 is one extreme, not the middle, so the points that take
    // no input bytes get 32 explicitly.
    if (panning && version2)
        for (size_t p = 8; p < 32; ++p)
            e.points[p].value = 32; // version 2 centre
    return e;
}

// Frame i is i * step - 32768. With 64 frames and step 1024 the wave climbs from -32768 to 31744
// and stays within 16 bits.
std::vector<int32_t> Saw(size_t frames, int32_t step) {
    std::vector<int32_t> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<int32_t>(i) * step - 32768;
    return out;
}

// A loop type from two bits; the loops themselves always lie inside their samples.
uint16_t LoopType(const InputReader &in, unsigned instrument) {
    // One byte serves four instruments, two bits each from the bottom up: 0xE4 gives types 0, 1, 2
    // and 3 for instruments 0 to 3.
    return static_cast<uint16_t>((in.At(InLoopTypes) >> (2 * instrument)) & 3);
}

} // namespace

// Bytes with the top bit set pass through unchanged; the others fold into 0 to 39, so 40 becomes 0
// and 100 becomes 20. This spends more of the input on low command numbers.
uint8_t PlayerCommand(uint8_t byte) {
    return (byte & 0x80) != 0 ? byte : byte % 40;
}

dbmtest::ModuleSpec PlayerModuleSpec(const uint8_t *data, size_t size) {
    const InputReader in(data, size);
    const uint8_t flags = in.At(InModuleFlags);
    const bool version2 = (flags & ModuleVersion2) != 0;

    dbmtest::ModuleSpec desc;
    desc.version = version2 ? 2 : 3;
    desc.name = "fuzz";
    // Gives 2, 4, 6 or 8 tracks, which keeps the count even as CheckModuleInvariants demands.
    desc.trackCount = static_cast<uint16_t>(2 + 2 * (in.At(InTracks) % 4));

    // Samples: a looped saw, a tiny 8-bit one, a longer 32-bit one and an empty one.
    dbmtest::SampleSpec saw;
    saw.flags = 2;
    saw.frames = Saw(64, 1024);
    dbmtest::SampleSpec tiny;
    tiny.flags = 1;
    tiny.frames = {0, 90, -90, 127, -128, 60, -60, 30, -30, 0};
    dbmtest::SampleSpec wide;
    wide.flags = 4;
    wide.frames.resize(1500);
    // The fixed seed and wrapping unsigned arithmetic produce the same noise on every run, so a
    // failing input can be replayed.
    uint32_t noise = 12345;
    for (int32_t &frame : wide.frames) {
        noise = noise * 1103515245u + 12345u;
        frame = static_cast<int32_t>(noise);
    }
    dbmtest::SampleSpec empty;
    empty.flags = 2;
    desc.samples = {saw, tiny, wide, empty};

    // Instruments: every loop type on short and long samples, the frequency limits, an
    // instrument on the empty sample and one with defaults outside the player's scale.
    dbmtest::InstrumentSpec i1{"saw", 1, 64, 8363, 16, 32, 0, LoopType(in, 0)};
    dbmtest::InstrumentSpec i2{"tiny", 2, 48, 44100, 2, 5, -64, LoopType(in, 1)};
    dbmtest::InstrumentSpec i3{"wide", 3, 64, 192000, 100, 1000, 100, LoopType(in, 2)};
    dbmtest::InstrumentSpec i4{"empty", 4, 40, 2000, 0, 8, 0, LoopType(in, 3)};
    // Shares the first sample and has a fixed loop type, since LoopType has bits for the first
    // four instruments only.
    dbmtest::InstrumentSpec i5{"wild", 1, 32, 22050, 0, 64, 0, 1};
    if ((flags & ModuleWildDefaults) != 0) {
        i5.volume = 300;
        i5.panning = -2000;
    }
    desc.instruments = {i1, i2, i3, i4, i5};

    if ((flags & ModuleVolumeEnvelopes) != 0) {
        dbmtest::EnvelopeChunkSpec chunk;
        EnvelopeSpec first = EnvelopeShape(in, kEnvelopeOffset, false, version2, 1);
        // The same shape goes to two instruments with bit 0 of the flags inverted, so one input
        // exercises both states.
        EnvelopeSpec second = first;
        second.instrument = 3;
        second.flags ^= 1; // the other of enabled and disabled
        chunk.envelopes = {first, second};
        desc.volumeEnvelopes = chunk;
    }
    if ((flags & ModulePanningEnvelopes) != 0) {
        dbmtest::EnvelopeChunkSpec chunk;
        EnvelopeSpec first =
            EnvelopeShape(in, kEnvelopeOffset + kEnvelopeShapeSize, true, version2, 1);
        EnvelopeSpec second = first;
        // Volume envelopes go to instruments 1 and 3 and panning envelopes to 1 and 2, so with
        // both chunks present there are instruments with both kinds, with one and with none.
        second.instrument = 2;
        second.flags ^= 1;
        chunk.envelopes = {first, second};
        desc.panningEnvelopes = chunk;
    }
    if ((flags & ModuleDspe) != 0) {
        dbmtest::DspeSpec dspe;
        for (uint16_t t = 0; t < desc.trackCount; ++t)
            dspe.mask.push_back(((in.At(InEchoMask) >> (t % 8)) & 1) != 0 ? 1 : 0);
        dspe.delay = in.At(InEchoDelay);
        dspe.feedback = in.At(InEchoFeedback);
        dspe.mix = in.At(InEchoMix);
        dspe.cross = in.At(InEchoCross);
        desc.dspe = dspe;
    }

    const size_t rows = 1 + in.At(InRows) % 64;
    // Patterns come from the low two bits and orders from the three bits above them: byte 13 gives
    // 2 patterns and 4 orders.
    const size_t patterns = 1 + in.At(InPatterns) % 4;
    const size_t orders = 1 + (in.At(InPatterns) >> 2) % 8;
    size_t offset = kCellsOffset;
    for (size_t p = 0; p < patterns; ++p) {
        dbmtest::PatternSpec pattern;
        pattern.rowCount = static_cast<uint16_t>(rows);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t t = 0; t < desc.trackCount; ++t, offset += kCellSize) {
                // The offset advances in the loop header, so skipping keeps the cell positions in
                // step. Cells that start past the input are left out, while one cut off midway
                // reads its missing bytes as zero.
                if (offset >= size) continue;
                dbmtest::CellSpec cell;
                cell.row = static_cast<uint16_t>(r);
                cell.track = static_cast<uint8_t>(t);
                // One byte holds both halves: 0x4C is note 12 in octave 4.
                cell.note = in.At(offset) & 15;
                cell.octave = in.At(offset) >> 4;
                cell.instrument = in.At(offset + 1);
                cell.command1 = PlayerCommand(in.At(offset + 2));
                cell.parameter1 = in.At(offset + 3);
                cell.command2 = PlayerCommand(in.At(offset + 4));
                cell.parameter2 = in.At(offset + 5);
                pattern.cells.push_back(cell);
            }
        }
        // A pattern without any written cell still needs packed data of at least one byte.
        if (dbmtest::PackCells(pattern).empty()) pattern.rawPacked = dbmtest::Bytes{0};
        desc.patterns.push_back(std::move(pattern));
    }

    dbmtest::SongSpec main{"main", {}, {}};
    // The modulo keeps each order within the patterns just built, whatever the byte.
    for (size_t o = 0; o < orders; ++o)
        main.orders.push_back(static_cast<uint16_t>(in.At(kOrdersOffset + o) % patterns));
    desc.songs.push_back(main);
    if ((flags & ModuleSecondSong) != 0) {
        // Copied from main with the orders reversed, so the second song visits the same patterns
        // from last to first.
        dbmtest::SongSpec second = main;
        second.name = "second";
        std::reverse(second.orders.begin(), second.orders.end());
        desc.songs.push_back(second);
    }
    return desc;
}

} // namespace dbmfuzz
