/* What a view learns from a player: the row starts among the frames of each render call (the
 * same whatever the call sizes), the position (order, pattern, row, tick, speed, tempo) at any
 * frame, seeks to an order and row, and the tracks' peaks. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

#define MOST_ROWS 512

struct row_list {
    dbmod_row_start rows[MOST_ROWS];
    int count;
};

/* Every row start of the render, in calls of chunk frames. */
static void collect_rows(dbmod_player *player, size_t chunk, struct row_list *list) {
    static int16_t buffer[2 * 5000];
    list->count = 0;
    for (;;) {
        size_t got = dbmod_render_s16(player, buffer, chunk);
        int count = dbmod_row_starts(player, NULL, 0);
        int room = MOST_ROWS - list->count;
        CHECK(count >= 0 && count <= room);
        if (count > room) count = room;
        CHECK_EQ(dbmod_row_starts(player, list->rows + list->count, count), count, "rows");
        list->count += count;
        if (got < chunk) break;
    }
}

int main(void) {
    size_t size = 0;
    const unsigned char *bytes = lib_fixture(FIXTURE_RETURN, &size);
    dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
    dbmod_player *player = dbmod_player_create(module, 44100, NULL);
    dbmod_player *other = dbmod_player_create(module, 44100, NULL);
    static struct row_list by_1000, by_4096;
    dbmod_position position;
    int i, checked = 0, in_song = 0;
    int64_t song_end;
    CHECK(player != NULL && other != NULL);
    if (player == NULL || other == NULL) return check_finish("positions_test");

    collect_rows(player, 1000, &by_1000);
    collect_rows(other, 4096, &by_4096);
    CHECK_EQ(by_1000.count, by_4096.count, "row starts");
    CHECK(by_1000.count > 40);
    for (i = 0; i < by_1000.count && i < by_4096.count; ++i) {
        const dbmod_row_start *a = &by_1000.rows[i], *b = &by_4096.rows[i];
        CHECK(a->frame == b->frame && a->order == b->order && a->pattern == b->pattern &&
              a->row == b->row && a->speed == b->speed && a->tempo == b->tempo);
    }
    /* The song: order 0 with its pattern loop (rows 0 to 7 three times), then order 1 at speed
     * 5 until its jump back to order 0, where the song ends; the fade-out after it still plays
     * rows, which are listed too. */
    song_end = dbmod_song_frames(module, 0, 44100);
    for (i = 0; i < by_1000.count; ++i)
        if (by_1000.rows[i].frame < song_end) in_song = i + 1;
    CHECK(in_song > 40 && in_song < by_1000.count);
    CHECK_EQ(by_1000.rows[in_song].frame, song_end, "the return");
    CHECK_EQ(by_1000.rows[in_song].order, 0, "the return");
    CHECK_EQ(by_1000.rows[0].frame, 0, "first row");
    CHECK_EQ(by_1000.rows[0].order, 0, "first row");
    CHECK_EQ(by_1000.rows[0].row, 0, "first row");
    CHECK_EQ(by_1000.rows[8].row, 0, "the loop back");
    CHECK_EQ(by_1000.rows[8].frame, 8 * 6 * 882, "the loop back");
    CHECK_EQ(by_1000.rows[in_song - 1].order, 1, "last row");
    CHECK_EQ(by_1000.rows[in_song - 1].row, 15, "last row");
    CHECK_EQ(by_1000.rows[in_song - 1].speed, 5, "last row");
    for (i = 1; i < by_1000.count; ++i)
        CHECK(by_1000.rows[i].frame > by_1000.rows[i - 1].frame);

    /* At a row start and one tick into it the position tells that row. */
    for (i = 0; i < in_song; i += 7) {
        const dbmod_row_start *row = &by_1000.rows[i];
        int tick_frames = 44100 * 5 / (2 * row->tempo);
        CHECK_EQ(dbmod_seek_frame(player, row->frame), DBMOD_OK, "seek");
        CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
        CHECK_EQ(position.frame, row->frame, "position");
        CHECK_EQ(position.order, row->order, "position");
        CHECK_EQ(position.pattern, row->pattern, "position");
        CHECK_EQ(position.row, row->row, "position");
        CHECK_EQ(position.tick, 0, "position");
        CHECK_EQ(position.speed, row->speed, "position");
        CHECK_EQ(position.tempo, row->tempo, "position");
        CHECK_EQ(position.in_song, 1, "position");
        CHECK_EQ(dbmod_seek_frame(player, row->frame + tick_frames + 1), DBMOD_OK, "seek");
        CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
        CHECK_EQ(position.row, row->row, "a tick in");
        CHECK_EQ(position.tick, 1, "a tick in");
        /* A seek to the row by its order and row lands on its first start. */
        CHECK_EQ(dbmod_seek_order(player, row->order, row->row), DBMOD_OK, "seek order");
        CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
        if (row->order == 0 && row->row < 8) {
            CHECK(position.frame <= row->frame);
        } else {
            CHECK_EQ(position.frame, row->frame, "seek order");
        }
        CHECK_EQ(position.row, row->row, "seek order");
        ++checked;
    }
    CHECK(checked > 5);

    /* Order 2 is never reached: the render starts there, numbered from 0. */
    CHECK_EQ(dbmod_seek_order(player, 2, 4), DBMOD_OK, "new start");
    CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
    CHECK_EQ(position.frame, 0, "new start");
    CHECK_EQ(position.order, 2, "new start");
    CHECK_EQ(position.row, 4, "new start");
    collect_rows(player, 4096, &by_1000);
    CHECK_EQ(by_1000.rows[0].order, 2, "new start");
    CHECK_EQ(by_1000.rows[0].row, 4, "new start");
    CHECK_EQ(by_1000.rows[0].frame, 0, "new start");
    /* Back in the song's course, the numbering is the song's again. */
    CHECK_EQ(dbmod_seek_order(player, 1, 0), DBMOD_OK, "back");
    CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
    CHECK_EQ(position.frame, 3 * 8 * 6 * 882 + 8 * 6 * 882, "back");

    /* After the song's end the fade-out still plays the rows it returned to. */
    CHECK_EQ(dbmod_seek_frame(player, position.song_frame + 10), DBMOD_OK, "after the song");
    CHECK_EQ(dbmod_get_position(player, &position), DBMOD_OK, "position");
    CHECK_EQ(position.in_song, 0, "after the song");
    CHECK_EQ(position.order, 0, "after the song");

    /* Peaks: a sounding track has one while metering is on, none while it is off. */
    {
        int16_t buffer[2 * 4096];
        CHECK_EQ(dbmod_seek_frame(other, 3000), DBMOD_OK, "seek");
        dbmod_render_s16(other, buffer, 4096);
        CHECK_EQ(dbmod_track_peak(other, 0), 0, "metering off");
        CHECK_EQ(dbmod_set_metering(other, 1), DBMOD_OK, "metering");
        dbmod_render_s16(other, buffer, 4096);
        dbmod_render_s16(other, buffer, 4096);
        CHECK(dbmod_track_peak(other, 0) > 0);
        CHECK_EQ(dbmod_mute_track(other, 0, 1), DBMOD_OK, "mute");
        dbmod_render_s16(other, buffer, 4096);
        dbmod_render_s16(other, buffer, 4096);
        CHECK_EQ(dbmod_track_peak(other, 0), 0, "muted");
    }
    dbmod_player_free(other);
    dbmod_player_free(player);
    dbmod_module_free(module);
    return check_finish("positions_test");
}
