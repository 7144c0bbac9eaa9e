// Zero-filled allocation and release for all engine code. Every record of the engine is
// obtained here and given back here, so that a test program can put a failing allocator in
// place of AllocZeroed (and a counting one in place of Release) at link time.
#pragma once

#include "base/c_library.h"

// Returns count x size zero-filled bytes, or null when they cannot be obtained. Callers never
// ask for zero bytes: what the C library returns for that differs between systems.
void *AllocZeroed(size_t count, size_t size);

// Gives back a block from AllocZeroed; null is ignored.
void Release(void *block);
