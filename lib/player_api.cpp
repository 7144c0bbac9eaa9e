// The player functions of the library: creation, the settings, rendering, seeking and the
// queries for views. Every function checks its arguments before it changes anything.
#include "base/allocation.h"
#include "lib/library_records.h"
#include "lib/song_course.h"

namespace {

// What a player holds back at most: a second of quiet ring-out and a few blocks.
int64_t FrameRoom(uint32_t rate) {
    return int64_t(rate) + 3 * DBMOD_BLOCK_FRAMES;
}

// Re-derives the render from the settings in force and goes to the player's frame of it (the
// end when the new render is shorter). level: which checkpoints stay valid (DropCheckpoints).
int ApplySettings(dbmod_player *player, int32_t level) {
    const int64_t frame = player->position;
    const int32_t planned = PlanRender(player);
    if (planned != DBMOD_OK) return planned;
    DropCheckpoints(player, level);
    return SeekRender(player, frame, 1);
}

// Sets one setting of the render to value when it lies in lowest..highest and re-derives the
// render (level: the checkpoints that stay valid, as for DropCheckpoints; course: the song's
// course changes with it).
template <typename Value>
int ChangeSetting(dbmod_player *player, Value RenderSettings::*field, int64_t value, int64_t lowest,
                  int64_t highest, int32_t level, int32_t course) {
    if (player == nullptr || value < lowest || value > highest) return DBMOD_ERROR_ARGUMENT;
    if (player->settings.*field == value) return DBMOD_OK;
    player->settings.*field = Value(value);
    if (course != 0) player->playedValid = 0;
    return ApplySettings(player, level);
}

// Whether track (0-based) is one of the module's tracks; player must not be null.
bool ValidTrack(const dbmod_player *player, int track) {
    return track >= 0 && track < player->module->trackCount;
}

} // namespace

dbmod_player *dbmod_player_create(const dbmod_module *module, uint32_t rate, int *error) {
    int code = DBMOD_ERROR_ARGUMENT;
    dbmod_player *player = nullptr;
    if (module != nullptr && rate >= DBMOD_MIN_RATE && rate <= DBMOD_MAX_RATE) {
        code = DBMOD_ERROR_MEMORY;
        player = static_cast<dbmod_player *>(AllocZeroed(1, sizeof(dbmod_player)));
    }
    if (player != nullptr) {
        player->owner = module;
        player->module = module->module;
        player->rate = rate;
        RenderSettings &settings = player->settings;
        settings.mode = DBMOD_PLAY_ONCE;
        settings.passes = 1;
        settings.fadeMs = 3000;
        settings.tailMs = 10000;
        settings.length = -1;
        settings.amplification = dbmod_default_amplification(module->module->trackCount);
        player->knownEnd = -1;
        player->songEnd = -1;
        player->fifoCapacity = FrameRoom(rate);
        player->seekBudget = DBMOD_SEEK_MEMORY;
        player->muted = static_cast<uint8_t *>(AllocZeroed(module->module->trackCount, 1));
        player->block =
            static_cast<int16_t *>(AllocZeroed(size_t(DBMOD_BLOCK_FRAMES) * 2, sizeof(int16_t)));
        player->fifo =
            static_cast<int16_t *>(AllocZeroed(size_t(player->fifoCapacity) * 2, sizeof(int16_t)));
        if (player->muted != nullptr && player->block != nullptr && player->fifo != nullptr &&
            PlanRender(player) == DBMOD_OK) {
            DropCheckpoints(player, 0);
            code = SeekRender(player, 0, 1);
        }
        if (code != DBMOD_OK) {
            dbmod_player_free(player);
            player = nullptr;
        }
    }
    if (error != nullptr) *error = player != nullptr ? DBMOD_OK : code;
    return player;
}

void dbmod_player_free(dbmod_player *player) {
    if (player == nullptr) return;
    ReleaseRender(player);
    Release(player->muted);
    Release(player);
}

int dbmod_select_song(dbmod_player *player, int song) {
    if (player == nullptr || song < 0 || song >= player->module->songCount)
        return DBMOD_ERROR_ARGUMENT;
    player->settings.song = song;
    player->settings.startOrder = 0;
    player->settings.startRow = 0;
    player->playedValid = 0;
    player->position = 0;
    return ApplySettings(player, 0);
}

int dbmod_set_amplification(dbmod_player *player, int decibels) {
    if (player == nullptr || decibels < DBMOD_MIN_AMPLIFICATION ||
        decibels > DBMOD_MAX_AMPLIFICATION)
        return DBMOD_ERROR_ARGUMENT;
    if (decibels == player->settings.amplification) return DBMOD_OK;
    player->settings.amplification = decibels;
    SetAmplification(player->engine, int16_t(decibels));
    // The ring-out's silence depends on the level: its copies no longer hold.
    return ApplySettings(player, 2);
}

int dbmod_get_amplification(const dbmod_player *player) {
    return player != nullptr ? player->settings.amplification : DBMOD_ERROR_ARGUMENT;
}

int dbmod_set_play_mode(dbmod_player *player, int mode) {
    return ChangeSetting(player, &RenderSettings::mode, mode, DBMOD_PLAY_ONCE, DBMOD_PLAY_RAW, 0,
                         1);
}

int dbmod_set_passes(dbmod_player *player, int passes) {
    return ChangeSetting(player, &RenderSettings::passes, passes, 1, 1000, 1, 1);
}

