/*
 * Pulls blocks from the player until it returns no more frames, passing each to the sink and
 * counting it. The song's end is read before the first block, so progress can be given as a share
 * of it. Counts and rows are added to outcome, which the caller must therefore pass in fresh.
 */
#include "host/dbmplay/song_render.h"

#include <algorithm>

namespace dbmplay {

bool RenderPlayer(dbmod_player *player, const RenderRequest &request, RenderOutcome &outcome,
                  std::string &error) {
    dbmod_position position{};
    dbmod_get_position(player, &position);
    outcome.songFrames = position.song_frame;
    outcome.end = dbmod_song_end(player);
    std::vector<int16_t> block(2 * DBMOD_BLOCK_FRAMES);
    std::vector<dbmod_row_start> rows;
    for (;;) {
        size_t want = DBMOD_BLOCK_FRAMES;
        if (request.maxFrames > 0) {
            if (outcome.frames >= request.maxFrames) {
                // Only when there is more to come.
                if (dbmod_render_s16(player, block.data(), 1) == 0) break;
                outcome.tooLong = true;
                error = "the render is too long for the file (use --raw or --seconds)";
                return false;
            }
            // Shortens the last block to fit: with a limit of 10000 and 9900 frames done, at most
            // 100 are requested.
            want = static_cast<size_t>(std::min<int64_t>(want, request.maxFrames - outcome.frames));
        }
        size_t got = dbmod_render_s16(player, block.data(), want);
        if (got == 0) break;
        if (request.recordRows) {
            // The call without a buffer returns only the count, to size rows for the second call.
            int count = dbmod_row_starts(player, nullptr, 0);
            if (count > 0) {
                rows.resize(static_cast<size_t>(count));
                dbmod_row_starts(player, rows.data(), count);
                outcome.rows.insert(outcome.rows.end(), rows.begin(), rows.end());
            }
        }
        if (request.sink != nullptr && !(*request.sink)(block.data(), got)) {
            error = "cannot write the output";
            return false;
        }
        outcome.frames += static_cast<int64_t>(got);
        if (request.progress != nullptr) {
            dbmod_get_position(player, &position);
            double share = -1.0;
            if (position.in_song != 0) {
                // Frame 250 of a 1000-frame song gives 0.25. Without a positive song length the
                // share stays 0, which also avoids dividing by zero.
                share = outcome.songFrames > 0
                            ? std::min(1.0, static_cast<double>(position.frame) /
                                                static_cast<double>(outcome.songFrames))
                            : 0.0;
            }
            (*request.progress)(outcome.frames, share);
        }
    }
    return true;
}

} // namespace dbmplay
