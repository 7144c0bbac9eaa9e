#include "tests/support/allocation_faults.h"

#include "base/allocation.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

// One log for the program; the lock makes the replacements safe for engine code that runs on
// several threads at once (the call numbers then count the calls in the order they took it).
struct AllocationLog {
    std::mutex lock;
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
    const std::lock_guard<std::mutex> hold(log.lock);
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
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    log.live.erase(block);
    std::free(block);
}

namespace dbmtest {

void FailAllocationAt(int k) {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    log.failAt = k;
    log.calls = 0;
    log.zeroSized = 0;
    log.largest = 0;
    log.failed = false;
    log.live.clear();
}

int AllocationCalls() {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    return log.calls;
}

bool AllocationFailed() {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    return log.failed;
}

int ZeroSizedAllocations() {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    return log.zeroSized;
}

uint64_t LargestAllocation() {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    return log.largest;
}

int64_t LiveAllocations() {
    AllocationLog &log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    return static_cast<int64_t>(log.live.size());
}

} // namespace dbmtest
