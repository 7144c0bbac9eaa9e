/* A tiny assertion kit for the library's C tests: a failed check prints where and what, and
 * the program's exit status says whether any failed. */
#ifndef LIB_CHECK_H
#define LIB_CHECK_H

#include <stdint.h>
#include <stdio.h>

static int check_failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++check_failures;                                                                      \
        }                                                                                          \
    } while (0)

/* Two integers (of any width up to 64 bits) that must be equal; what says which case. */
#define CHECK_EQ(actual, expected, what)                                                           \
    do {                                                                                           \
        long long check_a_ = (long long)(actual), check_e_ = (long long)(expected);                \
        if (check_a_ != check_e_) {                                                                \
            fprintf(stderr, "%s:%d: %s: %s is %lld, expected %lld\n", __FILE__, __LINE__, (what),  \
                    #actual, check_a_, check_e_);                                                  \
            ++check_failures;                                                                      \
        }                                                                                          \
    } while (0)

/* The exit status of a test program: 0 when every check passed. */
static inline int check_finish(const char *program) {
    if (check_failures != 0) {
        fprintf(stderr, "%s: %d checks failed\n", program, check_failures);
        return 1;
    }
    printf("%s: all checks passed\n", program);
    return 0;
}

/* FNV-1a over the samples as little-endian bytes. */
static inline uint64_t check_hash(uint64_t hash, const int16_t *samples, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        uint16_t value = (uint16_t)samples[i];
        hash = (hash ^ (value & 0xFFu)) * 0x100000001b3ull;
        hash = (hash ^ (value >> 8)) * 0x100000001b3ull;
    }
    return hash;
}
#define CHECK_HASH_START 0xcbf29ce484222325ull

#endif
