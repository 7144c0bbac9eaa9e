#include "lib/frame_table.h"

#include "base/allocation.h"

namespace {

// The first slot to probe for key in a table of capacity (a power of two) entries.
uint32_t Slot(uint64_t key, uint32_t capacity) {
    // Fibonacci hashing spreads the packed position bits over the table.
    return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

// Stores stored (a key plus one, not in the arrays yet) with frame in the first free slot;
// the arrays (capacity entries) must have one.
void Put(uint64_t *keys, int64_t *frames, uint32_t capacity, uint64_t stored, int64_t frame) {
    uint32_t slot = Slot(stored, capacity);
    while (keys[slot] != 0)
        slot = (slot + 1) & (capacity - 1);
    keys[slot] = stored;
    frames[slot] = frame;
}

// Doubles the table (256 entries at first), moving its entries. Returns 1, or 0 when memory
// runs out or the capacity would overflow (the table is then unchanged).
int32_t Grow(FrameTable *table) {
    const uint32_t capacity = table->capacity == 0 ? 256 : table->capacity * 2;
    if (capacity < table->capacity) return 0;
    uint64_t *keys = static_cast<uint64_t *>(AllocZeroed(capacity, sizeof(uint64_t)));
    int64_t *frames = static_cast<int64_t *>(AllocZeroed(capacity, sizeof(int64_t)));
    if (keys == nullptr || frames == nullptr) {
        Release(keys);
        Release(frames);
        return 0;
    }
    for (uint32_t i = 0; i < table->capacity; ++i) {
        if (table->keys[i] != 0) Put(keys, frames, capacity, table->keys[i], table->frames[i]);
    }
    Release(table->keys);
    Release(table->frames);
    table->keys = keys;
    table->frames = frames;
    table->capacity = capacity;
    return 1;
}

} // namespace

int64_t FindFrame(const FrameTable *table, uint64_t key) {
    if (table->capacity == 0) return -1;
    const uint64_t stored = key + 1;
    for (uint32_t slot = Slot(stored, table->capacity); table->keys[slot] != 0;
         slot = (slot + 1) & (table->capacity - 1)) {
        if (table->keys[slot] == stored) return table->frames[slot];
    }
    return -1;
}

int32_t AddFrame(FrameTable *table, uint64_t key, int64_t frame) {
    if (FindFrame(table, key) >= 0) return 0;
    if (uint64_t(table->count + 1) * 2 > table->capacity && Grow(table) == 0) return -1;
    Put(table->keys, table->frames, table->capacity, key + 1, frame);
    table->count += 1;
    return 1;
}

void ClearFrames(FrameTable *table) {
    if (table->capacity != 0) memset(table->keys, 0, size_t(table->capacity) * sizeof(uint64_t));
    table->count = 0;
}

void ReleaseFrames(FrameTable *table) {
    Release(table->keys);
    Release(table->frames);
    memset(table, 0, sizeof *table);
}
