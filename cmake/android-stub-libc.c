/* A link-time stand-in for the Android C library: it defines exactly the C functions the
 * plugin may take from the system, so that linking digibooster.oxp against it with
 * -Wl,-z,defs fails on any other undefined symbol. Its soname is "libc.so", as on the
 * device, where the real bionic libc.so supplies these functions at run time. Nothing
 * here ever runs, so the bodies only have to link.
 */
#include <stddef.h>

#define STUB __attribute__((visibility("default")))

STUB void *calloc(size_t count, size_t size) {
    (void)count;
    (void)size;
    return NULL;
}

STUB void *malloc(size_t size) {
    (void)size;
    return NULL;
}

STUB void *realloc(void *block, size_t size) {
    (void)block;
    (void)size;
    return NULL;
}

STUB void free(void *block) {
    (void)block;
}

STUB void *memcpy(void *dest, const void *src, size_t n) {
    (void)src;
    (void)n;
    return dest;
}

STUB void *memmove(void *dest, const void *src, size_t n) {
    (void)src;
    (void)n;
    return dest;
}

STUB void *memset(void *dest, int value, size_t n) {
    (void)value;
    (void)n;
    return dest;
}

STUB int memcmp(const void *a, const void *b, size_t n) {
    (void)a;
    (void)b;
    (void)n;
    return 0;
}

STUB size_t strlen(const char *s) {
    (void)s;
    return 0;
}

STUB int strcmp(const char *a, const char *b) {
    (void)a;
    (void)b;
    return 0;
}

STUB int strncmp(const char *a, const char *b, size_t n) {
    (void)a;
    (void)b;
    (void)n;
    return 0;
}

STUB char *strcpy(char *dest, const char *src) {
    (void)src;
    return dest;
}

STUB char *strncpy(char *dest, const char *src, size_t n) {
    (void)src;
    (void)n;
    return dest;
}
