/* Loading from memory, from a file and from callbacks (handing out one byte at a time, or
 * failing half-way) gives the same module or the same refusal, with the code and the words
 * dbmplay has always printed. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Callbacks over bytes in memory: at most step bytes a call; fail_at >= 0 fails the read
 * that would deliver byte fail_at. */
struct feed {
    const unsigned char *bytes;
    size_t size;
    size_t at;
    size_t step;
    /* Counted from 0: with 5, bytes 0 to 4 can be delivered and the read reaching byte 5 fails. -1
       turns failing off. */
    long fail_at;
    int calls_after_end; /* reads after the end was told or a failure */
    /* Set by the call that returns 0 or the failure, not by the one that hands out the last byte. */
    int finished;
};

static size_t feed_read(void *user, void *buffer, size_t size) {
    struct feed *feed = (struct feed *)user;
    /* What is left, then cut to the caller's room and to step. A short count is therefore normal,
       and the loader must keep asking until it gets 0. */
    size_t count = feed->size - feed->at;
    if (feed->finished) feed->calls_after_end += 1;
    if (count > size) count = size;
    if (count > feed->step) count = feed->step;
    /* The whole read fails if its range covers fail_at; no bytes before that point are handed
       over. With at 4 and count 1, a fail_at of 5 passes, and the next call fails. */
    if (feed->fail_at >= 0 && feed->at + count > (size_t)feed->fail_at) {
        feed->finished = 1;
        return (size_t)-1;
    }
    if (count == 0) {
        feed->finished = 1;
        return 0;
    }
    memcpy(buffer, feed->bytes + feed->at, count);
    feed->at += count;
    return count;
}

/* What tells two loaded modules apart: their description and the first frames they render. */
static uint64_t fingerprint(const dbmod_module *module) {
    dbmod_module_info info;
    dbmod_player *player;
    int16_t buffer[2 * 4096];
    uint64_t hash = CHECK_HASH_START;
    int i, song;
    CHECK_EQ(dbmod_get_module_info(module, &info), DBMOD_OK, "info");
    /* check_hash counts 16-bit units, hence half the size in bytes. */
    hash = check_hash(hash, (const int16_t *)(const void *)&info, sizeof info / 2);
    for (song = 0; song < info.songs; ++song) {
        int64_t frames = dbmod_song_frames(module, song, 22050);
        /* The 64-bit length is fed as four 16-bit pieces, lowest first: 65538 becomes 2, 1, 0, 0. */
        int16_t parts[4];
        int p;
        for (p = 0; p < 4; ++p)
            parts[p] = (int16_t)(frames >> (16 * p));
        hash = check_hash(hash, parts, 4);
    }
    player = dbmod_player_create(module, 22050, NULL);
    CHECK(player != NULL);
    if (player == NULL) return hash;
    /* At most 5 * 4096 = 20480 frames, a little under a second at 22050 Hz. A shorter render
       hashes only what it got. */
    for (i = 0; i < 5; ++i) {
        size_t got = dbmod_render_s16(player, buffer, 4096);
        hash = check_hash(hash, buffer, got * 2);
    }
    dbmod_player_free(player);
    return hash;
}

