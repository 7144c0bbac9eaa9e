// A writer of DBM0 module files for test fixtures and example programs. A ModuleSpec
// describes a whole module in plain fields; BuildModule turns it into the file's bytes.
// The per-chunk builders below let a test assemble broken, short or reordered files by hand.
//
// Every value is written exactly as given: the writer never validates, so a description may hold
// any count, index or size a test wants the loader to see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbmtest {

using Bytes = std::vector<uint8_t>;

// One pattern cell to pack. `track` counts from 0 (the file stores track + 1).
struct CellSpec {
    uint16_t row = 0;
    uint8_t track = 0;
    uint8_t note = 0;   // low nibble of the note byte
    uint8_t octave = 0; // high nibble of the note byte
    uint8_t instrument = 0;
    uint8_t command1 = 0;
    uint8_t parameter1 = 0;
    uint8_t command2 = 0;
    uint8_t parameter2 = 0;
    // -1: the flags byte has a bit for each non-zero field (note and octave share bit 0), and
    // a cell with no non-zero field is not written. 0..255: this flags byte exactly, followed
    // by one byte for each of its bits 0 to 5 (so a field can be written as 0 explicitly).
    int flags = -1;
};

// A cell of track `track` in row `row`: a note (octave 0: none; a note above 11 with an
// octave: key-off), an instrument and both effect columns.
CellSpec NoteAt(uint16_t row, uint8_t track, uint8_t octave, uint8_t note, uint8_t instrument,
                uint8_t command1 = 0, uint8_t parameter1 = 0, uint8_t command2 = 0,
                uint8_t parameter2 = 0);

struct PatternSpec {
    uint16_t rowCount = 64; // written as the entry's row count
    // Packed row by row, within a row in the order given; cells in rows at or beyond
    // rowCount are not written.
    std::vector<CellSpec> cells;
    // When set, these bytes are the packed data instead of the packed cells.
    std::optional<Bytes> rawPacked;
    // When set, the entry's packed-size field says this instead of the data's real length
    // (the data written stays the real data).
    std::optional<uint32_t> declaredPackedSize;
};

struct SongSpec {
    std::string name; // written NUL-padded into 44 bytes; longer names are cut at 44
    std::vector<uint16_t> orders;
    std::optional<uint16_t> declaredOrderCount; // written instead of orders.size()
};

// Every field of a 50-byte INST record, as the file stores it.
struct InstrumentSpec {
    std::string name;          // NUL-padded into 30 bytes; cut at 30
    uint16_t sampleNumber = 1; // 1-based as in the file
    uint16_t volume = 64;
    uint32_t c3Frequency = 8363;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
    int16_t panning = 0;
    uint16_t flags = 0; // bits 0-1 loop type
};

// One SMPL entry. Each frame value is written with the width that flags AND 7 selects
// (1: its low 8 bits, 4: all 32 bits, anything else: its low 16 bits).
struct SampleSpec {
    uint32_t flags = 2;
    std::vector<int32_t> frames;
    std::optional<uint32_t> declaredFrameCount; // written instead of frames.size()
};

struct EnvelopePointSpec {
    uint16_t position = 0;
    int16_t value = 0; // written as its 16-bit pattern (version 2 panning: 0..64)
};

// Every byte of a 136-byte envelope record.
struct EnvelopeSpec {
    uint16_t instrument = 1; // 1-based owner
    uint8_t flags = 0;       // bit 0 enabled, 1 sustain A, 2 loop, 3 sustain B
    uint8_t lastPoint = 0;
    uint8_t sustainA = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t sustainB = 0;
    std::array<EnvelopePointSpec, 32> points{};
};

struct EnvelopeChunkSpec {
    std::vector<EnvelopeSpec> envelopes;
    std::optional<uint16_t> declaredCount; // written instead of envelopes.size()
};

struct DspeSpec {
    std::vector<uint8_t> mask;                  // one byte per track; 0 switches the echo on
    std::optional<uint16_t> declaredMaskLength; // written instead of mask.size()
    uint16_t delay = 64;
    uint16_t feedback = 128;
    uint16_t mix = 128;
    uint16_t cross = 255;
};

// A chunk of any id with content given as bytes.
struct RawChunk {
    std::string id; // the first 4 characters are written, NUL-padded when shorter
    Bytes content;
    std::optional<int32_t> declaredSize; // written instead of content.size()
};

enum class ChunkKind { Name, Info, Song, Inst, Patt, Smpl, Venv, Penv, Dspe, Extra };

// One entry of an explicit chunk order. `extraIndex` selects the RawChunk for Extra.
// A kind may appear more than once (the chunk is written again).
struct ChunkRef {
    ChunkKind kind;
    size_t extraIndex = 0;
};

