// The sequencer alone: ticks at their frames without pulling voices or mixing, for tools that
// need the song's course (its length, its position reports) but not its sound.
#include "player/player_internal.h"

// The same cut of the request at tick boundaries as RenderFrames, so the ticks fall on the
// same frames and the reports carry the same frame offsets.
uint32_t RunSequencer(Player *player, uint32_t frames) {
    if (frames > 0x7FFFFFFF) frames = 0x7FFFFFFF;
    uint32_t done = 0;
    while (done < frames) {
        int32_t stop = 0;
        if (player->framesToTick == 0) stop = RunTick(player, int32_t(done));
        const uint32_t ticking = uint32_t(player->framesToTick);
        const uint32_t slice = ticking < frames - done ? ticking : frames - done;
        player->framesToTick -= int32_t(slice);
        done += slice;
        if (stop != 0) break;
    }
    return done;
}