/* Loads bytes every way and checks that each gives the code, the words and the module. */
static void load_every_way(const unsigned char *bytes, size_t size, int code, const char *message,
                           const char *what) {
    dbmod_load_report report;
    /* The load from memory is the reference: it is checked against code and message, and the other
       ways are then checked against its report and fingerprint. */
    dbmod_module *from_memory = dbmod_load_memory_report(bytes, size, &report);
    uint64_t expected = 0;
    /* A start value of 99 shows up below if the load leaves error unwritten. */
    int error = 99;
    /* Single bytes split every field of the format, 7 falls out of step with 4-byte fields, and
       100000 mostly leaves the size of a read to the loader. */
    size_t steps[3] = {1, 7, 100000};
    int s;
    CHECK_EQ(report.error, code, what);
    if (strcmp(report.message, message) != 0) {
        fprintf(stderr, "%s: message \"%s\", expected \"%s\"\n", what, report.message, message);
        CHECK(0);
    }
    CHECK((from_memory != NULL) == (code == DBMOD_OK));
    if (from_memory != NULL) expected = fingerprint(from_memory);
    dbmod_module_free(dbmod_load_memory(bytes, size, &error));
    CHECK_EQ(error, code, what);
    for (s = 0; s < 3; ++s) {
        struct feed feed = {bytes, size, 0, steps[s], -1, 0, 0};
        dbmod_load_report by_callbacks;
        dbmod_module *module = dbmod_load_callbacks_report(feed_read, &feed, &by_callbacks);
        CHECK_EQ(by_callbacks.error, code, what);
        CHECK(strcmp(by_callbacks.message, report.message) == 0);
        CHECK_EQ(by_callbacks.header_bytes, report.header_bytes, what);
        CHECK_EQ(by_callbacks.file_end, report.file_end, what);
        CHECK(strcmp(by_callbacks.end_chunk, report.end_chunk) == 0);
        /* A refused load has no module to compare; the report checks above cover that case. */
        if (module != NULL && from_memory != NULL) CHECK_EQ(fingerprint(module), expected, what);
        dbmod_module_free(module);
    }
    {
        /* Through a file, with the same words. */
        char path[64];
        FILE *file;
        dbmod_load_report by_file;
        dbmod_module *module;
        /* The name depends on the size alone, so two cases of equal size share it; each removes
           its file before the next writes one. */
        snprintf(path, sizeof path, "dbmod_load_test_%d.dbm", (int)size);
        file = fopen(path, "wb");
        CHECK(file != NULL);
        if (file == NULL) return;
        /* For size 0 the file is still created, which tests an empty file and not a missing one. */
        if (size > 0) CHECK_EQ(fwrite(bytes, 1, size, file), size, what);
        /* Closing flushes the buffered bytes, which the loader would otherwise not find in the
           file. */
        fclose(file);
        module = dbmod_load_file_report(path, &by_file);
        CHECK_EQ(by_file.error, code, what);
        CHECK(strcmp(by_file.message, report.message) == 0);
        if (module != NULL && from_memory != NULL) CHECK_EQ(fingerprint(module), expected, what);
        dbmod_module_free(module);
        remove(path);
    }
    dbmod_module_free(from_memory);
}

/* The offset of the first chunk with id, 0 when there is none. */
static size_t chunk_offset(const unsigned char *bytes, size_t size, const char *id) {
    /* Chunks begin after the 8-byte file header, so no chunk can lie at 0 and 0 can mean not
       found. */
    size_t at = 8;
    while (at + 8 <= size) {
        /* The length is big-endian and leaves out the 8-byte chunk header: bytes 0, 0, 1, 0 mean
           256, and the next chunk is 264 bytes on. */
        size_t length = (size_t)bytes[at + 4] << 24 | (size_t)bytes[at + 5] << 16 |
                        (size_t)bytes[at + 6] << 8 | bytes[at + 7];
        if (memcmp(bytes + at, id, 4) == 0) return at;
        at += 8 + length;
    }
    return 0;
}

