/* Modules for the library's C tests, built in C++ with the project's DBM writer and handed
 * to C as bytes. */
#ifndef LIB_FIXTURES_H
#define LIB_FIXTURES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum lib_fixture {
    FIXTURE_COMMANDS = 0,  /* golden: every effect command, ends with F00 */
    FIXTURE_ENVELOPES = 1, /* golden: volume and panning envelopes, version 2 */
    FIXTURE_ECHO = 2,      /* golden: echoes, three songs that wrap */
    FIXTURE_WRAP = 3,      /* one song that wraps; its first row starts a looped note, which
                            * row 2 silences */
    FIXTURE_RING = 4,      /* a looped note and a stop on row 4: the ring-out never falls silent */
    FIXTURE_RETURN = 5,    /* echo, a pattern loop, and a jump back to order 0: the song returns */
    FIXTURE_COUNT = 6
};

/* The bytes of fixture which (built on the first call for it; call once before starting
 * threads), with their count through size. */
const unsigned char *lib_fixture(int which, size_t *size);
/* A short name for messages. */
const char *lib_fixture_name(int which);
/* Writes fixture which to a new temporary file; returns its path (static storage, one per
 * fixture) or NULL when it cannot be written. */
const char *lib_fixture_file(int which);

#ifdef __cplusplus
}
#endif

#endif
