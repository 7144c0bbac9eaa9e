#include "host/dbmplay/player_settings.h"

#include <cmath>

namespace dbmplay {

int64_t SecondsToFrames(double seconds, uint32_t rate) {
    return static_cast<int64_t>(std::llround(seconds * static_cast<double>(rate)));
}

PlayerHandle MakePlayer(const dbmod_module *module, const Options &options, int song, int start,
                        std::string &error) {
    PlayerHandle player(dbmod_player_create(module, options.rate, nullptr));
    if (!player) {
        error = "out of memory (cannot create the player)";
        return nullptr;
    }
    dbmod_player *p = player.get();
    // Only playing seeks (pause, the keys); a render to files or a listing goes straight
    // through, so it keeps no copies of the player's state.
    if (options.mode != Mode::Play) dbmod_set_seek_memory(p, 0);
    // The options' limits are within the library's, which refuses nothing here.
    if (options.amp) dbmod_set_amplification(p, *options.amp);
    dbmod_set_passes(p, options.loops);
    dbmod_set_fade_ms(p, static_cast<int32_t>(std::llround(options.fade * 1000.0)));
    dbmod_set_tail_ms(p, static_cast<int32_t>(std::llround(options.tail * 1000.0)));
    if (options.loop) {
        dbmod_set_play_mode(p, DBMOD_PLAY_FOREVER);
    } else if (options.seconds) {
        // A fixed length: the song plays on whatever it does, without the song-end rules.
        dbmod_set_play_mode(p, DBMOD_PLAY_RAW);
    }
    if (options.seconds) dbmod_set_length(p, SecondsToFrames(*options.seconds, options.rate));
    dbmod_select_song(p, song);
    if (start > 0) dbmod_seek_order(p, start, 0);
    return player;
}

PlayerHandle MakePlayer(const dbmod_module *module, const Options &options, std::string &error) {
    return MakePlayer(module, options, options.song - 1, options.start, error);
}

} // namespace dbmplay
