/* Seeking is exact: after dbmod_seek_frame(p, k) the frames are frames k, k + 1, ... of an
 * uninterrupted render with the same settings, whatever was rendered before and whatever
 * sizes are asked, at every kind of position: the first frame, a row start, inside a tick,
 * inside the fade-out and the ring-out, the last frame, the end, and one past it. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <stdlib.h>
#include <string.h>

struct render {
    int16_t *samples;
    int64_t frames;
    int64_t row_frame; /* a row start about a second in, -1 none */
    int64_t song_end;
};

struct scenario {
    int fixture;
    int song;
    int32_t tail_ms; /* 0: the default */
    int32_t fade_ms;
    int mute; /* a track muted before rendering, -1 none */
    int amplification;
};

static const struct scenario scenarios[] = {
    {FIXTURE_ECHO, 0, 0, 0, -1, 16},           {FIXTURE_RETURN, 0, 0, 0, -1, 16},
    {FIXTURE_RETURN, 0, 0, 2000, 1, 10},       {FIXTURE_RING, 0, 2000, 500, -1, 16},
    {FIXTURE_COMMANDS, 0, 3000, 1000, -1, 16}, {FIXTURE_ENVELOPES, 0, 0, 0, 2, 0},
};

static dbmod_player *make_player(dbmod_module *module, const struct scenario *s) {
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    CHECK(player != NULL);
    if (player == NULL) return NULL;
    CHECK_EQ(dbmod_select_song(player, s->song), DBMOD_OK, "select");
    if (s->tail_ms != 0) CHECK_EQ(dbmod_set_tail_ms(player, s->tail_ms), DBMOD_OK, "tail");
    if (s->fade_ms != 0) CHECK_EQ(dbmod_set_fade_ms(player, s->fade_ms), DBMOD_OK, "fade");
    CHECK_EQ(dbmod_set_amplification(player, s->amplification), DBMOD_OK, "amplification");
    if (s->mute >= 0) CHECK_EQ(dbmod_mute_track(player, s->mute, 1), DBMOD_OK, "mute");
    return player;
}

/* The whole render in one pass of 4096-frame calls. */
static struct render render_all(dbmod_player *player) {
    struct render r;
    int64_t capacity = 1 << 20;
    dbmod_position position;
    r.samples = (int16_t *)malloc((size_t)capacity * 2 * sizeof(int16_t));
    r.frames = 0;
    r.row_frame = -1;
    for (;;) {
        size_t got;
        dbmod_row_start rows[64];
        int count, i;
        if (r.frames + 4096 > capacity) {
            capacity *= 2;
            r.samples = (int16_t *)realloc(r.samples, (size_t)capacity * 2 * sizeof(int16_t));
        }
        got = dbmod_render_s16(player, r.samples + 2 * r.frames, 4096);
        count = dbmod_row_starts(player, rows, 64);
        for (i = 0; i < count && i < 64; ++i) {
            if (r.row_frame < 0 && rows[i].frame >= 10000) r.row_frame = rows[i].frame;
        }
        r.frames += (int64_t)got;
        if (got < 4096) break;
    }
    CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
    r.song_end = position.song_frame;
    return r;
}

/* Renders up to frames frames in calls of chunk and compares them with the reference at k. */
static void compare_from(dbmod_player *player, const struct render *reference, int64_t k,
                         size_t chunk, const char *what) {
    int64_t wanted = reference->frames - k < 6000 ? reference->frames - k : 6000;
    int16_t *buffer = (int16_t *)malloc((size_t)(wanted + (int64_t)chunk) * 2 * sizeof(int16_t));
    int64_t done = 0;
    while (done < wanted) {
        size_t got = dbmod_render_s16(player, buffer + 2 * done, chunk);
        done += (int64_t)got;
        if (got < chunk) break;
    }
    if (done > wanted) done = wanted;
    CHECK_EQ(done, wanted, what);
    if (done > 0) {
        int same = memcmp(buffer, reference->samples + 2 * k, (size_t)done * 4) == 0;
        if (!same) fprintf(stderr, "%s: frames from %lld differ\n", what, (long long)k);
        CHECK(same);
    }
    free(buffer);
}

