// The course of a song as the sequencer alone runs it, for the song-end rules: where the song
// part of a render ends (its stop, or its return to a row already played after the passes
// asked) and the first frame each row was played at. No voice is rendered.
#pragma once

#include "lib/frame_table.h"
#include "module/module.h"

// How the song part of a render ends.
enum CourseEnd : int32_t {
    CourseStops = 0,   // the sequencer stopped (a stop command, or the wrap in play mode 6)
    CourseReturns = 1, // a jump or break led back to a row already played
    CourseEndless = 2, // neither within the length limit
};

// Four hours: a song that neither stops nor returns within it ends there as if it returned.
constexpr int64_t LongestSongSeconds = 4 * 3600;

struct CourseRequest {
    const Module *module; // borrowed for the run
    uint32_t rate;        // Hz, DBMOD_MIN_RATE..DBMOD_MAX_RATE
    int32_t song;         // 0-based, below the module's song count
    int32_t order;        // where the course starts: 0-based order of the song and row of its
    int32_t row;          // pattern
    int32_t playMode;     // the engine's PlayMode: PlaySongOnce, or PlaySong (for ever)
    int32_t wrapStops;    // SetWrapStops of the engine: 1 the wrap of the order list stops, 0 not
    int32_t passes;       // returns to a played row before the song ends, 1 or more
    int32_t endAtWrap;    // 1: the wrap of the order list ends the course too (play mode 2)
};

struct CourseResult {
    int64_t endFrame; // frame of the song part's end, from the course's first frame; at most
                      // LongestSongSeconds at the rate
    int32_t end;      // CourseEnd
};

// Runs the course of request; played (which may be null) receives the first frame of every
// row played before the end, keyed by PositionKey(order, row, 0). Returns 1, or 0 when memory
// runs out.
int32_t RunCourse(const CourseRequest *request, FrameTable *played, CourseResult *result);
