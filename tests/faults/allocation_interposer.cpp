#include "tests/faults/allocation_interposer.h"

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The allocator the interposed functions forward to: the sanitizer runtime's when the program
// has one (its entry points are named __interceptor_*), else the C library's own entry points.
// Neither needs a lookup at run time, so nothing here runs before the allocator is usable.
extern "C" {
void *__interceptor_malloc(size_t size) __attribute__((weak));
void *__interceptor_calloc(size_t count, size_t size) __attribute__((weak));
void *__interceptor_realloc(void *block, size_t size) __attribute__((weak));
void __interceptor_free(void *block) __attribute__((weak));
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace faults {

namespace {

void *RealMalloc(size_t size) {
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}
void *RealCalloc(size_t count, size_t size) {
    return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size)
                                           : __libc_calloc(count, size);
}
void *RealRealloc(void *block, size_t size) {
    return __interceptor_realloc != nullptr ? __interceptor_realloc(block, size)
                                            : __libc_realloc(block, size);
}
void RealFree(void *block) {
    if (__interceptor_free != nullptr)
        __interceptor_free(block);
    else
        __libc_free(block);
}

// Watched state. The program is single-threaded while the plugin runs.
uintptr_t gWatchBegin = 0;
uintptr_t gWatchEnd = 0;
int64_t gCalls = 0;
int64_t gFailAt = 0;
bool gFailed = false;
size_t gFailedSize = 0;
int64_t gForeignFrees = 0;
int64_t gAllCalls = 0; // every call of the interposed malloc, watched or not

// Open-addressing table of live watched blocks; a deleted slot keeps kTombstone.
constexpr size_t kSlots = 1 << 17;
const uintptr_t kTombstone = 1;
struct Slot {
    uintptr_t address;
    size_t size;
    int64_t call;
};
Slot gSlots[kSlots];
size_t gLive = 0;
size_t gTombstones = 0;

size_t SlotIndex(uintptr_t address) {
    return (address >> 4) * 0x9E3779B97F4A7C15ULL % kSlots;
}

void Insert(const Slot &entry) {
    for (size_t i = SlotIndex(entry.address), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (gSlots[i].address == 0 || gSlots[i].address == kTombstone) {
            if (gSlots[i].address == kTombstone) --gTombstones;
            gSlots[i] = entry;
            ++gLive;
            return;
        }
    }
    static const char message[] = "allocation interposer: block table full\n";
    fwrite(message, 1, sizeof message - 1, stderr);
    abort();
}

// Deleted slots lengthen every search for an untracked block (every free of the program's
// own), so the table is rebuilt without them once they pile up.
void Rehash() {
    static Slot live[kSlots];
    size_t count = 0;
    for (const Slot &slot : gSlots)
        if (slot.address != 0 && slot.address != kTombstone) live[count++] = slot;
    std::memset(gSlots, 0, sizeof gSlots);
    gLive = 0;
    gTombstones = 0;
    for (size_t i = 0; i < count; ++i)
        Insert(live[i]);
}

void Track(void *block, size_t size) {
    if (gTombstones > kSlots / 4) Rehash();
    Insert({reinterpret_cast<uintptr_t>(block), size, gCalls});
}

// Removes block from the table; false when it was not tracked.
bool Untrack(const void *block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    for (size_t i = SlotIndex(address), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (gSlots[i].address == 0) return false;
        if (gSlots[i].address == address) {
            gSlots[i].address = kTombstone;
            --gLive;
            ++gTombstones;
            return true;
        }
    }
    return false;
}

bool Watched(const void *caller) {
    const auto address = reinterpret_cast<uintptr_t>(caller);
    return address >= gWatchBegin && address < gWatchEnd;
}

// Counts a watched allocation call; true when this one is to fail.
bool CountAndDecide(size_t size) {
    ++gCalls;
    if (gCalls != gFailAt) return false;
    gFailed = true;
    gFailedSize = size;
    return true;
}

struct ObjectSearch {
    uintptr_t target;
    uintptr_t begin;
    uintptr_t end;
};

int FindObject(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<ObjectSearch *>(data);
    uintptr_t begin = UINTPTR_MAX, end = 0;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t hi = lo + ph.p_memsz;
        if (search->target >= lo && search->target < hi) holds = true;
        if ((ph.p_flags & PF_X) != 0) {
            if (lo < begin) begin = lo;
            if (hi > end) end = hi;
        }
    }
    if (!holds) return 0;
    search->begin = begin;
    search->end = end;
    return 1;
}

} // namespace

