// The records behind the library's opaque handles, shared by the library's own files.
#pragma once

#include "lib/dbmod.h"
#include "lib/frame_table.h"
#include "module/byte_source.h"
#include "module/loader.h"
#include "module/module.h"
#include "player/player.h"

struct dbmod_module {
    Module *module; // owned; never changed after the load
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
    int64_t frame; // in the render's numbering
    int32_t order; // -1 for the stopped state
    int32_t pattern;
    int32_t row;
    int32_t speed; // ticks per row the row plays at (known after its first tick)
    int32_t tempo;
    int32_t remainder; // the engine's tick remainder before the row's first tick
    int32_t open;      // 1 until speed and tempo are known
};

// A copy of the render's state at a block boundary, for seeking.
struct Checkpoint {
    int64_t frame;          // the boundary: engine frames rendered before it
    PlayerSnapshot *engine; // owned
    size_t bytes;           // memory the copy holds
    int32_t phase;          // RenderPhase at the boundary (a ring-out only without held frames)
    int32_t endEchoes;      // the ring-out's echo count (PhaseTail)
    int32_t afterSilent;    // PhaseAfter gives silence
    int32_t haveRow;        // row holds the latest row start before frame
    RowEntry row;
};

// The settings that decide the render, as set through the API.
struct RenderSettings {
    int32_t song;
    int32_t startOrder;    // where the render starts: order 0, row 0 unless dbmod_seek_order
    int32_t startRow;      // moved the song's starting point
    int32_t mode;          // dbmod_play_mode
    int32_t passes;        // 1..1000
    int32_t fadeMs;        // 0..600000
    int32_t tailMs;        // 0..3600000
    int64_t length;        // fixed render length in frames, -1 none
    int32_t amplification; // dB
};

struct dbmod_player {
    const dbmod_module *owner;
    const Module *module;
    uint32_t rate; // Hz
    Player *engine;
    RenderSettings settings;
    uint8_t *muted;   // trackCount flags
    int32_t metering; // peak metering on

    // What the settings give, derived when they change.
    int64_t songEnd;        // frame of the song part's end (DBMOD_PLAY_ONCE), else -1
    int32_t songEndKind;    // CourseEnd of the song part
    RenderSettings planned; // the settings songEnd was found for (song, start and passes count)
    int32_t plannedValid;   // 1: planned holds them
    int64_t fadeFrames;     // fade-out length
    int64_t tailFrames;     // longest ring-out
    FrameTable played;      // first frame of each row of the song played from its first row
    int32_t playedValid;    // played and reference are up to date for the song and passes
    int64_t referenceEnd;   // the song part's end when played from its first row

    // The render as it goes.
    int64_t rendered;    // engine frames rendered from the render's first frame
    int32_t phase;       // RenderPhase
    int64_t phaseStart;  // frame where the fade-out or ring-out began
    int32_t endEchoes;   // echo effects sounding when the ring-out began
    int64_t heldQuiet;   // quiet ring-out frames since the last sound, held back
    int32_t afterSilent; // PhaseAfter gives silence (the rules ended in a finished fade)
    int64_t knownEnd;    // the render's end once seen with the settings in force, else -1
    int16_t *block;      // DBMOD_BLOCK_FRAMES stereo frames the engine writes

    // Frames produced and not yet given out: [fifoFirst, fifoFirst + fifoCount).
    int16_t *fifo;
    int64_t fifoCapacity; // stereo frames
    int64_t fifoFirst;
    int64_t fifoCount;
    int64_t frontier; // frames before it are final (held ring-out frames lie beyond it)
    int64_t position; // the next frame to give out

    RowEntry *rows; // row starts from the latest one at or before the last call's first frame
    int32_t rowCount;
    int32_t rowCapacity;
    int64_t callStart; // frames of the last dbmod_render_s16 call: [callStart, callEnd)
    int64_t callEnd;

    Checkpoint *checkpoints; // in frame order; entry 0 is frame 0 when there is one
    int32_t checkpointCount;
    int32_t checkpointCapacity;
    size_t checkpointBytes;
    int64_t checkpointSpacing; // frames between checkpoints, doubled when memory runs short;
                               // 0 not chosen yet, -1 none fits the budget
    int32_t stale;             // the settings changed: the current state cannot be continued
};

// ---- the render (render_pipeline.cpp) -----------------------------------------------------
// Derives what the settings give (the song part's end, the fade and tail lengths); 0 when
// memory runs out.
int32_t PlanRender(dbmod_player *player);
// Makes the first-play frames of the song's rows (played from its first row) current.
int32_t PlanReference(dbmod_player *player);
// Goes to frame of the render with the settings in force, rendering as far as needed.
// clamp 1: a frame beyond the end goes to the end. Returns 0, DBMOD_ERROR_PAST_END or
// DBMOD_ERROR_MEMORY.
int32_t SeekRender(dbmod_player *player, int64_t frame, int32_t clamp);
// Forgets every checkpoint, or (songOnly) the ones past the song part, whose state depends
// on settings other than the engine's.
void DropCheckpoints(dbmod_player *player, int32_t songOnly);
// Releases what the render holds (engine, checkpoints, buffers).
void ReleaseRender(dbmod_player *player);
// Renders frames into out (may be null: discarded); returns the frames given.
size_t GiveFrames(dbmod_player *player, int16_t *out, size_t frames);
// The render's end in frames, rendering to it (DBMOD_ERROR_ARGUMENT when it has none).
int64_t ScanRender(dbmod_player *player);
// Where the player is.
void DescribePosition(const dbmod_player *player, dbmod_position *position);
