/*
 * Builds the bytes of a module file from plain descriptions and can put them on disk for a test.
 * BuildModule writes the file header, then walks a list of chunk references; ChunkOf turns each
 * into a chunk by joining the records of the matching part of the description behind an id and a
 * size. Sizes and counts follow from the content unless the description declares its own, and a
 * declared value is written as it stands, so a test can make a file whose headers disagree with
 * its data. Nothing here checks a description for sense. TempFile keeps the written file for as
 * long as the object lives.
 */
#include "tests/support/dbm_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace dbmtest {

void AppendU8(Bytes &out, uint8_t value) {
    out.push_back(value);
}

// High byte first, whatever the byte order of the machine: 0x1234 becomes 12 34. The wider
// integers all go through here, so this sets the byte order of the whole file.
void AppendU16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void AppendU32(Bytes &out, uint32_t value) {
    AppendU16(out, static_cast<uint16_t>(value >> 16));
    AppendU16(out, static_cast<uint16_t>(value));
}

void AppendBytes(Bytes &out, const Bytes &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes Concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes &piece : pieces)
        AppendBytes(out, piece);
    return out;
}

// Always adds exactly width bytes. Longer text is cut and shorter text is filled with zeros, so
// "lead" in a 30-byte field is 4 letters and 26 zeros, while text that fills the field has no
// terminating zero.
void AppendPadded(Bytes &out, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

Bytes FileHeader(uint8_t version, uint8_t revisionBcd, std::string_view magic, uint16_t spare) {
    Bytes out;
    AppendPadded(out, magic, 4);
    AppendU8(out, version);
    AppendU8(out, revisionBcd);
    AppendU16(out, spare);
    return out;
}

// The size keeps its bit pattern in the cast, so a declared size of -1 goes out as FF FF FF FF.
Bytes ChunkHeader(std::string_view id, int32_t declaredSize) {
    Bytes out;
    AppendPadded(out, id, 4);
    AppendU32(out, static_cast<uint32_t>(declaredSize));
    return out;
}

// The content is neither cut nor padded to match declaredSize; when the two differ, the next chunk
// still starts right after the real content.
Bytes ChunkWithSize(std::string_view id, const Bytes &content, int32_t declaredSize) {
    Bytes out = ChunkHeader(id, declaredSize);
    AppendBytes(out, content);
    return out;
}

Bytes Chunk(std::string_view id, const Bytes &content) {
    return ChunkWithSize(id, content, static_cast<int32_t>(content.size()));
}

Bytes NameContent(std::string_view name) {
    Bytes out;
    AppendPadded(out, name, 44);
    return out;
}

Bytes InfoContent(uint16_t instrumentCount, uint16_t sampleCount, uint16_t songCount,
                  uint16_t patternCount, uint16_t trackCount) {
    Bytes out;
    AppendU16(out, instrumentCount);
    AppendU16(out, sampleCount);
    AppendU16(out, songCount);
    AppendU16(out, patternCount);
    AppendU16(out, trackCount);
    return out;
}

// A declared order count changes only the count field; every entry of orders is still written
// after it.
Bytes SongRecord(const SongSpec &song) {
    Bytes out;
    AppendPadded(out, song.name, 44);
    AppendU16(out, song.declaredOrderCount.value_or(static_cast<uint16_t>(song.orders.size())));
    for (uint16_t order : song.orders)
        AppendU16(out, order);
    return out;
}

// Each record takes 50 bytes: 30 for the name, 2 each for sample number and volume, 4 each for the
// frequency and the two loop fields, and 2 each for panning and flags.
Bytes InstrumentRecord(const InstrumentSpec &instrument) {
    Bytes out;
    AppendPadded(out, instrument.name, 30);
    AppendU16(out, instrument.sampleNumber);
    AppendU16(out, instrument.volume);
    AppendU32(out, instrument.c3Frequency);
    AppendU32(out, instrument.loopStart);
    AppendU32(out, instrument.loopLength);
    AppendU16(out, static_cast<uint16_t>(instrument.panning));
    AppendU16(out, instrument.flags);
    return out;
}

Bytes SampleEntry(const SampleSpec &sample) {
    Bytes out;
    AppendU32(out, sample.flags);
    // The count is in frames, not bytes, so it does not depend on the width chosen below.
    AppendU32(out, sample.declaredFrameCount.value_or(static_cast<uint32_t>(sample.frames.size())));
    // The low three bits of the flags pick the bytes per frame: 1 gives one, 4 gives four, and any
    // other value, 0 included, gives two. Frames too large for the width lose their high bits.
    const uint32_t width = sample.flags & 7;
    for (int32_t frame : sample.frames) {
        const uint32_t bits = static_cast<uint32_t>(frame);
        if (width == 1) {
            AppendU8(out, static_cast<uint8_t>(bits));
        } else if (width == 4) {
            AppendU32(out, bits);
        } else {
            AppendU16(out, static_cast<uint16_t>(bits));
        }
    }
    return out;
}

// Packs the cells row by row. Each cell is a track byte, a flags byte and then one byte for each
// field whose flag is set; a zero byte ends the row. For example, track 0 with octave 3, note 0
// and instrument 1 and no forced flags gives 01 03 30 01.
Bytes PackCells(const PatternSpec &pattern) {
    // Raw bytes replace the packing altogether; the cells are then ignored.
    if (pattern.rawPacked) return *pattern.rawPacked;
    std::vector<CellSpec> cells = pattern.cells;
    // Works on a copy, as the description is const. The stable sort keeps cells of one row in
    // their listed order, so a test decides which of two cells on the same track comes first.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const CellSpec &a, const CellSpec &b) { return a.row < b.row; });
    Bytes out;
    size_t next = 0;
    for (uint32_t row = 0; row < pattern.rowCount; ++row) {
        // next runs on across rows, which works only because the cells are sorted. Cells at or
        // beyond rowCount are never reached and so are left out.
        for (; next < cells.size() && cells[next].row == row; ++next) {
            const CellSpec &cell = cells[next];
            // The position in this array is the flag bit of the field. The first byte holds the
            // octave in its high half and the note in its low half: octave 3, note 4 is 0x34.
            const uint8_t fields[6] = {
                static_cast<uint8_t>((cell.octave << 4) | (cell.note & 15)),
                cell.instrument,
                cell.command1,
                cell.parameter1,
                cell.command2,
                cell.parameter2,
            };
            uint8_t flags = 0;
            // Flags of zero or more are written as given, even when they name fields that are zero
            // or skip fields that are not. Bits 6 and 7 reach the flags byte but add no data.
            if (cell.flags >= 0) {
                flags = static_cast<uint8_t>(cell.flags);
            } else {
                for (int bit = 0; bit < 6; ++bit) {
                    if (fields[bit] != 0) flags |= static_cast<uint8_t>(1 << bit);
                }
                // A cell with nothing in it takes no space. Octave 0 with note 0 also packs to
                // zero, so writing that note needs explicit flags.
                if (flags == 0) continue;
            }
            // Tracks are stored one higher because a zero in this place ends the row; track 255
            // would wrap to that zero.
            AppendU8(out, static_cast<uint8_t>(cell.track + 1));
            AppendU8(out, flags);
            for (int bit = 0; bit < 6; ++bit) {
                if ((flags >> bit) & 1) AppendU8(out, fields[bit]);
            }
        }
        // Written for empty rows too, so the packed data holds one terminator for each of the
        // rowCount rows.
        AppendU8(out, 0);
    }
    return out;
}

Bytes PatternEntry(const PatternSpec &pattern) {
    const Bytes packed = PackCells(pattern);
    Bytes out;
    AppendU16(out, pattern.rowCount);
    // The size covers the packed bytes alone, not the row count or this field, which is why the
    // packing is done first.
    AppendU32(out, pattern.declaredPackedSize.value_or(static_cast<uint32_t>(packed.size())));
    AppendBytes(out, packed);
    return out;
}

// Writes 8 bytes and then 4 for each point. lastPoint is not derived from the number of points, so
// the caller must keep them in step or differ on purpose.
Bytes EnvelopeRecord(const EnvelopeSpec &envelope) {
    Bytes out;
    AppendU16(out, envelope.instrument);
    AppendU8(out, envelope.flags);
    AppendU8(out, envelope.lastPoint);
    AppendU8(out, envelope.sustainA);
    AppendU8(out, envelope.loopStart);
    AppendU8(out, envelope.loopEnd);
    AppendU8(out, envelope.sustainB);
    for (const EnvelopePointSpec &point : envelope.points) {
        AppendU16(out, point.position);
        AppendU16(out, static_cast<uint16_t>(point.value));
    }
    return out;
}

Bytes EnvelopeContent(const EnvelopeChunkSpec &envelopes) {
    Bytes out;
    AppendU16(out,
              envelopes.declaredCount.value_or(static_cast<uint16_t>(envelopes.envelopes.size())));
    for (const EnvelopeSpec &envelope : envelopes.envelopes) {
        AppendBytes(out, EnvelopeRecord(envelope));
    }
    return out;
}

Bytes DspeContent(const DspeSpec &dspe) {
    Bytes out;
    AppendU16(out, dspe.declaredMaskLength.value_or(static_cast<uint16_t>(dspe.mask.size())));
    AppendBytes(out, dspe.mask);
    AppendU16(out, dspe.delay);
    AppendU16(out, dspe.feedback);
    AppendU16(out, dspe.mix);
    AppendU16(out, dspe.cross);
    return out;
}

Bytes NameChunk(std::string_view name) {
    return Chunk("NAME", NameContent(name));
}

Bytes InfoChunk(uint16_t instrumentCount, uint16_t sampleCount, uint16_t songCount,
                uint16_t patternCount, uint16_t trackCount) {
    return Chunk("INFO",
                 InfoContent(instrumentCount, sampleCount, songCount, patternCount, trackCount));
}

Bytes SongChunk(const std::vector<SongSpec> &songs) {
    Bytes content;
    for (const SongSpec &song : songs)
        AppendBytes(content, SongRecord(song));
    return Chunk("SONG", content);
}

Bytes InstChunk(const std::vector<InstrumentSpec> &instruments) {
    Bytes content;
    for (const InstrumentSpec &instrument : instruments) {
        AppendBytes(content, InstrumentRecord(instrument));
    }
    return Chunk("INST", content);
}

Bytes PattChunk(const std::vector<PatternSpec> &patterns) {
    Bytes content;
    for (const PatternSpec &pattern : patterns)
        AppendBytes(content, PatternEntry(pattern));
    return Chunk("PATT", content);
}

Bytes SmplChunk(const std::vector<SampleSpec> &samples) {
    Bytes content;
    for (const SampleSpec &sample : samples)
        AppendBytes(content, SampleEntry(sample));
    return Chunk("SMPL", content);
}

Bytes VenvChunk(const EnvelopeChunkSpec &envelopes) {
    return Chunk("VENV", EnvelopeContent(envelopes));
}

Bytes PenvChunk(const EnvelopeChunkSpec &envelopes) {
    return Chunk("PENV", EnvelopeContent(envelopes));
}

Bytes DspeChunk(const DspeSpec &dspe) {
    return Chunk("DSPE", DspeContent(dspe));
}

Bytes RawChunkBytes(const RawChunk &chunk) {
    return ChunkWithSize(chunk.id, chunk.content,
                         chunk.declaredSize.value_or(static_cast<int32_t>(chunk.content.size())));
}

// Each count falls back to the length of its list. The track count has no list behind it and is
// taken directly.
Bytes InfoChunkOf(const ModuleSpec &desc) {
    return InfoChunk(
        desc.declaredInstrumentCount.value_or(static_cast<uint16_t>(desc.instruments.size())),
        desc.declaredSampleCount.value_or(static_cast<uint16_t>(desc.samples.size())),
        desc.declaredSongCount.value_or(static_cast<uint16_t>(desc.songs.size())),
        desc.declaredPatternCount.value_or(static_cast<uint16_t>(desc.patterns.size())),
        desc.trackCount);
}

// A part that the order names but the description lacks is built from an empty value rather than
// skipped: a missing name, for instance, gives a NAME chunk of 44 zeros.
Bytes ChunkOf(const ModuleSpec &desc, const ChunkRef &ref) {
    switch (ref.kind) {
    case ChunkKind::Name:
        return NameChunk(desc.name.value_or(std::string()));
    case ChunkKind::Info:
        return InfoChunkOf(desc);
    case ChunkKind::Song:
        return SongChunk(desc.songs);
    case ChunkKind::Inst:
        return InstChunk(desc.instruments);
    case ChunkKind::Patt:
        return PattChunk(desc.patterns);
    case ChunkKind::Smpl:
        return SmplChunk(desc.samples);
    case ChunkKind::Venv:
        return VenvChunk(desc.volumeEnvelopes.value_or(EnvelopeChunkSpec{}));
    case ChunkKind::Penv:
        return PenvChunk(desc.panningEnvelopes.value_or(EnvelopeChunkSpec{}));
    case ChunkKind::Dspe:
        return DspeChunk(desc.dspe.value_or(DspeSpec{}));
    case ChunkKind::Extra:
        if (ref.extraIndex < desc.extraChunks.size()) {
            return RawChunkBytes(desc.extraChunks[ref.extraIndex]);
        }
        // An index past the extra chunks adds no bytes at all, not even a chunk header.
        return {};
    }
    return {};
}

// An explicit order is followed literally, so chunks can be moved, repeated or left out. Only an
// empty order gets the default one, where optional chunks appear if set and the extra chunks come
// last.
Bytes BuildModule(const ModuleSpec &desc) {
    std::vector<ChunkRef> order = desc.order;
    if (order.empty()) {
        if (desc.name) order.push_back({ChunkKind::Name});
        order.push_back({ChunkKind::Info});
        order.push_back({ChunkKind::Song});
        order.push_back({ChunkKind::Inst});
        order.push_back({ChunkKind::Patt});
        order.push_back({ChunkKind::Smpl});
        if (desc.volumeEnvelopes) order.push_back({ChunkKind::Venv});
        if (desc.panningEnvelopes) order.push_back({ChunkKind::Penv});
        if (desc.dspe) order.push_back({ChunkKind::Dspe});
        for (size_t i = 0; i < desc.extraChunks.size(); ++i) {
            order.push_back({ChunkKind::Extra, i});
        }
    }
    Bytes out = FileHeader(desc.version, desc.revisionBcd, desc.magic, desc.headerSpare);
    for (const ChunkRef &ref : order)
        AppendBytes(out, ChunkOf(desc, ref));
    return out;
}

ModuleSpec MakeSimpleModule() {
    ModuleSpec desc;
    desc.name = "simple";
    desc.trackCount = 4;
    desc.songs.push_back({"main", {0}, std::nullopt});

    InstrumentSpec lead;
    lead.name = "lead";
    lead.sampleNumber = 1;
    lead.volume = 64;
    lead.c3Frequency = 8363;
    // The loop covers frames 16 to 47, inside the 64 frames of the sample below.
    lead.loopStart = 16;
    lead.loopLength = 32;
    lead.flags = 1;
    desc.instruments.push_back(lead);

    SampleSpec saw;
    saw.flags = 2;
    // A rising ramp from -32000 to 31000, which fits the two bytes per frame that flags 2 selects.
    for (int i = 0; i < 64; ++i)
        saw.frames.push_back((i - 32) * 1000);
    desc.samples.push_back(saw);

    PatternSpec pattern;
    pattern.rowCount = 64;
    // One note every 16 rows, each on its own track: rows 0, 16, 32 and 48 go to tracks 0 to 3
    // with notes 0, 2, 4 and 6.
    for (uint16_t row = 0; row < 64; row = static_cast<uint16_t>(row + 16)) {
        const uint8_t track = static_cast<uint8_t>(row / 16);
        CellSpec cell;
        cell.row = row;
        cell.track = track;
        cell.note = static_cast<uint8_t>(track * 2); // C, D, E, F#
        cell.octave = 3;
        cell.instrument = 1;
        pattern.cells.push_back(cell);
    }
    // Octave 15 and note 15 pack into the single byte FF, on the track that started its note at
    // row 0.
    CellSpec keyOff;
    keyOff.row = 60;
    keyOff.track = 0;
    keyOff.note = 15;
    keyOff.octave = 15;
    pattern.cells.push_back(keyOff);
    desc.patterns.push_back(pattern);
    return desc;
}

// Returns the path of a new file that the caller must remove. A name that cannot be opened leads
// to another random one, up to 100 times; a failed write removes the partial file and gives up.
// Failure aborts the program, so callers need not check the result.
std::string WriteTempFile(const Bytes &bytes) {
    std::random_device random;
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "dbmtest-%08x%08x.dbm", random(), random());
        const std::filesystem::path path = directory / name;
        // The x makes fopen fail if the file exists, so tests running side by side cannot
        // overwrite each other's files.
        std::FILE *file = std::fopen(path.c_str(), "wbx");
        if (file == nullptr) continue;
        const bool written =
            bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose comes first in the condition so that the file is closed even after a short write,
        // and because buffered data may fail to reach the disk only at this point.
        if (std::fclose(file) == 0 && written) return path.string();
        std::filesystem::remove(path);
        break;
    }
    std::fprintf(stderr, "WriteTempFile: cannot write a temporary file\n");
    std::abort();
}

TempFile::TempFile(const Bytes &bytes) : path_(WriteTempFile(bytes)) {}

TempFile::~TempFile() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor; a file that is already gone is no problem either.
    std::filesystem::remove(path_, ignored);
}

// Leaves the cell's flags at their default; a test that wants to force them sets them on the
// result.
CellSpec NoteAt(uint16_t row, uint8_t track, uint8_t octave, uint8_t note, uint8_t instrument,
                uint8_t command1, uint8_t parameter1, uint8_t command2, uint8_t parameter2) {
    CellSpec cell;
    cell.row = row;
    cell.track = track;
    cell.octave = octave;
    cell.note = note;
    cell.instrument = instrument;
    cell.command1 = command1;
    cell.parameter1 = parameter1;
    cell.command2 = command2;
    cell.parameter2 = parameter2;
    return cell;
}

} // namespace dbmtest
