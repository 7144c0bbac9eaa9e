// Internal to the loader: the state of one load, the chunk handlers and the reading rules
// they share. Nothing outside module/ includes this header except the loader's tests.
#pragma once

#include "module/byte_source.h"
#include "module/loader.h"

// The state of one LoadModuleFromSource call. Lives on the caller's stack; nothing is kept
// afterwards.
struct LoadContext {
    const ByteSource *source; // where the bytes come from, read in order
    LoadReport *report;       // what the load sees of the file; never null while loading
    Module *module;           // the module being built (owned by the load until it returns)
    bool infoRead;            // an INFO chunk has been read successfully
    uint64_t cellsTaken;      // pattern cells held by the module's patterns, in cells
};

// Every pattern of one module together may hold at most this many cells (512 MiB). The
// packed form stores an empty pattern of 65535 rows in a few bytes, so the file alone does
// not bound what its patterns need; typical modules use well under 1 % of this.
constexpr uint64_t kCellBudget = uint64_t(1) << 26;

// Big-endian fields of a record.
inline uint16_t BigEndian16(const uint8_t *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline uint32_t BigEndian32(const uint8_t *bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

// Bytes of the chunk not yet read; negative for a chunk whose size field is negative.
inline int64_t ChunkRemaining(const ChunkState *chunk) {
    return int64_t(chunk->size) - int64_t(chunk->consumed);
}

// Notes in report (if not null, and if no earlier read came up short) that the file ended
// where fileEnd says; chunkId names the chunk for LoadEndInChunk.
void NoteFileEnd(LoadReport *report, int32_t fileEnd, const uint8_t *chunkId);

// One read of a chunk handler: takes length (at least 1) bytes from the source and adds length
// to chunk->consumed. Fails with LoadReadFailed when not a single byte arrives (also for a
// length of 0, which nothing can satisfy). A read that stays incomplete after ReadSourceFully
// zero-fills the rest and counts as complete (and is noted in the chunk's report), so a file cut
// short loads or fails the same way however the source splits its reads.
LoadError ReadChunkBytes(const ByteSource *source, ChunkState *chunk, void *buffer, int32_t length);

// Reads past what is left of the chunk in pieces of at most 512 bytes; a piece that stays
// short fails with LoadReadFailed.
LoadError SkipChunkRest(const ByteSource *source, ChunkState *chunk);

// Length of a NUL-padded text field of width bytes: width when its last byte is not NUL,
// else the length up to the first NUL.
size_t PaddedTextLength(const uint8_t *text, size_t width);

// A NUL-terminated copy of length bytes of text, or null when it cannot be allocated.
char *CopyText(const uint8_t *text, size_t length);

// Chunk handlers: each reads its chunk's content through the chunk accounting and returns
// LoadOk or the code that ends the load. All but NAME and INFO require context->infoRead
// (else LoadNoInfo). A handler for a chunk that occurred before first releases what the
// earlier occurrence left in the module.
LoadError ReadNameChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadInfoChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadSongChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadInstrumentChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadPatternChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadSampleChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadVolumeEnvelopeChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadPanningEnvelopeChunk(LoadContext *context, ChunkState *chunk);
LoadError ReadDspChunk(LoadContext *context, ChunkState *chunk);

// Reads one 136-byte envelope record into envelope (zeroed by the caller). panning is 0 for a
// volume envelope and 1 for a panning one; version selects how panning values are stored.
// Returns LoadOk, LoadBadData or LoadReadFailed.
LoadError ReadEnvelope(ChunkState *chunk, Envelope *envelope, const ByteSource *source, int panning,
                       uint16_t version);

// Unpacks one pattern's packed data into cells (rowCount x trackCount, zeroed). Returns LoadOk,
// or LoadBadData for a track byte above trackCount.
LoadError DecodePattern(const uint8_t *packed, size_t packedSize, NoteCell *cells,
                        uint16_t rowCount, uint16_t trackCount);

// The checks made once the chunks are over; they also link instruments to envelopes.
LoadError CheckLoadedModule(Module *module);
