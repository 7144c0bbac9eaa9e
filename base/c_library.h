// The only C library functions the engine and the plugin use: zero-filled allocation,
// release, and memory and string primitives. A freestanding build (the Android link gate)
// declares them itself; a hosted build takes the C headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef DBM_FREESTANDING
extern "C" {
void *calloc(size_t count, size_t size);
void free(void *block);
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *dest, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
}
#else
#include <stdlib.h>
#include <string.h>
#endif
