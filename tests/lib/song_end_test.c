/* The song-end rules as a listener hears them: at a stop after the wrap of the order list,
 * nothing that the wrapped row would start is heard; a ring-out that reaches the tail's end
 * fades to silence over its last part instead of being cut; a returning song fades out after
 * the passes asked. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <stdlib.h>

static dbmod_module *load(int fixture) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(fixture, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    CHECK(module != NULL);
    return module;
}

/* Renders the whole render (at most capacity frames) into a new buffer. */
static int16_t *render(dbmod_player *player, int64_t capacity, int64_t *frames) {
    int16_t *samples = (int16_t *)malloc((size_t)capacity * 2 * sizeof(int16_t));
    *frames = 0;
    while (*frames < capacity) {
        int64_t ask = capacity - *frames < 1234 ? capacity - *frames : 1234;
        size_t got = dbmod_render_s16(player, samples + 2 * *frames, (size_t)ask);
        *frames += (int64_t)got;
        if ((int64_t)got < ask) break;
    }
    return samples;
}

static void wrapped_row_is_not_heard(void) {
    dbmod_module *module = load(FIXTURE_WRAP);
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    dbmod_player *raw = dbmod_player_create(module, 44100, NULL);
    dbmod_position position;
    int64_t frames = 0, raw_frames = 0, k;
    int16_t *once, *engine;
    int heard = 0;
    /* Four rows of six ticks of 882 frames: the song ends where the wrapped row would start. */
    CHECK_EQ(dbmod_song_frames(module, 0, 44100), 4 * 6 * 882, "wrap");
    once = render(player, 1000000, &frames);
    /* The note the first row starts was silenced in row 2: the ring-out is silent, and the
     * render ends at the song's end. */
    CHECK_EQ(frames, 4 * 6 * 882, "wrap");
    CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
    CHECK_EQ(position.in_song, 0, "wrap");
    CHECK_EQ(position.order, -1, "wrap");
    /* Without the rules the wrapped row plays again and its note sounds. */
    CHECK_EQ(dbmod_set_play_mode(raw, DBMOD_PLAY_RAW), DBMOD_OK, "raw");
    CHECK_EQ(dbmod_set_length(raw, 44100), DBMOD_OK, "raw");
    engine = render(raw, 44100, &raw_frames);
    CHECK_EQ(raw_frames, 44100, "raw");
    for (k = 4 * 6 * 882; k < raw_frames; ++k)
        heard |= engine[2 * k] != 0;
    CHECK(heard);
    free(once);
    free(engine);
    dbmod_player_free(raw);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

/* A looped note never falls silent: the ring-out reaches the tail and fades over its last
 * fade frames (the whole tail when that is shorter): frame k of the fade keeps
 * (length - k) / length of what the engine gives. */
static void ring_out_fades_at_the_tail(int32_t tail_ms, int32_t fade_ms) {
    dbmod_module *module = load(FIXTURE_RING);
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    dbmod_player *raw = dbmod_player_create(module, 44100, NULL);
    const int64_t song_end = dbmod_song_frames(module, 0, 44100);
    const int64_t tail = (int64_t)tail_ms * 441 / 10;
    /* Without a fade asked for, the closing fade still lasts 10 ms. */
    const int32_t fade_least = fade_ms > 10 ? fade_ms : 10;
    const int64_t fade = (int64_t)(fade_least < tail_ms ? fade_least : tail_ms) * 441 / 10;
    int64_t frames = 0, raw_frames = 0, k;
    int16_t *once, *engine;
    int largest_end = 0;
    CHECK_EQ(dbmod_set_tail_ms(player, tail_ms), DBMOD_OK, "tail");
    CHECK_EQ(dbmod_set_fade_ms(player, fade_ms), DBMOD_OK, "fade");
    once = render(player, 10000000, &frames);
    CHECK_EQ(frames, song_end + tail, "ring-out");
    CHECK_EQ(dbmod_set_play_mode(raw, DBMOD_PLAY_RAW), DBMOD_OK, "raw");
    CHECK_EQ(dbmod_set_length(raw, song_end + tail), DBMOD_OK, "raw");
    engine = render(raw, 10000000, &raw_frames);
    CHECK_EQ(raw_frames, song_end + tail, "raw");
    for (k = 0; k < frames && k < raw_frames; ++k) {
        int64_t from = song_end + tail - fade;
        int c;
        for (c = 0; c < 2; ++c) {
            int16_t expected = engine[2 * k + c];
            if (k >= from) expected = (int16_t)(expected * (fade - (k - from)) / fade);
            if (once[2 * k + c] != expected) {
                fprintf(stderr, "ring-out frame %lld: %d, expected %d\n", (long long)k,
                        once[2 * k + c], expected);
                CHECK(0);
                k = frames;
                break;
            }
        }
    }
    for (k = frames - 50; k < frames; ++k) {
        int value =
            abs(once[2 * k]) > abs(once[2 * k + 1]) ? abs(once[2 * k]) : abs(once[2 * k + 1]);
        if (value > largest_end) largest_end = value;
    }
    /* It ends in silence, not in a cut. */
    CHECK(largest_end <= 32768 * 50 / fade + 1);
    free(once);
    free(engine);
    dbmod_player_free(raw);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

/* A returning song fades after the passes asked: with two, its song part is longer. */
static void passes_before_the_fade(void) {
    dbmod_module *module = load(FIXTURE_RETURN);
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    dbmod_position once, twice;
    int64_t frames = 0;
    int end = -1;
    int16_t *samples;
    CHECK_EQ(dbmod_song_length(module, 0, 44100, &frames, &end), DBMOD_OK, "length");
    CHECK_EQ(end, DBMOD_SONG_RETURNS, "returns");
    CHECK_EQ(dbmod_get_position(player, &once), DBMOD_OK, "position");
    CHECK_EQ(once.song_frame, frames, "song end");
    CHECK_EQ(dbmod_set_passes(player, 2), DBMOD_OK, "passes");
    CHECK_EQ(dbmod_get_position(player, &twice), DBMOD_OK, "position");
    CHECK(twice.song_frame > once.song_frame);
    CHECK_EQ(dbmod_scan(player), twice.song_frame + 3 * 44100, "fade of 3 s");
    samples = render(player, 10000000, &frames);
    CHECK_EQ(frames, twice.song_frame + 3 * 44100, "fade of 3 s");
    free(samples);
    dbmod_player_free(player);
    dbmod_module_free(module);
}

int main(void) {
    wrapped_row_is_not_heard();
    ring_out_fades_at_the_tail(2000, 500);
    ring_out_fades_at_the_tail(300, 3000);
    ring_out_fades_at_the_tail(1000, 0);
    passes_before_the_fade();
    return check_finish("song_end_test");
}
