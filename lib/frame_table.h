// A growable hash table from 64-bit keys to frame numbers, for the song course: the first
// frame each (order, row) was played at, and the pattern-loop states seen in a pass. Its size
// follows what was played, not the song's possible positions.
#pragma once

#include "base/c_library.h"

struct FrameTable {
    uint64_t *keys;    // capacity entries; a key is stored plus one, 0 marks a free entry
    int64_t *frames;   // capacity entries, the value of each key
    uint32_t capacity; // 0 or a power of two
    uint32_t count;    // entries in use, at most half the capacity
};

// The key of position (order, row) with a pattern loop's passes left (0 for plain rows).
inline uint64_t PositionKey(int32_t order, int32_t row, int32_t loopCount) {
    return uint64_t(uint32_t(order) & 0xFFFF) << 48 | uint64_t(uint32_t(row) & 0xFFFF) << 32 |
           uint64_t(uint32_t(loopCount));
}

// The frame stored for key, or -1 when key is not in the table.
int64_t FindFrame(const FrameTable *table, uint64_t key);
// Stores frame for key unless key is there already. Returns 1 when it was added, 0 when key was
// there (its frame unchanged), -1 when memory ran out (the table is unchanged).
int32_t AddFrame(FrameTable *table, uint64_t key, int64_t frame);
// Empties the table, keeping its memory.
void ClearFrames(FrameTable *table);
// Releases the table's memory and empties it.
void ReleaseFrames(FrameTable *table);