int dbmod_set_fade_ms(dbmod_player *player, int32_t milliseconds) {
    return ChangeSetting(player, &RenderSettings::fadeMs, milliseconds, 0, 600000, 1, 0);
}

int dbmod_set_tail_ms(dbmod_player *player, int32_t milliseconds) {
    return ChangeSetting(player, &RenderSettings::tailMs, milliseconds, 0, 3600000, 1, 0);
}

int dbmod_set_length(dbmod_player *player, int64_t frames) {
    return ChangeSetting(player, &RenderSettings::length, frames, -1, int64_t(1) << 40, 1, 0);
}

int dbmod_mute_track(dbmod_player *player, int track, int muted) {
    if (player == nullptr || !ValidTrack(player, track)) return DBMOD_ERROR_ARGUMENT;
    const uint8_t flag = muted != 0 ? 1 : 0;
    if (player->muted[track] == flag) return DBMOD_OK;
    player->muted[track] = flag;
    MuteChannel(player->engine, track, flag);
    // The ring-out's silence depends on what is heard: its copies no longer hold.
    return ApplySettings(player, 2);
}

int dbmod_track_muted(const dbmod_player *player, int track) {
    if (player == nullptr || !ValidTrack(player, track)) return DBMOD_ERROR_ARGUMENT;
    return player->muted[track];
}

size_t dbmod_render_s16(dbmod_player *player, int16_t *interleaved, size_t frames) {
    if (player == nullptr || interleaved == nullptr) return 0;
    return GiveFrames(player, interleaved, frames);
}

int dbmod_seek_frame(dbmod_player *player, int64_t frame) {
    if (player == nullptr || frame < 0) return DBMOD_ERROR_ARGUMENT;
    return SeekRender(player, frame, 0);
}

int64_t dbmod_scan(dbmod_player *player) {
    if (player == nullptr) return DBMOD_ERROR_ARGUMENT;
    return ScanRender(player);
}

int dbmod_set_seek_memory(dbmod_player *player, size_t bytes) {
    if (player == nullptr || bytes > DBMOD_SEEK_MEMORY) return DBMOD_ERROR_ARGUMENT;
    player->seekBudget = bytes;
    KeepWithinBudget(player);
    // A budget that is there again lets the copies be taken anew.
    if (bytes > 0 && player->checkpointSpacing < 0) player->checkpointSpacing = 0;
    return DBMOD_OK;
}

size_t dbmod_seek_bytes(const dbmod_player *player) {
    return player != nullptr ? player->checkpointBytes : 0;
}

int dbmod_seek_order(dbmod_player *player, int order, int row) {
    if (player == nullptr) return DBMOD_ERROR_ARGUMENT;
    const Song *song = player->module->songs[player->settings.song];
    if (order < 0 || order >= song->orderCount || row < 0 ||
        row >= player->module->patterns[song->orders[order]]->rowCount)
        return DBMOD_ERROR_ARGUMENT;
    const int32_t planned = PlanReference(player);
    if (planned != DBMOD_OK) return planned;
    const int64_t first = FindFrame(&player->played, PositionKey(order, row, 0));
    RenderSettings &settings = player->settings;
    if (first >= 0) {
        // A row of the song's course: the frames keep their numbers.
        if (settings.startOrder != 0 || settings.startRow != 0) {
            settings.startOrder = 0;
            settings.startRow = 0;
            player->position = 0;
            const int result = ApplySettings(player, 0);
            if (result != DBMOD_OK) return result;
        }
        return SeekRender(player, first, 1);
    }
    // A new starting point: the render of the song played from that row.
    settings.startOrder = order;
    settings.startRow = row;
    player->position = 0;
    return ApplySettings(player, 0);
}

int dbmod_get_position(const dbmod_player *player, dbmod_position *position) {
    if (player == nullptr || position == nullptr) return DBMOD_ERROR_ARGUMENT;
    DescribePosition(player, position);
    return DBMOD_OK;
}

int dbmod_song_end(const dbmod_player *player) {
    if (player == nullptr) return DBMOD_ERROR_ARGUMENT;
    static_assert(int(CourseStops) == DBMOD_SONG_STOPS &&
                  int(CourseReturns) == DBMOD_SONG_RETURNS &&
                  int(CourseEndless) == DBMOD_SONG_ENDLESS);
    return player->songEndKind;
}

int dbmod_row_starts(const dbmod_player *player, dbmod_row_start *rows, int capacity) {
    if (player == nullptr || capacity < 0 || (rows == nullptr && capacity > 0))
        return DBMOD_ERROR_ARGUMENT;
    int count = 0;
    for (int32_t i = 0; i < player->rowCount; ++i) {
        const RowEntry &entry = player->rows[i];
        if (entry.frame < player->callStart || entry.frame >= player->callEnd || entry.order < 0)
            continue;
        if (count < capacity) {
            rows[count] = {entry.frame, entry.order, entry.pattern,
                           entry.row,   entry.speed, entry.tempo};
        }
        ++count;
    }
    return count;
}

int dbmod_set_metering(dbmod_player *player, int on) {
    if (player == nullptr) return DBMOD_ERROR_ARGUMENT;
    player->metering = on != 0 ? 1 : 0;
    SetPeakMetering(player->engine, player->metering);
    return DBMOD_OK;
}

int dbmod_track_peak(const dbmod_player *player, int track) {
    if (player == nullptr || !ValidTrack(player, track)) return DBMOD_ERROR_ARGUMENT;
    return player->metering != 0 ? ChannelPeak(player->engine, track) : 0;
}
