// Allocation faults for tests: a program that links this file (by calling anything declared
// here) replaces the engine's AllocZeroed and Release with versions that count every call,
// track the blocks handed out and can make one chosen call fail.
#pragma once

#include <cstdint>

namespace dbmtest {

// Makes the k-th AllocZeroed call from now on fail (counting from 1); 0 lets every call
// succeed. Also restarts every count below.
void FailAllocationAt(int k);

// AllocZeroed calls since the last FailAllocationAt, failed ones included.
int AllocationCalls();

// Whether the chosen call has been reached (and failed).
bool AllocationFailed();

// AllocZeroed calls since the last FailAllocationAt that asked for zero bytes.
int ZeroSizedAllocations();

// Bytes of the largest AllocZeroed request since the last FailAllocationAt.
uint64_t LargestAllocation();

// Blocks handed out by AllocZeroed since the last FailAllocationAt and not given back through
// Release yet.
int64_t LiveAllocations();

// Arms FailAllocationAt(k) for the scope and disarms it at the end.
class AllocationFaultScope {
  public:
    explicit AllocationFaultScope(int k) { FailAllocationAt(k); }
    ~AllocationFaultScope() { FailAllocationAt(0); }
    AllocationFaultScope(const AllocationFaultScope &) = delete;
    AllocationFaultScope &operator=(const AllocationFaultScope &) = delete;
};

} // namespace dbmtest
