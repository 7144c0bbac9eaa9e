/* dbmod_song_end: how the render's song part ends, known before it is rendered, as
 * dbmod_song_length says it for the song played from its first row; none in the modes without
 * song-end rules. */
#include "check.h"
#include "dbmod.h"
#include "lib_fixtures.h"

/* Checks, for each fixture, that a player foretells the same song end as the module's own length
   query, and that the answer follows the play mode. Nothing is rendered: the player is asked right
   after its creation, then in the raw and endless modes, then again in the once mode. Two fixtures
   with known endings are pinned afterwards, because the loop only shows that the two queries agree
   with each other. */
int main(void) {
    int which;
    CHECK_EQ(dbmod_song_end(NULL), DBMOD_ERROR_ARGUMENT, "null player");
    for (which = 0; which < FIXTURE_COUNT; ++which) {
        size_t size = 0;
        const unsigned char *bytes = lib_fixture(which, &size);
        dbmod_module *module = dbmod_load_memory(bytes, size, NULL);
        dbmod_player *player = dbmod_player_create(module, 44100, NULL);
        int64_t frames = 0;
        int end = -1;
        dbmod_position position;
        CHECK(player != NULL);
        if (player == NULL) continue;
        CHECK_EQ(dbmod_song_length(module, 0, 44100, &frames, &end), 0, lib_fixture_name(which));
        CHECK_EQ(dbmod_song_end(player), end, lib_fixture_name(which));
        CHECK_EQ(dbmod_get_position(player, &position), 0, lib_fixture_name(which));
        /* The position of an unplayed player already holds the length of the song part. */
        CHECK_EQ(position.song_frame, frames, lib_fixture_name(which));
        CHECK_EQ(dbmod_set_play_mode(player, DBMOD_PLAY_RAW), 0, "raw");
        CHECK_EQ(dbmod_song_end(player), DBMOD_SONG_ENDLESS, lib_fixture_name(which));
        CHECK_EQ(dbmod_set_play_mode(player, DBMOD_PLAY_FOREVER), 0, "for ever");
        CHECK_EQ(dbmod_song_end(player), DBMOD_SONG_ENDLESS, lib_fixture_name(which));
        /* Going back must restore the first answer, so the endless modes may leave nothing behind. */
        CHECK_EQ(dbmod_set_play_mode(player, DBMOD_PLAY_ONCE), 0, "once");
        CHECK_EQ(dbmod_song_end(player), end, lib_fixture_name(which));
        dbmod_player_free(player);
        dbmod_module_free(module);
    }
    /* The fixtures cover both ends. */
    {
        size_t size = 0;
        const unsigned char *stops = lib_fixture(FIXTURE_COMMANDS, &size);
        dbmod_module *module = dbmod_load_memory(stops, size, NULL);
        int end = -1;
        dbmod_song_length(module, 0, 44100, NULL, &end);
        CHECK_EQ(end, DBMOD_SONG_STOPS, "commands");
        dbmod_module_free(module);
        stops = lib_fixture(FIXTURE_RETURN, &size);
        module = dbmod_load_memory(stops, size, NULL);
        /* The variable still holds the stop result from the previous fixture, so this check passes
           only if the call overwrites it. */
        dbmod_song_length(module, 0, 44100, NULL, &end);
        CHECK_EQ(end, DBMOD_SONG_RETURNS, "return");
        dbmod_module_free(module);
    }
    return check_finish("song_end_query_test");
}
