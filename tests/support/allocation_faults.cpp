#include "tests/support/allocation_faults.h"

#include "base/allocation.h"

#include <cstdlib>
#include <unordered_set>

namespace {

struct AllocationLog {
    int failAt = 0;
    int calls = 0;
    int zeroSized = 0;
    uint64_t largest = 0;
    bool failed = false;
    std::unordered_set<void *> live;
};

AllocationLog &Log() {
    static AllocationLog log;
    return log;
}

} // namespace

// These replace the engine's weak definitions in every program that links this file.
void *AllocZeroed(size_t count, size_t size) {
    AllocationLog &log = Log();
    ++log.calls;
    if (count == 0 || size == 0) ++log.zeroSized;
    const uint64_t clamped =
        size != 0 && count > UINT64_MAX / size ? UINT64_MAX : static_cast<uint64_t>(count) * size;
    if (clamped > log.largest) log.largest = clamped;
    if (log.failAt != 0 && log.calls == log.failAt) {
        log.failed = true;
        return nullptr;
    }
    void *block = std::calloc(count, size);
    if (block != nullptr) log.live.insert(block);
    return block;
}

void Release(void *block) {
    if (block == nullptr) return;
    Log().live.erase(block);
    std::free(block);
}

namespace dbmtest {

void FailAllocationAt(int k) {
    AllocationLog &log = Log();
    log.failAt = k;
    log.calls = 0;
    log.zeroSized = 0;
    log.largest = 0;
    log.failed = false;
    log.live.clear();
}

int AllocationCalls() {
    return Log().calls;
}

bool AllocationFailed() {
    return Log().failed;
}

int ZeroSizedAllocations() {
    return Log().zeroSized;
}

uint64_t LargestAllocation() {
    return Log().largest;
}

int64_t LiveAllocations() {
    return static_cast<int64_t>(Log().live.size());
}

} // namespace dbmtest
