// The records behind the library's opaque handles, shared by the library's own files.
#pragma once

#include "lib/dbmod.h"
#include "lib/frame_table.h"
#include "module/byte_source.h"
#include "module/loader.h"
#include "module/module.h"
#include "player/player.h"

struct dbmod_module {
    Module *module; // owned, never null; never changed after the load
};

// Where a render is: the song part, its ring-out or fade-out, what follows them when the
// length is fixed, or a render without song-end rules.
enum RenderPhase : int32_t {
    PhaseSong = 0,  // before the song part's end
    PhaseTail = 1,  // the ring-out after a stop
    PhaseFade = 2,  // the fade-out after a return
    PhaseAfter = 3, // past the end the rules give, with a fixed length: what the player gives
    PhaseFree = 4,  // DBMOD_PLAY_FOREVER and DBMOD_PLAY_RAW: the engine's frames as they come
    PhaseDone = 5,  // the render has ended
};

// One row start, or the start of the stopped state (order, pattern and row -1).
struct RowEntry {
    int64_t frame;     // in the render's numbering, 0 or more
    int32_t order;     // 0-based in the song's order list, -1 for the stopped state
    int32_t pattern;   // 0-based pattern number the order names, -1 for the stopped state
    int32_t row;       // 0-based row of that pattern, -1 for the stopped state
    int32_t speed;     // ticks per row the row plays at, 1..31 (known after its first tick)
    int32_t tempo;     // the tempo the row plays at, 32..255 (known after its first tick)
    int32_t remainder; // the engine's tick remainder (frames-per-tick division) before the
                       // row's first tick, for NextTickFrames; 0 for the stopped state
    int32_t open;      // 1 until speed and tempo are known, then 0
};

// A copy of the render's state at a block boundary, for seeking.
struct Checkpoint {
    int64_t frame;          // the boundary: engine frames rendered before it
    PlayerSnapshot *engine; // owned, never null
    size_t bytes;           // bytes the copy holds, this record included
    int32_t phase;          // RenderPhase at the boundary (a ring-out only without held frames)
    int32_t endEchoes;      // the ring-out's echo count, 0..tracks (PhaseTail), else 0
    int32_t afterSilent;    // 1: PhaseAfter gives silence, else 0
    int32_t haveRow;        // 1: row holds the latest row start before frame, 0: none yet
    RowEntry row;           // that row start (closed: its speed and tempo known)
};

// The settings that decide the render, as set through the API.
struct RenderSettings {
    int32_t song;          // 0-based, below the module's song count
    int32_t startOrder;    // where the render starts (0-based order of the song and row of its
    int32_t startRow;      // pattern): order 0, row 0 unless dbmod_seek_order moved it
    int32_t mode;          // dbmod_play_mode
    int32_t passes;        // returns to a played row before the song part ends, 1..1000
    int32_t fadeMs;        // fade-out length in milliseconds, 0..600000
    int32_t tailMs;        // longest ring-out in milliseconds, 0..3600000
    int64_t length;        // fixed render length in frames (0 or more), -1 none
    int32_t amplification; // dB, DBMOD_MIN_AMPLIFICATION..DBMOD_MAX_AMPLIFICATION
};

struct dbmod_player {
    const dbmod_module *owner; // borrowed: the module must outlive the player
    const Module *module;      // owner's records
    uint32_t rate;             // Hz, DBMOD_MIN_RATE..DBMOD_MAX_RATE
    Player *engine;            // owned; null until the first start succeeds
    RenderSettings settings;   // in force, checked when set
    uint8_t *muted;            // trackCount flags, 1 muted, 0 sounding
    int32_t metering;          // 1: peak metering on, 0 off

    // What the settings give, derived when they change.
    int64_t songEnd;        // frame of the song part's end (DBMOD_PLAY_ONCE), 0 or more, else -1
    int32_t songEndKind;    // CourseEnd of the song part (CourseEndless outside DBMOD_PLAY_ONCE)
    RenderSettings planned; // the settings songEnd was found for (song, start and passes count)
    int32_t plannedValid;   // 1: planned holds them, 0: songEnd must be found again
    int64_t fadeFrames;     // fade-out length in frames, 0 or more
    int64_t tailFrames;     // longest ring-out in frames, 0 or more
    FrameTable played;      // first frame of each row of the song played from its first row
    int32_t playedValid;    // 1: played and referenceEnd are up to date for the song and passes
    int64_t referenceEnd;   // the song part's end in frames when played from its first row

