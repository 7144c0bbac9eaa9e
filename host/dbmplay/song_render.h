// A render through the library: a player's frames, block by block, into a sink, with the row
// starts for the timeline and the progress for the progress line.
#pragma once

#include "host/dbmplay/dbmod_handles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dbmplay {

// Takes frames of the render, interleaved stereo; returns false to abandon it.
using BlockSink = std::function<bool(const int16_t *samples, size_t frames)>;
// Told how far the render is after each block: frames rendered and, while the song part
// plays, the share of it done (0..1); negative after it (the ring-out or the fade-out).
using ShareSink = std::function<void(int64_t frames, double songShare)>;

struct RenderOutcome {
    int64_t frames = 0;                // frames of the whole output
    int64_t songFrames = -1;           // where the song part ended; -1 for a fixed length
    int end = -1;                      // how it ended (a dbmod_song_end); -1 for a fixed length
    std::vector<dbmod_row_start> rows; // the row starts inside the output, when asked for
    bool tooLong = false;              // the render went beyond maxFrames and was cut there
};

struct RenderRequest {
    const BlockSink *sink = nullptr;     // may be null: the frames are only counted
    const ShareSink *progress = nullptr; // may be null
    bool recordRows = false;             // fill RenderOutcome::rows
    int64_t maxFrames = 0;               // longest output the caller can store; 0: no limit
};

// Renders player from where it is to the end of its render. Returns false with error set
// when the sink gave up ("cannot write the output") or the render went beyond maxFrames.
bool RenderPlayer(dbmod_player *player, const RenderRequest &request, RenderOutcome &outcome,
                  std::string &error);

} // namespace dbmplay
