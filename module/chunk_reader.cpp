// The reading rules every chunk handler shares: complete reads, the chunk accounting and
// skipping what a handler leaves of its chunk.
#include "module/load_context.h"

// The first end noted stays: once fileEnd has left LoadEndNotSeen, later calls change nothing. A
// null chunkId leaves endChunk as it was.
void NoteFileEnd(LoadReport *report, int32_t fileEnd, const uint8_t *chunkId) {
    if (report == nullptr || report->fileEnd != LoadEndNotSeen) return;
    report->fileEnd = fileEnd;
    if (chunkId != nullptr) memcpy(report->endChunk, chunkId, 4);
}

// Doesn't hold length against what the chunk has left; handlers test ChunkRemaining first.
LoadError ReadChunkBytes(const ByteSource *source, ChunkState *chunk, void *buffer,
                         int32_t length) {
    if (length < 1) return LoadReadFailed;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    const int32_t delivered = ReadSourceFully(source, bytes, length);
    if (delivered < length) NoteFileEnd(chunk->report, LoadEndInChunk, chunk->id);
    if (delivered < 1) return LoadReadFailed;
    // A partial read still succeeds: with 8 bytes asked and 5 delivered, the last 3 become zero
    // and consumed grows by 8. Only a read that delivers nothing fails.
    if (delivered < length) memset(bytes + delivered, 0, size_t(length - delivered));
    chunk->consumed += length;
    return LoadOk;
}

// Unlike ReadChunkBytes, treats any short read as a failure and counts only the bytes delivered. A
// rest of 1300 bytes goes in reads of 512, 512 and 276.
LoadError SkipChunkRest(const ByteSource *source, ChunkState *chunk) {
    uint8_t scratch[512];
    for (int64_t remaining = ChunkRemaining(chunk); remaining > 0;
         remaining = ChunkRemaining(chunk)) {
        const int32_t wanted = remaining < 512 ? int32_t(remaining) : 512;
        const int32_t delivered = ReadSourceFully(source, scratch, wanted);
        chunk->consumed += delivered;
        if (delivered != wanted) {
            NoteFileEnd(chunk->report, LoadEndInChunk, chunk->id);
            return LoadReadFailed;
        }
    }
    return LoadOk;
}