static void refusals_and_warnings(void) {
    size_t size = 0;
    const unsigned char *module = lib_fixture(FIXTURE_RETURN, &size);
    unsigned char *copy = (unsigned char *)malloc(size);
    size_t patt = chunk_offset(module, size, "PATT");
    size_t info = chunk_offset(module, size, "INFO");
    size_t smpl = chunk_offset(module, size, "SMPL");
    static const unsigned char empty[1] = {0};
    /* The cuts below are counted from these offsets, so a chunk that was not found would put them
       in the wrong place. */
    CHECK(patt > 0 && info > 0 && smpl > 0);
    load_every_way(empty, 0, DBMOD_ERROR_NOT_MODULE, "not a DigiBooster module: the file is empty",
                   "empty");
    load_every_way((const unsigned char *)"MOD!\3\0\0\0", 8, DBMOD_ERROR_NOT_MODULE,
                   "not a DigiBooster module", "another magic");
    load_every_way((const unsigned char *)"DB", 2, DBMOD_ERROR_NOT_MODULE,
                   "not a DigiBooster module", "two bytes");
    memcpy(copy, module, size);
    /* Byte 4, right after the four magic bytes, holds the format version. */
    copy[4] = 7;
    load_every_way(copy, size, DBMOD_ERROR_VERSION,
                   "unsupported format version 7 (versions 2 and 3 are supported)", "version 7");
    /* Six bytes hold the whole magic but not the whole header, so this is a truncated module,
       while the two bytes above are no module at all. */
    load_every_way(module, 6, DBMOD_ERROR_TRUNCATED,
                   "truncated or unreadable: the file ends inside its header", "short header");
    /* Ends 22 bytes into the chunk's body. Missing sample data is only a warning: the load
       succeeds and the message is not empty. */
    load_every_way(module, smpl + 30, DBMOD_OK,
                   "the file is truncated (it ends inside its SMPL chunk); the missing data plays "
                   "as silence",
                   "inside SMPL");
    /* Ends 12 bytes into the body; unlike sample data, missing pattern data is refused. */
    load_every_way(module, patt + 20, DBMOD_ERROR_TRUNCATED,
                   "truncated or unreadable: the file ends inside its PATT chunk", "inside PATT");
    /* Leaves the chunk's id without its length. */
    load_every_way(module, patt + 4, DBMOD_ERROR_TRUNCATED,
                   "truncated or unreadable: the file ends inside its chunk header",
                   "inside a chunk header");
    load_every_way(module, info + 12, DBMOD_ERROR_TRUNCATED,
                   "truncated or unreadable: the file ends inside its INFO chunk", "inside INFO");
    /* Without its INFO chunk (renamed), the module has nothing to play. */
    memcpy(copy, module, size);
    /* Only the id changes. The length stays, so the chunks after it are still found. */
    memcpy(copy + info, "JUNK", 4);
    load_every_way(copy, size, DBMOD_ERROR_DAMAGED,
                   "damaged data (the INFO chunk is missing or comes after the data)", "no INFO");
    load_every_way(module, size, DBMOD_OK, "", "whole");
    free(copy);
}

/* A callback that fails gives the read code wherever it fails, and is not called again. */
static void failing_callbacks(void) {
    size_t size = 0;
    const unsigned char *module = lib_fixture(FIXTURE_ECHO, &size);
    long cuts[4] = {0, 5, 100, 0};
    int c;
    /* The last byte, known only at run time: all the data but one byte arrives, and the load must
       still be refused. */
    cuts[3] = (long)size - 1;
    for (c = 0; c < 4; ++c) {
        /* With a step of 1 the failure falls exactly on the chosen byte, after all bytes before it
           were delivered. */
        struct feed feed = {module, size, 0, 1, cuts[c], 0, 0};
        dbmod_load_report report;
        int error = 0;
        CHECK(dbmod_load_callbacks_report(feed_read, &feed, &report) == NULL);
        CHECK_EQ(report.error, DBMOD_ERROR_READ, "failing callback");
        CHECK_EQ(feed.calls_after_end, 0, "failing callback");
        /* Rewinds the feed for the second load. Left at the cut, it would fail on the first read
           and no longer test a failure half-way. */
        feed.at = 0;
        feed.finished = 0;
        CHECK(dbmod_load_callbacks(feed_read, &feed, &error) == NULL);
        CHECK_EQ(error, DBMOD_ERROR_READ, "failing callback");
    }
}

static void file_refusals(void) {
    dbmod_load_report report;
    int error = 0;
    CHECK(dbmod_load_file_report("no/such/file.dbm", &report) == NULL);
    CHECK_EQ(report.error, DBMOD_ERROR_OPEN, "missing file");
    /* The system's own error number is passed on beside the library's code. */
    CHECK_EQ(report.system_error, ENOENT, "missing file");
    CHECK(strcmp(report.message, "cannot be opened: No such file or directory") == 0);
    /* On some systems a folder can be opened for reading and fails only when read, so it needs a
       refusal of its own. */
    CHECK(dbmod_load_file(".", &error) == NULL);
    CHECK_EQ(error, DBMOD_ERROR_OPEN, "folder");
    CHECK(dbmod_load_file_report(".", &report) == NULL);
    CHECK(strcmp(report.message, "cannot be opened: it is a folder") == 0);
}

static void every_fixture(void) {
    int f;
    for (f = 0; f < FIXTURE_COUNT; ++f) {
        size_t size = 0;
        const unsigned char *bytes = lib_fixture(f, &size);
        /* The empty message also checks that a whole module loads without a warning. */
        load_every_way(bytes, size, DBMOD_OK, "", lib_fixture_name(f));
    }
}

int main(void) {
    every_fixture();
    refusals_and_warnings();
    failing_callbacks();
    file_refusals();
    return check_finish("load_test");
}
