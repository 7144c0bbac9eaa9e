// Renders one song of a module through the engine: from its first row until the song has
// ended (the sequencer's stopped state, or a loop back to a row already played), then the
// ring-out until the output falls silent, or a fade-out for a song that loops.
#pragma once

#include "host/dbmplay/options.h"
#include "module/module.h"
#include "player/player.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dbmplay {

struct RenderSettings {
    uint32_t rate = 44100;         // Hz, 8000..192000
    std::optional<int> amp;        // dB; unset: the library's default for the module
    int song = 0;                  // 0-based song index, below songCount
    int start = 0;                 // order to start at, below the song's order count
    double tail = 10.0;            // seconds, cap of the ring-out after a stop
    double fade = 3.0;             // seconds of fade-out after a loop back
    int loops = 1;                 // loop backs to play before the fade-out, 1 or more
    std::optional<double> seconds; // fixed length instead of the song-end rules
    int64_t maxFrames = 0;         // longest output the caller can store; 0: no limit
};

// How the song part of a render ended.
enum class SongEnd {
    Stopped,     // the sequencer stopped (F00, or the order list wrapped)
    LoopedBack,  // a jump or break led back to a row already played
    FixedLength, // --seconds
    Capped,      // the song ran on past the longest output allowed
};

// One row start, with the speed and tempo that row plays at.
struct TimelineRow {
    int64_t frame = 0;
    int32_t order = 0;
    int32_t pattern = 0;
    int32_t row = 0;
    int32_t speed = 0;
    int32_t tempo = 0;
};

struct RenderResult {
    SongEnd end = SongEnd::Stopped;
    int64_t songFrames = 0;        // frames of the song part: where the song ended
    int64_t frames = 0;            // frames of the whole output
    int64_t fadeStart = 0;         // first faded frame (meaningful when fadeFrames > 0)
    int64_t fadeFrames = 0;        // length of the fade-out; 0 none
    std::vector<TimelineRow> rows; // row starts inside the output
};

// Receives the output, interleaved stereo; returns false to abandon the render.
using FrameSink = std::function<bool(const int16_t *samples, size_t frames)>;
// Told how far the render is: rendered frames and, while the song part plays, the share
// of the song done (0..1); negative during the ring-out or fade-out.
using ProgressSink = std::function<void(int64_t frames, double songShare)>;

// What the block hook learns between two blocks of a render, and what it may ask for.
struct RenderControl {
    int64_t frames = 0;       // frames rendered: all in the sink but the silent frames the
                              // ring-out holds back
    bool inSong = true;       // still in the song part (not the ring-out or the fade-out)
    TimelineRow row;          // the latest row start (order, pattern and row -1 while stopped)
    Player *player = nullptr; // for queries and MuteChannel; the render owns it

    std::optional<int> moveToOrder; // set: go on from this order of the song (SetPosition);
                                    // the song-end rules start afresh from there
};

// Called between blocks of about 93 ms at 44100 Hz; a caller pauses by not returning.
using BlockHook = std::function<void(RenderControl &control)>;

// Renders with the song-end rules, block by block into the sink. songFramesHint (0 when
// unknown) is the expected length of the song part, for the progress share; hook (may be
// empty) runs between blocks. Returns false when the player cannot be created (out of
// memory) or the sink gave up; error tells which.
bool RenderSong(const Module &module, const RenderSettings &settings, const FrameSink &sink,
                const ProgressSink &progress, int64_t songFramesHint, RenderResult &result,
                std::string &error, const BlockHook &hook = {});

// Renders channel `channel` alone (every other channel muted) along the course that a
// full render took: the same number of frames and the same fade-out.
bool RenderStem(const Module &module, const RenderSettings &settings, int channel,
                const RenderResult &plan, const FrameSink &sink, std::string &error);

// The length of the song part alone, in frames, and how it ends: what --info lists.
struct SongLength {
    SongEnd end = SongEnd::Stopped;
    int64_t frames = 0;
};
bool MeasureSong(const Module &module, const RenderSettings &settings, SongLength &length);

// The settings of a render of options.song from options.start with the options' rate,
// amplification and length rules; no limit on the length.
RenderSettings RenderSettingsFor(const Options &options);

} // namespace dbmplay
