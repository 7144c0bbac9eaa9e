// The SONG chunk: every song's name and order list.
#include "base/allocation.h"
#include "module/load_context.h"
#include "module/module_release.h"

namespace {

// Reads one song into its record, which is already in the song table.
LoadError ReadSong(LoadContext *context, ChunkState *chunk, Song *song) {
    if (ChunkRemaining(chunk) < 46) return LoadBadData;
    uint8_t header[46];
    const LoadError read = ReadChunkBytes(context->source, chunk, header, 46);
    if (read != LoadOk) return read;
    song->name = CopyText(header, PaddedTextLength(header, 44));
    if (song->name == nullptr) return LoadNoMemory;

    song->orderCount = BigEndian16(header + 44);
    // An empty order list is nothing to allocate; the read of no bytes below refuses it.
    if (song->orderCount > 0) {
        song->orders = static_cast<uint16_t *>(AllocZeroed(song->orderCount, sizeof(uint16_t)));
        if (song->orders == nullptr) return LoadNoMemory;
    }
    const int32_t listBytes = 2 * int32_t(song->orderCount);
    if (ChunkRemaining(chunk) < listBytes) return LoadBadData;
    const LoadError listRead = ReadChunkBytes(context->source, chunk, song->orders, listBytes);
    if (listRead != LoadOk) return listRead;
    // The list was read in place; turn its big-endian entries around.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(song->orders);
    for (uint32_t order = 0; order < song->orderCount; ++order) {
        song->orders[order] = BigEndian16(bytes + 2 * order);
    }
    return LoadOk;
}

} // namespace

LoadError ReadSongChunk(LoadContext *context, ChunkState *chunk) {
    if (!context->infoRead) return LoadNoInfo;
    Module *module = context->module;
    ReleaseSongRecords(module);
    for (uint32_t i = 0; i < module->songCount; ++i) {
        Song *song = static_cast<Song *>(AllocZeroed(1, sizeof(Song)));
        if (song == nullptr) return LoadNoMemory;
        // Stored at once, so that a song that fails half-way is released with the module.
        module->songs[i] = song;
        const LoadError result = ReadSong(context, chunk, song);
        if (result != LoadOk) return result;
    }
    return LoadOk;
}
