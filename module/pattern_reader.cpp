// The PATT chunk: every pattern's packed cells, unpacked into its grid.
#include "base/allocation.h"
#include "module/load_context.h"
#include "module/module_release.h"

// Each track entry is a track byte, a flags byte and one byte for each of flags bits 0 to 5
// in bit order; a track byte of 0 ends the row. Data that ends inside an entry keeps what
// was read, and anything after the last row is ignored.
LoadError DecodePattern(const uint8_t *packed, size_t packedSize, NoteCell *cells,
                        uint16_t rowCount, uint16_t trackCount) {
    size_t next = 0;
    uint32_t row = 0;
    while (next < packedSize && row < rowCount) {
        const uint8_t track = packed[next++];
        if (track == 0) {
            ++row;
            continue;
        }
        if (track > trackCount) return LoadBadData;
        NoteCell *cell = &cells[size_t(row) * trackCount + (track - 1u)];
        if (next >= packedSize) break;
        const uint8_t flags = packed[next++];
        for (int bit = 0; bit < 6; ++bit) {
            if (((flags >> bit) & 1) == 0) continue;
            if (next >= packedSize) return LoadOk;
            const uint8_t value = packed[next++];
            switch (bit) {
            case 0:
                cell->note = value & 15;
                cell->octave = value >> 4;
                break;
            case 1:
                cell->instrument = value;
                break;
            case 2:
                cell->command1 = value;
                break;
            case 3:
                cell->parameter1 = value;
                break;
            case 4:
                cell->command2 = value;
                break;
            default:
                cell->parameter2 = value;
                break;
            }
        }
    }
    return LoadOk;
}

namespace {

// Reads the packed data into a buffer of exactly its size and unpacks it into cells.
LoadError ReadPackedData(LoadContext *context, ChunkState *chunk, Pattern *pattern,
                         int32_t packedSize) {
    uint8_t *packed = static_cast<uint8_t *>(AllocZeroed(size_t(packedSize), 1));
    if (packed == nullptr) return LoadNoMemory;
    LoadError result = ReadChunkBytes(context->source, chunk, packed, packedSize);
    if (result == LoadOk) {
        result = DecodePattern(packed, size_t(packedSize), pattern->cells, pattern->rowCount,
                               context->module->trackCount);
    }
    Release(packed);
    return result;
}

// Reads one pattern entry into pattern.
LoadError ReadPattern(LoadContext *context, ChunkState *chunk, Pattern *pattern) {
    if (ChunkRemaining(chunk) < 6) return LoadBadData;
    uint8_t header[6];
    const LoadError read = ReadChunkBytes(context->source, chunk, header, 6);
    if (read != LoadOk) return read;
    pattern->rowCount = BigEndian16(header);
    const uint32_t packedSize = BigEndian32(header + 2);
    if (pattern->rowCount == 0 || packedSize == 0) return LoadBadData;
    if (packedSize >= 0x80000000u) return LoadNoMemory; // no buffer of that size exists
    // Nothing is allocated for data the chunk cannot hold.
    if (ChunkRemaining(chunk) < int64_t(packedSize)) return LoadBadData;

    const uint64_t cellCount = uint64_t(pattern->rowCount) * context->module->trackCount;
    // Beyond the budget the load fails as if the allocation had.
    if (cellCount > kCellBudget - context->cellsTaken) return LoadNoMemory;
    pattern->cells = static_cast<NoteCell *>(AllocZeroed(size_t(cellCount), sizeof(NoteCell)));
    if (pattern->cells == nullptr) return LoadNoMemory;
    context->cellsTaken += cellCount;
    return ReadPackedData(context, chunk, pattern, int32_t(packedSize));
}

} // namespace

LoadError ReadPatternChunk(LoadContext *context, ChunkState *chunk) {
    if (!context->infoRead) return LoadNoInfo;
    Module *module = context->module;
    ReleasePatternRecords(module);
    context->cellsTaken = 0;
    for (uint32_t i = 0; i < module->patternCount; ++i) {
        Pattern *pattern = static_cast<Pattern *>(AllocZeroed(1, sizeof(Pattern)));
        if (pattern == nullptr) return LoadNoMemory;
        const LoadError result = ReadPattern(context, chunk, pattern);
        if (result != LoadOk) {
            ReleasePattern(pattern);
            return result;
        }
        module->patterns[i] = pattern;
    }
    return LoadOk;
}
