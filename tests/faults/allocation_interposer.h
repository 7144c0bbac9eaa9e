// An allocator interposed in the test program: the program defines malloc, calloc, realloc
// and free itself, so that the plugin file, loaded with dlopen, resolves its C library calls to
// these. Calls made from the watched code range (the plugin's) are counted, can be made to
// fail one at a time, and their blocks are tracked until they are freed; every other call goes
// straight to the C library's (or the sanitizer's) allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faults {

// Whether this program's allocator is the one in use: a tool such as valgrind replaces every
// malloc of the process with its own, and then nothing can be watched or failed.
bool InterposerActive();

// Watches allocations whose caller lies in [begin, end): the plugin's code.
void WatchCodeRange(uintptr_t begin, uintptr_t end);

// Finds the executable segments of the loaded object that holds `symbol` and watches them.
// Returns false when the object cannot be found.
bool WatchObjectOf(const void *symbol);

// Starts a new run: clears the call count and the failure, keeps the watched range. Blocks
// still tracked from an earlier run stay tracked (and count as leaked).
void ResetCalls();

// Makes the failAt-th watched allocation of the run (counting from 1) return null; 0 fails none.
void FailAllocation(int64_t failAt);

// Watched allocation calls (malloc, calloc, realloc) in this run, including the failed one.
int64_t AllocationCalls();

// Whether the armed failure happened in this run, and the size that was refused.
bool FailureHappened();
size_t FailedSize();

// Blocks the watched code allocated and nobody has freed yet.
struct LiveBlock {
    size_t size;
    int64_t call; // the run's allocation call that made it
};
std::vector<LiveBlock> LiveBlocks();
size_t LiveBlockCount();

// Watched frees of addresses that no watched allocation handed out (a double or foreign free).
int64_t ForeignFrees();

// A readable list of live blocks ("3 blocks: 120 bytes (call 7), ...").
std::string DescribeLiveBlocks();

} // namespace faults