struct ModuleSpec {
    std::string magic = "DBM0"; // first 4 characters written
    uint8_t version = 3;
    uint8_t revisionBcd = 0x00;
    uint16_t headerSpare = 0;        // header bytes 6 and 7
    std::optional<std::string> name; // NAME chunk when set (NUL-padded into 44 bytes)
    uint16_t trackCount = 4;
    std::vector<SongSpec> songs;
    std::vector<InstrumentSpec> instruments;
    std::vector<SampleSpec> samples;
    std::vector<PatternSpec> patterns;
    std::optional<EnvelopeChunkSpec> volumeEnvelopes;  // VENV chunk when set
    std::optional<EnvelopeChunkSpec> panningEnvelopes; // PENV chunk when set
    std::optional<DspeSpec> dspe;                      // DSPE chunk when set
    std::vector<RawChunk> extraChunks;
    // INFO counts written instead of the sizes of the lists above.
    std::optional<uint16_t> declaredInstrumentCount;
    std::optional<uint16_t> declaredSampleCount;
    std::optional<uint16_t> declaredSongCount;
    std::optional<uint16_t> declaredPatternCount;
    // Chunk order. Empty: NAME (when set), INFO, SONG, INST, PATT, SMPL, VENV, PENV, DSPE
    // (each optional one when set), then every extra chunk in list order.
    std::vector<ChunkRef> order;
};

// Big-endian appenders.
void AppendU8(Bytes &out, uint8_t value);
void AppendU16(Bytes &out, uint16_t value);
void AppendU32(Bytes &out, uint32_t value);
void AppendBytes(Bytes &out, const Bytes &bytes);
// The pieces one after another.
Bytes Concat(std::initializer_list<Bytes> pieces);
// Appends text NUL-padded (or cut) to exactly `width` bytes.
void AppendPadded(Bytes &out, std::string_view text, size_t width);

// The 8-byte file header.
Bytes FileHeader(uint8_t version = 3, uint8_t revisionBcd = 0, std::string_view magic = "DBM0",
                 uint16_t spare = 0);

// A chunk: 4-byte id, big-endian size (content.size()), content.
Bytes Chunk(std::string_view id, const Bytes &content);
// A chunk whose size field says `declaredSize` whatever the content's length.
Bytes ChunkWithSize(std::string_view id, const Bytes &content, int32_t declaredSize);
// Just an 8-byte chunk header.
Bytes ChunkHeader(std::string_view id, int32_t declaredSize);

// Chunk contents.
Bytes NameContent(std::string_view name);
Bytes InfoContent(uint16_t instrumentCount, uint16_t sampleCount, uint16_t songCount,
                  uint16_t patternCount, uint16_t trackCount);
Bytes SongRecord(const SongSpec &song);                   // 46 + 2 x orders bytes
Bytes InstrumentRecord(const InstrumentSpec &instrument); // 50 bytes
Bytes SampleEntry(const SampleSpec &sample);              // 8-byte header and data
Bytes PackCells(const PatternSpec &pattern);        // packed data of one pattern (or rawPacked)
Bytes PatternEntry(const PatternSpec &pattern);     // 6-byte entry header and packed data
Bytes EnvelopeRecord(const EnvelopeSpec &envelope); // 136 bytes
Bytes EnvelopeContent(const EnvelopeChunkSpec &envelopes);
Bytes DspeContent(const DspeSpec &dspe);

// Whole chunks (header and content).
Bytes NameChunk(std::string_view name);
Bytes InfoChunk(uint16_t instrumentCount, uint16_t sampleCount, uint16_t songCount,
                uint16_t patternCount, uint16_t trackCount);
Bytes SongChunk(const std::vector<SongSpec> &songs);
Bytes InstChunk(const std::vector<InstrumentSpec> &instruments);
Bytes PattChunk(const std::vector<PatternSpec> &patterns);
Bytes SmplChunk(const std::vector<SampleSpec> &samples);
Bytes VenvChunk(const EnvelopeChunkSpec &envelopes);
Bytes PenvChunk(const EnvelopeChunkSpec &envelopes);
Bytes DspeChunk(const DspeSpec &dspe);
Bytes RawChunkBytes(const RawChunk &chunk);

// The INFO chunk of a module description (declared counts or list sizes).
Bytes InfoChunkOf(const ModuleSpec &desc);
// One chunk of a module description, as the order entry names it.
Bytes ChunkOf(const ModuleSpec &desc, const ChunkRef &ref);
// The whole file.
Bytes BuildModule(const ModuleSpec &desc);

// A small valid playable module: version 3, 4 tracks, name "simple", one song "main" with
// orders {0}, one instrument "lead" (sample 1, volume 64, 8363 Hz, forward loop over frames
// 16 to 47), one 16-bit sample of 64 frames (a saw wave), one pattern of 64 rows with notes of
// instrument 1 in rows 0, 16, 32 and 48 on tracks 0 to 3 and a key-off in row 60.
ModuleSpec MakeSimpleModule();

// A file in the system's temporary directory, removed when the object is destroyed.
class TempFile {
  public:
    explicit TempFile(const Bytes &bytes);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Writes bytes to a new file in the temporary directory and returns its path (the caller
// removes it). Aborts the program when the file cannot be written.
std::string WriteTempFile(const Bytes &bytes);

} // namespace dbmtest