bool InterposerActive() {
    const int64_t before = gAllCalls;
    void *volatile block = std::malloc(16);
    std::free(block);
    return gAllCalls != before;
}

void WatchCodeRange(uintptr_t begin, uintptr_t end) {
    gWatchBegin = begin;
    gWatchEnd = end;
}

bool WatchObjectOf(const void *symbol) {
    ObjectSearch search{reinterpret_cast<uintptr_t>(symbol), 0, 0};
    if (dl_iterate_phdr(&FindObject, &search) == 0 || search.begin >= search.end) return false;
    WatchCodeRange(search.begin, search.end);
    return true;
}

void ResetCalls() {
    gCalls = 0;
    gFailAt = 0;
    gFailed = false;
    gFailedSize = 0;
    gForeignFrees = 0;
}

void FailAllocation(int64_t failAt) {
    gFailAt = failAt;
}
int64_t AllocationCalls() {
    return gCalls;
}
bool FailureHappened() {
    return gFailed;
}
size_t FailedSize() {
    return gFailedSize;
}
int64_t ForeignFrees() {
    return gForeignFrees;
}
size_t LiveBlockCount() {
    return gLive;
}

std::vector<LiveBlock> LiveBlocks() {
    std::vector<LiveBlock> blocks;
    for (const Slot &slot : gSlots)
        if (slot.address != 0 && slot.address != kTombstone)
            blocks.push_back({slot.size, slot.call});
    return blocks;
}

std::string DescribeLiveBlocks() {
    const std::vector<LiveBlock> blocks = LiveBlocks();
    std::string text = std::to_string(blocks.size()) + " blocks:";
    for (const LiveBlock &block : blocks) {
        char entry[64];
        std::snprintf(entry, sizeof entry, " %zu bytes (call %lld)", block.size,
                      static_cast<long long>(block.call));
        text += entry;
    }
    return text;
}

} // namespace faults

using namespace faults;

extern "C" {

__attribute__((noinline)) void *malloc(size_t size) {
    ++gAllCalls;
    if (!Watched(__builtin_return_address(0))) return RealMalloc(size);
    if (CountAndDecide(size)) return nullptr;
    void *block = RealMalloc(size);
    if (block != nullptr) Track(block, size);
    return block;
}

__attribute__((noinline)) void *calloc(size_t count, size_t size) {
    if (!Watched(__builtin_return_address(0))) return RealCalloc(count, size);
    if (CountAndDecide(count * size)) return nullptr;
    void *block = RealCalloc(count, size);
    if (block != nullptr) Track(block, count * size);
    return block;
}

__attribute__((noinline)) void *realloc(void *old, size_t size) {
    const bool watched = Watched(__builtin_return_address(0));
    if (watched && CountAndDecide(size)) return nullptr;
    const bool tracked = old != nullptr && Untrack(old);
    void *block = RealRealloc(old, size);
    if (block == nullptr) {
        if (tracked) Track(old, size); // the old block stays valid
        return nullptr;
    }
    if (watched || tracked) Track(block, size);
    return block;
}

__attribute__((noinline)) void free(void *block) {
    if (block == nullptr) return;
    // Any caller may give back a tracked block: an export that ends with free() may jump
    // to it directly, so the return address is then the host's.
    if (!Untrack(block) && Watched(__builtin_return_address(0))) ++gForeignFrees;
    RealFree(block);
}

} // extern "C"
