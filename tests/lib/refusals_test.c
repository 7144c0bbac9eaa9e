/* One table of refusals across the whole API: every function refuses null pointers and
 * values out of range with DBMOD_ERROR_ARGUMENT (or its documented null result), and a
 * refused call changes nothing. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#include <string.h>

/* Calls the API with one bad argument at a time on a loaded module and on one player, then proves
   that this player is unharmed by comparing it with a twin that took none of those calls. The
   calls run while a local table is being initialised; a loop afterwards compares the stored
   results with the expected ones. This function then renders the opening of both players, and
   equal hashes mean equal sound. Rendering moves a player forward, so each player is hashed once,
   from its starting point. */
static uint64_t render_hash(dbmod_player *player) {
    /* A frame is two samples, left and right, so 4096 frames need 8192 elements. */
    int16_t buffer[2 * 4096];
    uint64_t hash = CHECK_HASH_START;
    int i;
    /* Eight calls of 4096 frames cover 32768 frames, about 0.74 seconds at 44100 Hz, so a change
       that is heard only later than that does not show in the hash. */
    for (i = 0; i < 8; ++i) {
        size_t got = dbmod_render_s16(player, buffer, 4096);
        /* Only the samples delivered are hashed: after a short call the rest of the buffer holds
           old or uninitialised data, which would make equal renders differ. */
        hash = check_hash(hash, buffer, got * 2);
    }
    return hash;
}

