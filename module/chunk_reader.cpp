// The reading rules every chunk handler shares: complete reads, the chunk accounting and
// skipping what a handler leaves of its chunk.
#include "module/load_context.h"
#include "plugin/host_services.h"

int32_t ReadFully(void *file, uint8_t *buffer, int32_t length) {
    int32_t total = 0;
    while (total < length) {
        const int32_t wanted = length - total;
        int32_t delivered = ReadHostFile(file, buffer + total, wanted);
        if (delivered < 1) break;
        // A host that claims more than was asked wrote at most what was asked.
        if (delivered > wanted) delivered = wanted;
        total += delivered;
    }
    return total;
}

LoadError ReadChunkBytes(void *file, ChunkState *chunk, void *buffer, int32_t length) {
    if (length < 1) return LoadReadFailed;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    const int32_t delivered = ReadFully(file, bytes, length);
    if (delivered < 1) return LoadReadFailed;
    if (delivered < length) memset(bytes + delivered, 0, size_t(length - delivered));
    chunk->consumed += length;
    return LoadOk;
}

LoadError SkipChunkRest(void *file, ChunkState *chunk) {
    uint8_t scratch[512];
    for (int64_t remaining = ChunkRemaining(chunk); remaining > 0;
         remaining = ChunkRemaining(chunk)) {
        const int32_t wanted = remaining < 512 ? int32_t(remaining) : 512;
        const int32_t delivered = ReadFully(file, scratch, wanted);
        chunk->consumed += delivered;
        if (delivered != wanted) return LoadReadFailed;
    }
    return LoadOk;
}
