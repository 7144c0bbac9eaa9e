#include "base/allocation.h"

// Both are weak definitions: a test program that defines them itself (to count allocations
// or fail the k-th one) replaces them at link time. The engine keeps no allocation state.
__attribute__((weak)) void *AllocZeroed(size_t count, size_t size) {
    return calloc(count, size);
}

__attribute__((weak)) void Release(void *block) {
    free(block);
}