int main(void) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(FIXTURE_ECHO, &size);
    int error = 0;
    dbmod_module *m = dbmod_load_memory(bytes, size, &error);
    /* This player takes the refused calls, while the next one, made with the same module and rate,
       is left alone until the final comparison. */
    dbmod_player *p = dbmod_player_create(m, 44100, &error);
    dbmod_player *fresh = dbmod_player_create(m, 44100, &error);
    dbmod_module_info info;
    dbmod_instrument_info instrument;
    dbmod_envelope_info envelope;
    dbmod_cell cell;
    dbmod_position position;
    dbmod_row_start rows[4];
    dbmod_load_report report;
    /* Exactly the size the formatter asks for, so the row that passes DBMOD_CELL_TEXT - 1 is short
       by a single byte. */
    char text[DBMOD_CELL_TEXT];
    int16_t frame[2];
    int tracks, songs, orders, patterns, pattern_rows, instruments;
    CHECK(m != NULL && p != NULL && fresh != NULL);
    /* The rows need a working module and player; otherwise a refusal could come from a null handle
       and not from the argument under test. */
    if (m == NULL || p == NULL || fresh == NULL) return check_finish("refusals_test");
    /* Each count is also the first index past the end: with 8 tracks the valid indexes are 0 to 7,
       and the rows pass 8. Together with -1 this tests both edges of a range without tying the
       table to one fixture's numbers. */
    tracks = dbmod_track_count(m);
    songs = dbmod_song_count(m);
    orders = dbmod_order_count(m, 0);
    /* The struct must be filled before the table, which reads the envelope count from it. A
       refused row also gets its address, so that bound relies on the refusal leaving the struct
       untouched. */
    CHECK_EQ(dbmod_get_module_info(m, &info), DBMOD_OK, "info");
    patterns = info.patterns;
    instruments = info.instruments;
    /* Used as the first invalid row both for cells of pattern 0 and for seeking in order 0, so the
       fixture's first order must not play a pattern with more rows than pattern 0. */
    pattern_rows = dbmod_pattern_rows(m, 0);
    /* The formatter rows pass this cell as their good argument, so its contents have to be
       defined. */
    memset(&cell, 0, sizeof cell);

    {
        /* Each entry keeps the source text of its call as a label, so a failure names the exact
           call. Results are widened to long long so that error codes, counts and truth values
           share one column; functions that return pointers are reduced to a comparison that yields
           1, and names to a strcmp that yields 0. The array cannot be static, because its
           initialisers are function calls. C does not fix the order in which they run, so no row
           may depend on another; a row that reads error does so after && in the same expression.
           No row expects a call on p to succeed, since a changed setting would break the later
           comparison. */
        const struct {
            const char *call;
            long long result;
            long long expected;
        } table[] = {
#define ROW(call, expected) {#call, (long long)(call), (long long)(expected)}
            ROW(dbmod_error_string(DBMOD_OK) != NULL, 1),
            ROW(dbmod_error_string(-1000) != NULL, 1),
            ROW(dbmod_load_memory(NULL, 10, &error) == NULL && error == DBMOD_ERROR_ARGUMENT, 1),
            ROW(dbmod_load_memory_report(NULL, 0, &report) == NULL &&
                    report.error == DBMOD_ERROR_ARGUMENT,
                1),
            ROW(dbmod_load_file(NULL, &error) == NULL && error == DBMOD_ERROR_ARGUMENT, 1),
            ROW(dbmod_load_file_report(NULL, NULL) == NULL, 1),
            ROW(dbmod_load_callbacks(NULL, NULL, &error) == NULL && error == DBMOD_ERROR_ARGUMENT,
                1),
            ROW(dbmod_load_callbacks_report(NULL, NULL, NULL) == NULL, 1),
            ROW(strcmp(dbmod_module_name(NULL), ""), 0),
            ROW(dbmod_track_count(NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_count(NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_module_info(NULL, &info), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_module_info(m, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_echo(m, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_echo(m, tracks), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_echo(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(strcmp(dbmod_song_name(m, -1), ""), 0),
            ROW(strcmp(dbmod_song_name(m, songs), ""), 0),
            ROW(strcmp(dbmod_song_name(NULL, 0), ""), 0),
            ROW(dbmod_order_count(m, songs), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_order_count(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_order_pattern(m, 0, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_order_pattern(m, 0, orders), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_order_pattern(m, -1, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_frames(NULL, 0, 44100), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_frames(m, -1, 44100), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_frames(m, songs, 44100), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_frames(m, 0, DBMOD_MIN_RATE - 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_frames(m, 0, DBMOD_MAX_RATE + 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_song_length(m, 0, 44100, NULL, NULL), DBMOD_OK),
            ROW(dbmod_song_length(m, songs, 44100, NULL, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_instrument(m, -1, &instrument), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_instrument(m, instruments, &instrument), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_instrument(m, 0, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_instrument(NULL, 0, &instrument), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_envelope(m, 2, 0, &envelope), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_envelope(m, DBMOD_VOLUME_ENVELOPE, -1, &envelope), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_envelope(m, DBMOD_VOLUME_ENVELOPE, info.volume_envelopes, &envelope),
                DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_envelope(m, DBMOD_VOLUME_ENVELOPE, 0, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_pattern_rows(m, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_pattern_rows(m, patterns), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_pattern_rows(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, patterns, 0, 0, &cell), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, 0, -1, 0, &cell), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, 0, pattern_rows, 0, &cell), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, 0, 0, tracks, &cell), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, 0, 0, -1, &cell), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_cell(m, 0, 0, 0, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_format_cell(NULL, text, sizeof text), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_format_cell(&cell, NULL, sizeof text), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_format_cell(&cell, text, DBMOD_CELL_TEXT - 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_player_create(NULL, 44100, &error) == NULL && error == DBMOD_ERROR_ARGUMENT,
                1),
            ROW(dbmod_player_create(m, DBMOD_MIN_RATE - 1, &error) == NULL &&
                    error == DBMOD_ERROR_ARGUMENT,
                1),
            ROW(dbmod_player_create(m, DBMOD_MAX_RATE + 1, NULL) == NULL, 1),
            ROW(dbmod_select_song(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_select_song(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_select_song(p, songs), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_default_amplification(1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_default_amplification(255), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_amplification(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_amplification(p, DBMOD_MIN_AMPLIFICATION - 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_amplification(p, DBMOD_MAX_AMPLIFICATION + 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_amplification(NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_play_mode(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_play_mode(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_play_mode(p, 3), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_passes(NULL, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_passes(p, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_passes(p, 1001), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_fade_ms(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_fade_ms(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_fade_ms(p, 600001), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_tail_ms(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_tail_ms(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_tail_ms(p, 3600001), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_length(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_length(p, -2), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_length(p, ((int64_t)1 << 40) + 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_mute_track(NULL, 0, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_mute_track(p, -1, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_mute_track(p, tracks, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_muted(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_muted(p, tracks), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_render_s16(NULL, frame, 1), 0),
            ROW(dbmod_render_s16(p, NULL, 1), 0),
            ROW(dbmod_seek_frame(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_frame(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_scan(NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_seek_memory(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_seek_memory(p, DBMOD_SEEK_MEMORY + 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_order(NULL, 0, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_order(p, -1, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_order(p, orders, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_order(p, 0, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_seek_order(p, 0, pattern_rows), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_position(NULL, &position), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_get_position(p, NULL), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_row_starts(NULL, rows, 4), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_row_starts(p, NULL, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_row_starts(p, rows, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_set_metering(NULL, 1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_peak(NULL, 0), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_peak(p, -1), DBMOD_ERROR_ARGUMENT),
            ROW(dbmod_track_peak(p, tracks), DBMOD_ERROR_ARGUMENT),
#undef ROW
        };
        size_t i;
        /* All the calls have already been made at this point, so a crash in one of them comes
           before any row is reported. The bound follows the table's size, and a new row needs no
           other change. */
        for (i = 0; i < sizeof table / sizeof table[0]; ++i)
            CHECK_EQ(table[i].result, table[i].expected, table[i].call);
    }
    /* Nothing of the refused calls shows: the player renders what a fresh one renders. */
    CHECK_EQ(render_hash(p), render_hash(fresh), "after the refusals");
    /* Reads the stored setting directly: the values one below the minimum and one above the
       maximum must have left the default for this number of tracks in place. */
    CHECK_EQ(dbmod_get_amplification(p), dbmod_default_amplification(tracks), "amplification");
    /* Freeing null has to be harmless; there is no result to put in the table, so the test is that
       the program carries on. */
    dbmod_module_free(NULL);
    dbmod_player_free(NULL);
    /* Both players go before the module they were created from. */
    dbmod_player_free(fresh);
    dbmod_player_free(p);
    dbmod_module_free(m);
    return check_finish("refusals_test");
}