static void run_scenario(const struct scenario *s) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(s->fixture, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    dbmod_player *player, *other;
    struct render reference;
    int64_t positions[9];
    const size_t chunks[3] = {1, 1000, 4097};
    int p, c;
    CHECK(module != NULL);
    if (module == NULL) return;
    player = make_player(module, s);
    reference = render_all(player);
    CHECK(reference.song_end > 0);
    CHECK(reference.row_frame > 0);
    positions[0] = 0;
    positions[1] = reference.row_frame;
    positions[2] = reference.row_frame + 300; /* inside its first tick */
    positions[3] = reference.song_end + 1000; /* the ring-out or the fade-out */
    positions[4] = reference.frames - 2000;   /* the fade before the render's end */
    positions[5] = reference.frames - 1;      /* the last frame */
    positions[6] = reference.frames;          /* the end */
    positions[7] = reference.song_end;        /* the song's end */
    positions[8] = reference.song_end - 1;
    CHECK_EQ(dbmod_scan(player), reference.frames, lib_fixture_name(s->fixture));

    other = make_player(module, s);
    for (p = 0; p < 9; ++p) {
        for (c = 0; c < 3; ++c) {
            char what[96];
            snprintf(what, sizeof what, "%s song %d, position %d, calls of %u",
                     lib_fixture_name(s->fixture), s->song, p, (unsigned)chunks[c]);
            /* From the player that rendered everything, and from one that goes forward. */
            CHECK_EQ(dbmod_seek_frame(player, positions[p]), DBMOD_OK, what);
            compare_from(player, &reference, positions[p], chunks[c], what);
            CHECK_EQ(dbmod_seek_frame(other, positions[p]), DBMOD_OK, what);
            compare_from(other, &reference, positions[p], chunks[c], what);
        }
    }
    {
        /* A player that keeps no copies seeks exactly too, rendering from the first frame. */
        dbmod_player *bare = make_player(module, s);
        CHECK_EQ(dbmod_set_seek_memory(bare, 0), DBMOD_OK, "no copies");
        for (p = 2; p < 6; p += 3) {
            CHECK_EQ(dbmod_seek_frame(bare, positions[p]), DBMOD_OK, "no copies");
            compare_from(bare, &reference, positions[p], 1000, "no copies");
        }
        CHECK_EQ(dbmod_seek_bytes(bare), 0, "no copies");
        dbmod_player_free(bare);
    }
    /* One past the end fails and changes nothing. */
    CHECK_EQ(dbmod_seek_frame(player, 1000), DBMOD_OK, "seek");
    CHECK_EQ(dbmod_seek_frame(player, reference.frames + 1), DBMOD_ERROR_PAST_END, "past end");
    compare_from(player, &reference, 1000, 1000, "after a refused seek");
    CHECK_EQ(dbmod_seek_frame(player, -1), DBMOD_ERROR_ARGUMENT, "negative");
    {
        /* After the end the render gives nothing. */
        int16_t frame[2];
        CHECK_EQ(dbmod_seek_frame(player, reference.frames), DBMOD_OK, "end");
        CHECK_EQ(dbmod_render_s16(player, frame, 1), 0, "end");
    }
    dbmod_player_free(other);
    dbmod_player_free(player);
    free(reference.samples);
    dbmod_module_free(module);
}

/* A mute set after the render passed a point still gives exact frames after a seek. */
static void settings_after_render(void) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(FIXTURE_RETURN, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    struct scenario plain = {FIXTURE_RETURN, 0, 0, 0, -1, 16};
    struct scenario muted = {FIXTURE_RETURN, 0, 0, 0, 0, 4};
    dbmod_player *player = make_player(module, &plain);
    dbmod_player *fresh = make_player(module, &muted);
    struct render reference = render_all(fresh);
    struct render first = render_all(player);
    CHECK_EQ(dbmod_mute_track(player, 0, 1), DBMOD_OK, "mute");
    CHECK_EQ(dbmod_set_amplification(player, 4), DBMOD_OK, "amplification");
    CHECK_EQ(dbmod_seek_frame(player, 50000), DBMOD_OK, "seek");
    compare_from(player, &reference, 50000, 1000, "muted after the render");
    CHECK_EQ(dbmod_seek_frame(player, reference.song_end + 100), DBMOD_OK, "seek");
    compare_from(player, &reference, reference.song_end + 100, 4097, "muted, in the fade");
    free(first.samples);
    free(reference.samples);
    dbmod_player_free(fresh);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

/* For ever: any frame can be sought; a fixed length ends the render there exactly. */
static void forever_and_length(void) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(FIXTURE_ECHO, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    dbmod_player *other = dbmod_player_create(module, 44100, NULL);
    struct render reference;
    int16_t frame[2];
    CHECK_EQ(dbmod_set_play_mode(player, DBMOD_PLAY_FOREVER), DBMOD_OK, "mode");
    CHECK_EQ(dbmod_set_length(player, 600000), DBMOD_OK, "length");
    reference = render_all(player);
    CHECK_EQ(reference.frames, 600000, "fixed length");
    CHECK_EQ(dbmod_set_length(player, -1), DBMOD_OK, "length");
    CHECK_EQ(dbmod_scan(player), DBMOD_ERROR_ARGUMENT, "scan for ever");
    CHECK_EQ(dbmod_seek_frame(player, 590000), DBMOD_OK, "seek");
    compare_from(player, &reference, 590000, 4097, "for ever");
    CHECK_EQ(dbmod_seek_frame(player, 700000), DBMOD_OK, "seek beyond");
    CHECK_EQ(dbmod_render_s16(player, frame, 1), 1, "for ever");
    CHECK_EQ(dbmod_set_play_mode(other, DBMOD_PLAY_FOREVER), DBMOD_OK, "mode");
    CHECK_EQ(dbmod_seek_frame(other, 123457), DBMOD_OK, "seek ahead");
    compare_from(other, &reference, 123457, 1, "for ever, ahead");
    free(reference.samples);
    dbmod_player_free(other);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

int main(void) {
    size_t i;
    for (i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
        run_scenario(&scenarios[i]);
    settings_after_render();
    forever_and_length();
    return check_finish("seek_test");
}