    // The render as it goes.
    int64_t rendered;    // engine frames rendered from the render's first frame, 0 or more
    int32_t phase;       // RenderPhase
    int64_t phaseStart;  // frame where the fade-out or ring-out began (songEnd)
    int32_t endEchoes;   // echo effects sounding when the ring-out began, 0..tracks
    int64_t heldQuiet;   // quiet ring-out frames since the last sound, held back, 0 or more
    int32_t afterSilent; // 1: PhaseAfter gives silence (the rules ended in a finished fade)
    int64_t knownEnd;    // the render's end in frames once seen with the settings in force,
                         // else -1
    int16_t *block;      // owned: DBMOD_BLOCK_FRAMES stereo frames the engine writes

    // Frames produced and not yet given out: [fifoFirst, fifoFirst + fifoCount).
    int16_t *fifo;        // owned: fifoCapacity interleaved stereo frames
    int64_t fifoCapacity; // stereo frames, grown as needed (a second and a few blocks at first)
    int64_t fifoFirst;    // render frame of the first frame kept
    int64_t fifoCount;    // stereo frames kept, 0..fifoCapacity
    int64_t frontier; // render frame: those before it are final (held ring-out frames lie beyond)
    int64_t position; // render frame given out next

    RowEntry *rows;      // owned, in frame order: row starts from the latest one at or before the
                         // last call's first frame
    int32_t rowCount;    // entries in use, 0..rowCapacity
    int32_t rowCapacity; // entries allocated, 0 or 64 doubled
    int64_t callStart;   // render frames of the last dbmod_render_s16 call: [callStart,
    int64_t callEnd;     // callEnd), both equal to the position after a seek

    Checkpoint *checkpoints; // owned, in frame order; none at frame 0, where a render starts anew
    int32_t checkpointCount; // entries in use, 0..checkpointCapacity
    int32_t checkpointCapacity; // entries allocated, 0 or 32 doubled
    size_t checkpointBytes;     // the bytes of the checkpoints in use, at most about 32 MB
    size_t seekBudget;          // bytes the checkpoints may hold, 0..32 MiB (32 MiB by default)
    int64_t checkpointSpacing;  // frames between checkpoints (a block multiple), doubled when
                                // memory runs short; 0 not chosen yet, -1 none fits the budget
    int32_t stale; // 1: the settings changed, the current state cannot be continued; else 0
};

// ---- the render (render_pipeline.cpp) -----------------------------------------------------
// Derives what the settings give (the song part's end, the fade and tail lengths). Returns
// DBMOD_OK, or DBMOD_ERROR_MEMORY when memory runs out (songEnd is then unchanged).
int32_t PlanRender(dbmod_player *player);
// Makes the first-play frames of the song's rows (played from its first row) current. Returns
// DBMOD_OK, or DBMOD_ERROR_MEMORY (played is then empty and not valid).
int32_t PlanReference(dbmod_player *player);
// Drops checkpoints (every second one, then all) until what they hold fits the player's seek
// budget; with none kept, seeks render from the song's first frame.
void KeepWithinBudget(dbmod_player *player);
// Goes to frame of the render with the settings in force, rendering as far as needed.
// clamp 1: a frame beyond the end goes to the end. Returns 0, DBMOD_ERROR_PAST_END or
// DBMOD_ERROR_MEMORY.
int32_t SeekRender(dbmod_player *player, int64_t frame, int32_t clamp);
// Forgets every checkpoint (songOnly 0), or (1) the ones past the song part, whose state
// depends on settings other than the engine's, or (2) those but the fade-out's. Either way the
// render's end is unknown again and the current state cannot be continued.
void DropCheckpoints(dbmod_player *player, int32_t songOnly);
// Releases what the render holds (engine, checkpoints, buffers).
void ReleaseRender(dbmod_player *player);
// Renders frames stereo frames into out (may be null: discarded); returns the frames given,
// fewer only at the render's end.
size_t GiveFrames(dbmod_player *player, int16_t *out, size_t frames);
// The render's end in frames, rendering to it and back to the position; DBMOD_ERROR_ARGUMENT
// when it has none, DBMOD_ERROR_MEMORY when memory runs out.
int64_t ScanRender(dbmod_player *player);
// Fills position (not null) with where the player is.
void DescribePosition(const dbmod_player *player, dbmod_position *position);
