/* The library's render at 16 dB against dbmplay's raw output (--raw --amp 16) as it was before
 * the song-end rules moved into the library: the checksums below were taken from it. Every
 * frame before a song's end is the same; after it, the frames up to where the mended rules
 * part (the row a wrap would start, the fade before the tail's end) are the same too, and a
 * render that ends by a fade-out or in silence is the same whole. The raw play mode with a
 * fixed length is dbmplay's --seconds, frame for frame. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <stdlib.h>

#define DEMO (-1)

struct golden {
    int fixture; /* lib_fixture, or DEMO for examples/demo.dbm */
    int song;
    int64_t song_frames; /* the song part's end with the mended rules */
    int end;             /* dbmod_song_end */
    int64_t compared;    /* frames whose checksum dbmplay gave */
    uint64_t hash;       /* of those frames */
    int64_t whole;       /* the render's length when it is dbmplay's whole output, else 0 */
};

static const struct golden cases[] = {
    {FIXTURE_COMMANDS, 0, 432652, DBMOD_SONG_STOPS, 741352, 0xe860fc5db4dfecd1ull, 0},
    {FIXTURE_ENVELOPES, 0, 338688, DBMOD_SONG_STOPS, 647388, 0xbd9a24656c19b75aull, 0},
    {FIXTURE_ECHO, 0, 169344, DBMOD_SONG_STOPS, 169344, 0xd1e281b2e45c7d62ull, 0},
    {FIXTURE_ECHO, 1, 42336, DBMOD_SONG_STOPS, 42336, 0xe48b09268a4051a0ull, 0},
    {FIXTURE_ECHO, 2, 31752, DBMOD_SONG_STOPS, 31752, 0xdf13d3dfeedcfb54ull, 0},
    {FIXTURE_WRAP, 0, 21168, DBMOD_SONG_STOPS, 21168, 0x0e6ea56f8a06e9edull, 0},
    {FIXTURE_RING, 0, 26460, DBMOD_SONG_STOPS, 335160, 0x1407c9ddf76e8765ull, 0},
    {FIXTURE_RETURN, 0, 239904, DBMOD_SONG_RETURNS, 372204, 0x96a95150c3a47a01ull, 372204},
    {DEMO, 0, 2116800, DBMOD_SONG_STOPS, 2189111, 0x745df465dff6293cull, 2189111},
    {DEMO, 1, 453599, DBMOD_SONG_RETURNS, 585899, 0x4416fc554509c019ull, 585899},
};

/* dbmplay --seconds: the raw mode for a fixed length. */
struct fixed {
    int fixture;
    int song;
    int64_t frames;
    uint64_t hash;
};

static const struct fixed fixed_cases[] = {
    {FIXTURE_ECHO, 0, 441000, 0x12f65b45f6665ef9ull},
    {DEMO, 1, 1323000, 0x3ffa8131654c7604ull},
};

static dbmod_module *load_case(int fixture) {
    int error = 0;
    dbmod_module *module;
    if (fixture == DEMO) {
        module = dbmod_load_file(DBMOD_DEMO_PATH, &error);
    } else {
        size_t size = 0;
        const unsigned char *bytes = lib_fixture(fixture, &size);
        module = dbmod_load_memory(bytes, size, &error);
    }
    CHECK_EQ(error, DBMOD_OK, "load");
    return module;
}

/* Renders the case in calls of chunk frames; checks the checksum and the length. */
static void render_case(const struct golden *c, size_t chunk, const char *what) {
    dbmod_module *module = load_case(c->fixture);
    dbmod_player *player;
    int16_t *buffer;
    uint64_t hash = CHECK_HASH_START;
    int64_t done = 0;
    if (module == NULL) return;
    player = dbmod_player_create(module, 44100, NULL);
    CHECK(player != NULL);
    if (player == NULL) {
        dbmod_module_free(module);
        return;
    }
    CHECK_EQ(dbmod_set_amplification(player, 16), DBMOD_OK, what);
    CHECK_EQ(dbmod_select_song(player, c->song), DBMOD_OK, what);
    buffer = (int16_t *)malloc(chunk * 2 * sizeof(int16_t));
    for (;;) {
        size_t got = dbmod_render_s16(player, buffer, chunk);
        size_t hashed = got;
        if (done + (int64_t)got > c->compared) hashed = (size_t)(c->compared - done);
        if (done < c->compared) hash = check_hash(hash, buffer, hashed * 2);
        done += (int64_t)got;
        if (got < chunk) {
            CHECK_EQ(dbmod_render_s16(player, buffer, chunk), 0, what);
            break;
        }
    }
    CHECK(done >= c->compared);
    CHECK_EQ(hash, c->hash, what);
    if (c->whole != 0) CHECK_EQ(done, c->whole, what);
    free(buffer);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

int main(void) {
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct golden *c = &cases[i];
        char what[64];
        dbmod_module *module = load_case(c->fixture);
        int64_t frames = -1;
        int end = -1;
        snprintf(what, sizeof what, "%s song %d",
                 c->fixture == DEMO ? "demo" : lib_fixture_name(c->fixture), c->song);
        if (module != NULL) {
            CHECK_EQ(dbmod_song_length(module, c->song, 44100, &frames, &end), DBMOD_OK, what);
            CHECK_EQ(frames, c->song_frames, what);
            CHECK_EQ(end, c->end, what);
            CHECK_EQ(dbmod_song_frames(module, c->song, 44100), c->song_frames, what);
            dbmod_module_free(module);
        }
        render_case(c, 4096, what);
        render_case(c, 1000, what);
    }
    for (i = 0; i < sizeof fixed_cases / sizeof fixed_cases[0]; ++i) {
        const struct fixed *c = &fixed_cases[i];
        dbmod_module *module = load_case(c->fixture);
        dbmod_player *player = module != NULL ? dbmod_player_create(module, 44100, NULL) : NULL;
        int16_t buffer[2 * 4096];
        uint64_t hash = CHECK_HASH_START;
        int64_t done = 0;
        size_t got;
        CHECK(player != NULL);
        if (player != NULL) {
            CHECK_EQ(dbmod_set_amplification(player, 16), DBMOD_OK, "fixed length");
            CHECK_EQ(dbmod_select_song(player, c->song), DBMOD_OK, "fixed length");
            CHECK_EQ(dbmod_set_play_mode(player, DBMOD_PLAY_RAW), DBMOD_OK, "fixed length");
            CHECK_EQ(dbmod_set_length(player, c->frames), DBMOD_OK, "fixed length");
            while ((got = dbmod_render_s16(player, buffer, 4096)) > 0) {
                hash = check_hash(hash, buffer, got * 2);
                done += (int64_t)got;
            }
            CHECK_EQ(done, c->frames, "fixed length");
            CHECK_EQ(hash, c->hash, "fixed length");
        }
        dbmod_player_free(player);
        dbmod_module_free(module);
    }
    return check_finish("golden_render_test");
}
