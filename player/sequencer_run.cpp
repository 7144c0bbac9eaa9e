// The sequencer alone: ticks at their frames without pulling voices or mixing, for tools that
// need the song's course (its length, its position reports) but not its sound.
#include "player/player_internal.h"

// The same cut of the request at tick boundaries as RenderFrames (NextSlice).
uint32_t RunSequencer(Player *player, uint32_t frames) {
    if (frames > 0x7FFFFFFF) frames = 0x7FFFFFFF;
    uint32_t done = 0;
    while (done < frames) {
        int32_t stop = 0;
        const uint32_t slice = NextSlice(player, done, frames - done, &stop);
        player->framesToTick -= int32_t(slice);
        done += slice;
        if (stop != 0) break;
    }
    return done;
}
