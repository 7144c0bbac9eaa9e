// The render of a player: the engine called in blocks of DBMOD_BLOCK_FRAMES counted from the
// render's first frame, the song-end rules applied to what it gives (the song part, then the
// ring-out or the fade-out), the frames kept until they are given out, and the copies of the
// state that make seeking fast.
#include "base/allocation.h"
#include "lib/library_records.h"
#include "lib/song_course.h"

namespace {

constexpr int64_t BlockFrames = DBMOD_BLOCK_FRAMES;
// What a player keeps for seeking at most: the checkpoints are thinned out evenly beyond it.
// Ticks followed at most from a row start when the tick of a frame is asked for.
constexpr int32_t MostTicksPerRow = 1 << 16;

// milliseconds (0 or more) as frames at rate Hz, rounded to the nearest frame.
int64_t MsToFrames(int32_t milliseconds, uint32_t rate) {
    return (int64_t(milliseconds) * int64_t(rate) + 500) / 1000;
}

// ---- the row log --------------------------------------------------------------------------

// Lists entry after the row starts kept, growing the list; without memory it is not listed.
void AddRow(dbmod_player *player, const RowEntry &entry) {
    if (player->rowCount == player->rowCapacity) {
        const int32_t capacity = player->rowCapacity == 0 ? 64 : player->rowCapacity * 2;
        RowEntry *rows = static_cast<RowEntry *>(AllocZeroed(size_t(capacity), sizeof(RowEntry)));
        // Without memory the row is not listed; the render itself goes on the same.
        if (rows == nullptr) return;
        if (player->rowCount > 0)
            memcpy(rows, player->rows, size_t(player->rowCount) * sizeof *rows);
        Release(player->rows);
        player->rows = rows;
        player->rowCapacity = capacity;
    }
    player->rows[player->rowCount++] = entry;
}

// The speed and tempo a row plays at are known once its first tick has run: at the next row
// start, or after the block it started in.
void CloseRow(dbmod_player *player) {
    if (player->rowCount == 0 || player->rows[player->rowCount - 1].open == 0) return;
    RowEntry *row = &player->rows[player->rowCount - 1];
    const RowTiming timing = GetRowTiming(player->engine);
    row->speed = timing.speed;
    row->tempo = timing.tempo;
    row->open = 0;
}

// Forgets the row starts before the latest one at or before floor.
void PruneRows(dbmod_player *player, int64_t floor) {
    int32_t keep = 0;
    for (int32_t i = 0; i < player->rowCount && player->rows[i].frame <= floor; ++i)
        keep = i;
    if (keep > 0) {
        memmove(player->rows, player->rows + keep,
                size_t(player->rowCount - keep) * sizeof(RowEntry));
        player->rowCount -= keep;
    }
}

// The engine's row report (userData: the player): closes the previous row and lists this
// one, or the stopped state once (order -1) when the sequencer has stopped.
void OnRenderRow(uintptr_t userData, const PositionReport *report) {
    // The user data is the address of the player, handed over by SetPositionCallback.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    dbmod_player *player = reinterpret_cast<dbmod_player *>(userData);
    const int64_t frame = player->rendered + report->frameOffset;
    CloseRow(player);
    // Rows go on being listed after the song part: a fade-out still plays them, and a
    // stopped sequencer reports no row.
    const RowTiming timing = GetRowTiming(player->engine);
    if (report->row < 0) {
        if (player->rowCount == 0 || player->rows[player->rowCount - 1].order >= 0)
            AddRow(player, {frame, -1, -1, -1, timing.speed, timing.tempo, 0, 0});
        return;
    }
    AddRow(player, {frame, report->order, report->pattern, report->row, timing.speed, timing.tempo,
                    player->engine->tickRemainder, 1});
}

// ---- the frames kept ----------------------------------------------------------------------

// Drops the frames before the position (none of them is given out again).
void CompactFrames(dbmod_player *player) {
    const int64_t end = player->fifoFirst + player->fifoCount;
    const int64_t from = player->position < end ? player->position : end;
    const int64_t drop = from - player->fifoFirst;
    if (drop <= 0) return;
    if (player->fifoCount > drop) {
        memmove(player->fifo, player->fifo + 2 * drop,
                size_t(player->fifoCount - drop) * 2 * sizeof(int16_t));
    }
    player->fifoFirst = from;
    player->fifoCount -= drop;
}

// Room for frames more frames at the end of what is kept; 0 when memory runs out.
int32_t MakeRoom(dbmod_player *player, int64_t frames) {
    if (player->fifoCount + frames <= player->fifoCapacity) return 1;
    int64_t capacity = player->fifoCapacity * 2;
    if (capacity < player->fifoCount + frames) capacity = player->fifoCount + frames;
    int16_t *fifo = static_cast<int16_t *>(AllocZeroed(size_t(capacity) * 2, sizeof(int16_t)));
    if (fifo == nullptr) return 0;
    if (player->fifoCount > 0)
        memcpy(fifo, player->fifo, size_t(player->fifoCount) * 2 * sizeof(int16_t));
    Release(player->fifo);
    player->fifo = fifo;
    player->fifoCapacity = capacity;
    return 1;
}

// The place for the next frames frames; null (the frames are lost) without memory.
int16_t *AppendPlace(dbmod_player *player, int64_t frames) {
    if (MakeRoom(player, frames) == 0) return nullptr;
    int16_t *place = player->fifo + 2 * player->fifoCount;
    player->fifoCount += frames;
    return place;
}

// Keeps frames stereo frames of samples after the frames kept; without memory they are lost.
void Append(dbmod_player *player, const int16_t *samples, int64_t frames) {
    int16_t *place = AppendPlace(player, frames);
    if (place != nullptr) memcpy(place, samples, size_t(frames) * 2 * sizeof(int16_t));
}

// Frame k of a fade of length frames keeps (length - k) / length of its value, rounded
// toward zero; position is the first frame's k.
void AppendFaded(dbmod_player *player, const int16_t *samples, int64_t position, int64_t frames,
                 int64_t length) {
    int16_t *place = AppendPlace(player, frames);
    if (place == nullptr) return;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t keep = length - (position + i);
        place[2 * i] = int16_t(samples[2 * i] * keep / length);
        place[2 * i + 1] = int16_t(samples[2 * i + 1] * keep / length);
    }
}

// ---- the song-end rules -------------------------------------------------------------------

// The tracks of engine whose effect chain holds an echo now, 0..the module's tracks.
int32_t EchoCount(Player *engine) {
    int32_t echoes = 0;
    for (int32_t c = 0; c < engine->module->trackCount; ++c) {
        if (NodeListGet(&engine->channels[c].effectChain, EchoKind) > 0) ++echoes;
    }
    return echoes;
}

// The largest magnitude, in output steps, of what decayed echoes can leave behind: an echo's
// delay line rounds toward minus infinity, so a decayed line keeps a pattern of small negative
// values for ever (down to -255 steps per echo at the highest feedback).
uint32_t EchoResidue(const dbmod_player *player) {
    const int64_t steps = (int64_t(player->endEchoes) * 256 * player->engine->gain + 65535) / 65536;
    return uint32_t(steps < 32767 ? steps : 32767);
}

// Output that never rises above zero and stays within the echo residue counts as silent:
// real sound always swings above zero within a second.
bool Quiet(const int16_t *frame, uint32_t residue) {
    return uint32_t(int32_t(frame[0]) + int32_t(residue)) <= residue &&
           uint32_t(int32_t(frame[1]) + int32_t(residue)) <= residue;
}

// The render's rules have ended: with a fixed length the player goes on past the end (a
// finished fade gives silence), else the frames held back are dropped and the render is over.
void FinishRules(dbmod_player *player, int32_t silent) {
    player->afterSilent = silent;
    if (player->settings.length >= 0) {
        player->phase = PhaseAfter;
        player->frontier = player->fifoFirst + player->fifoCount;
        return;
    }
    player->phase = PhaseDone;
    const int64_t kept = player->frontier - player->fifoFirst;
    if (kept < player->fifoCount) player->fifoCount = kept > 0 ? kept : 0;
    if (player->stale == 0) player->knownEnd = player->frontier;
}

// The song part has ended at songEnd: the ring-out follows a stop, the fade-out a return or
// the length limit, when their lengths are not 0; else the rules end here.
void EndSong(dbmod_player *player) {
    player->phaseStart = player->songEnd;
    if (player->songEndKind == CourseStops) {
        if (player->tailFrames > 0) {
            player->phase = PhaseTail;
            player->endEchoes = EchoCount(player->engine);
            player->heldQuiet = 0;
        } else {
            FinishRules(player, 0);
        }
    } else if (player->fadeFrames > 0) {
        player->phase = PhaseFade;
    } else {
        FinishRules(player, 0);
    }
}

// The ring-out over frames frames from frame: it ends after a second of silence (whose frames
// are dropped), when nothing can sound any more, or at the tail's end, before which it fades
// to silence over the fade length (or the whole tail when shorter). Quiet frames are held back
// (beyond the frontier) until sound follows them. Returns the frames taken.
int64_t TakeTail(dbmod_player *player, const int16_t *samples, int64_t frame, int64_t frames) {
    const int64_t allowed = player->tailFrames - (frame - player->phaseStart);
    // Even without a fade-out asked for, the ring-out never ends in a cut: 10 ms at least.
    const int64_t shortest = int64_t(player->rate) / 100;
    const int64_t wanted = player->fadeFrames > shortest ? player->fadeFrames : shortest;
    const int64_t fade = wanted < player->tailFrames ? wanted : player->tailFrames;
    if (allowed <= 0) {
        FinishRules(player, fade > 0 ? 1 : 0);
        return 0;
    }
    const int64_t count = frames < allowed ? frames : allowed;
    const uint32_t residue = EchoResidue(player);
    const int64_t silence = int64_t(player->rate); // one second
    int64_t quiet = player->heldQuiet;             // silent frames since the last sound
    int64_t soundEnd = -1;                         // frames [0, soundEnd) of this run are sound
    bool silent = false;
    for (int64_t i = 0; i < count;) {
        int64_t loud = i;
        while (loud < count && Quiet(samples + 2 * loud, residue))
            ++loud;
        quiet += loud - i;
        if (quiet >= silence) {
            silent = true;
            break;
        }
        if (loud == count) break;
        i = loud;
        while (i < count && !Quiet(samples + 2 * i, residue))
            ++i;
        soundEnd = i;
        quiet = 0;
    }
    // Frames from fadeFrom on lie in the fade before the tail's end.
    const int64_t fadeFrom = player->phaseStart + player->tailFrames - fade;
    int64_t plain = fadeFrom - frame;
    plain = plain < 0 ? 0 : (plain > count ? count : plain);
    Append(player, samples, plain);
    if (plain < count) {
        AppendFaded(player, samples + 2 * plain, frame + plain - fadeFrom, count - plain, fade);
    }
    if (soundEnd >= 0) player->frontier = frame + soundEnd;
    player->heldQuiet = quiet;
    if (silent) {
        FinishRules(player, 0);
    } else if (count < frames) {
        FinishRules(player, fade > 0 ? 1 : 0);
    }
    return count;
}

// Passes one engine block through the phases, splitting it where a phase ends.
void TakeBlock(dbmod_player *player, int64_t got) {
    const int64_t first = player->rendered;
    int64_t at = 0;
    while (at < got) {
        const int16_t *samples = player->block + 2 * at;
        const int64_t frame = first + at;
        const int64_t left = got - at;
        switch (player->phase) {
        case PhaseSong: {
            if (frame >= player->songEnd) {
                EndSong(player);
                break;
            }
            const int64_t toEnd = player->songEnd - frame;
            const int64_t count = left < toEnd ? left : toEnd;
            Append(player, samples, count);
            player->frontier += count;
            at += count;
            break;
        }
        case PhaseTail:
            at += TakeTail(player, samples, frame, left);
            break;
        case PhaseFade: {
            const int64_t position = frame - player->phaseStart;
            const int64_t toEnd = player->fadeFrames - position;
            const int64_t count = left < toEnd ? left : toEnd;
            if (count <= 0) {
                FinishRules(player, 1);
                break;
            }
            AppendFaded(player, samples, position, count, player->fadeFrames);
            player->frontier += count;
            at += count;
            if (count == toEnd) FinishRules(player, 1);
            break;
        }
        case PhaseAfter:
            if (player->afterSilent != 0) {
                int16_t *place = AppendPlace(player, left);
                if (place != nullptr) memset(place, 0, size_t(left) * 2 * sizeof(int16_t));
            } else {
                Append(player, samples, left);
            }
            player->frontier += left;
            at = got;
            break;
        case PhaseFree:
            Append(player, samples, left);
            player->frontier += left;
            at = got;
            break;
        default:
            at = got;
            break;
        }
    }
}

// ---- checkpoints --------------------------------------------------------------------------

// Releases the copy of checkpoint index (below checkpointCount) and takes its bytes off the
// total; the caller removes the entry from the list.
void FreeCheckpoint(dbmod_player *player, int32_t index) {
    player->checkpointBytes -= player->checkpoints[index].bytes;
    FreePlayerSnapshot(player->checkpoints[index].engine);
}

// Frames between checkpoints before any thinning. A copy costs about what the render of
// this much costs: an echo line (about half a second of frames) is packed in about the time
// the track takes to render 1.7 s, while the rest of the state is small. So the spacing is
// chosen from the module's tracks: the copies take at most about a tenth of the render's
// work where that leaves a seek at most about 250 M work units of rendering (about 25 ms
// here), and at most a fifth otherwise. The units are tenths of a nanosecond of this
// machine's render, from the benchmarks: 9 per channel-frame, 6 more with an echo.
int64_t CheckpointSpacing(const dbmod_player *player) {
    const Module *module = player->module;
    int64_t echoTracks = 0;
    for (int32_t t = 0; t < module->trackCount; ++t)
        echoTracks += (module->trackDspFlags[t] & 1) != 0 ? 1 : 0;
    const int64_t perFrame = int64_t(module->trackCount) * 9 + echoTracks * 6;
    const int64_t perCopy =
        echoTracks * 1900000 * int64_t(player->rate) / 44100 + int64_t(module->trackCount) * 20000;
    const int64_t seekWork = 250000000;
    int64_t spacing = 10 * perCopy / perFrame;
    const int64_t longest =
        seekWork / perFrame > 5 * perCopy / perFrame ? seekWork / perFrame : 5 * perCopy / perFrame;
    if (spacing > longest) spacing = longest;
    spacing = (spacing + BlockFrames - 1) / BlockFrames * BlockFrames;
    return spacing > 2 * BlockFrames ? spacing : 2 * BlockFrames;
}

// Keeps every second checkpoint (the first always) and doubles the spacing.
void ThinCheckpoints(dbmod_player *player) {
    int32_t kept = 0;
    for (int32_t i = 0; i < player->checkpointCount; ++i) {
        if (i % 2 == 0) {
            player->checkpoints[kept++] = player->checkpoints[i];
        } else {
            FreeCheckpoint(player, i);
        }
    }
    player->checkpointCount = kept;
    player->checkpointSpacing *= 2;
}

// Keeps a copy of the state at the block boundary the render is at, when it is due.
void SaveCheckpoint(dbmod_player *player) {
    if (player->phase == PhaseDone || player->stale != 0) return;
    // A ring-out copy would have to hold the frames held back.
    if (player->phase == PhaseTail && player->frontier != player->rendered) return;
    const int32_t count = player->checkpointCount;
    if (player->checkpointSpacing == 0) player->checkpointSpacing = CheckpointSpacing(player);
    if (player->checkpointSpacing < 0 || player->seekBudget == 0) return;
    // None at frame 0, where the render starts from the module anyway.
    const int64_t last = count > 0 ? player->checkpoints[count - 1].frame : 0;
    if (player->rendered < last + player->checkpointSpacing) return;
    if (count == player->checkpointCapacity) {
        const int32_t capacity = count == 0 ? 32 : count * 2;
        Checkpoint *grown =
            static_cast<Checkpoint *>(AllocZeroed(size_t(capacity), sizeof(Checkpoint)));
        if (grown == nullptr) return;
        if (count > 0) memcpy(grown, player->checkpoints, size_t(count) * sizeof(Checkpoint));
        Release(player->checkpoints);
        player->checkpoints = grown;
        player->checkpointCapacity = capacity;
    }
    PlayerSnapshot *snapshot = SavePlayerState(player->engine);
    if (snapshot == nullptr) return;
    Checkpoint *checkpoint = &player->checkpoints[count];
    memset(checkpoint, 0, sizeof *checkpoint);
    checkpoint->frame = player->rendered;
    checkpoint->engine = snapshot;
    checkpoint->bytes = PlayerSnapshotBytes(snapshot) + sizeof(Checkpoint);
    checkpoint->phase = player->phase;
    checkpoint->endEchoes = player->endEchoes;
    checkpoint->afterSilent = player->afterSilent;
    if (player->rowCount > 0) {
        checkpoint->haveRow = 1;
        checkpoint->row = player->rows[player->rowCount - 1];
    }
    player->checkpointCount = count + 1;
    player->checkpointBytes += checkpoint->bytes;
    KeepWithinBudget(player);
}

// ---- blocks -------------------------------------------------------------------------------

// Sets the render's state to a fresh start at frame (0, or a checkpoint's frame), with the
// engine already there: the song part (or PhaseFree), nothing kept, no rows listed, not stale.
// The caller restores the phase a checkpoint holds.
void ResetRender(dbmod_player *player, int64_t frame) {
    player->rendered = frame;
    player->phase = player->settings.mode == DBMOD_PLAY_ONCE ? PhaseSong : PhaseFree;
    player->phaseStart = player->songEnd;
    player->endEchoes = 0;
    player->heldQuiet = 0;
    player->afterSilent = 0;
    player->fifoFirst = frame;
    player->fifoCount = 0;
    player->frontier = frame;
    player->position = frame;
    player->rowCount = 0;
    player->callStart = frame;
    player->callEnd = frame;
    player->stale = 0;
}

// Renders the next engine block and passes it through the song-end rules.
void RenderBlock(dbmod_player *player) {
    SaveCheckpoint(player);
    CompactFrames(player);
    uint32_t got = RenderFrames(player->engine, uint32_t(BlockFrames), player->block);
    // Only a request for no frames gives none; a block is never empty.
    if (got == 0) got = 1;
    TakeBlock(player, got);
    // Frames the memory did not hold cannot be given out: the render ends before them.
    if (player->fifoFirst + player->fifoCount < player->frontier) {
        player->frontier = player->fifoFirst + player->fifoCount;
        player->phase = PhaseDone;
    }
    CloseRow(player);
    if (player->phase == PhaseTail && CanStillSound(player->engine) == 0) {
        FinishRules(player, 0);
    }
    player->rendered += got;
}

// The first frame beyond the render: the fixed length, the end once the rules have ended it,
// else none (INT64_MAX).
int64_t RenderEnd(const dbmod_player *player) {
    if (player->settings.length >= 0) return player->settings.length;
    if (player->phase == PhaseDone) return player->frontier;
    return INT64_MAX;
}

// A new engine at the render's first frame, with the settings in force, replacing the old
// one. Returns DBMOD_OK, or DBMOD_ERROR_MEMORY (the old engine and render are kept).
int32_t StartEngine(dbmod_player *player) {
    const RenderSettings &settings = player->settings;
    Player *engine = CreatePlayer(player->module, player->rate, uint32_t(BlockFrames));
    if (engine == nullptr) return DBMOD_ERROR_MEMORY;
    SetAmplification(engine, int16_t(settings.amplification));
    if (settings.mode == DBMOD_PLAY_FOREVER) SetPlayMode(engine, PlaySong);
    SetWrapStops(engine, settings.mode == DBMOD_PLAY_ONCE ? 1 : 0);
    for (int32_t t = 0; t < player->module->trackCount; ++t)
        MuteChannel(engine, t, player->muted[t]);
    SetPeakMetering(engine, player->metering);
    SetPositionCallback(engine, &OnRenderRow, reinterpret_cast<uintptr_t>(player));
    SetPosition(engine, uint32_t(settings.song), uint32_t(settings.startOrder),
                uint32_t(settings.startRow));
    DestroyPlayer(player->engine);
    player->engine = engine;
    ResetRender(player, 0);
    return DBMOD_OK;
}

// Puts the engine and the render back to checkpoint index (below checkpointCount). Returns
// DBMOD_OK, or DBMOD_ERROR_MEMORY (no engine, or the copy could not be restored).
int32_t RestoreCheckpoint(dbmod_player *player, int32_t index) {
    const Checkpoint *checkpoint = &player->checkpoints[index];
    if (player->engine == nullptr || RestorePlayerState(player->engine, checkpoint->engine) == 0)
        return DBMOD_ERROR_MEMORY;
    ResetRender(player, checkpoint->frame);
    player->phase = checkpoint->phase;
    player->endEchoes = checkpoint->endEchoes;
    player->afterSilent = checkpoint->afterSilent;
    if (checkpoint->haveRow != 0) AddRow(player, checkpoint->row);
    return DBMOD_OK;
}

} // namespace

void KeepWithinBudget(dbmod_player *player) {
    while (player->checkpointBytes > player->seekBudget && player->checkpointCount > 1)
        ThinCheckpoints(player);
    // A single copy beyond the budget: none is kept, and seeks render from the start.
    if (player->checkpointBytes > player->seekBudget) {
        for (int32_t i = 0; i < player->checkpointCount; ++i)
            FreeCheckpoint(player, i);
        player->checkpointCount = 0;
        player->checkpointSpacing = -1;
    }
}

int32_t PlanRender(dbmod_player *player) {
    const RenderSettings &settings = player->settings;
    player->fadeFrames = MsToFrames(settings.fadeMs, player->rate);
    player->tailFrames = MsToFrames(settings.tailMs, player->rate);
    if (settings.mode != DBMOD_PLAY_ONCE) {
        player->songEnd = -1;
        player->songEndKind = CourseEndless;
        player->plannedValid = 0;
        return DBMOD_OK;
    }
    const RenderSettings &planned = player->planned;
    // The course depends on the song, its starting point and the passes alone.
    if (player->plannedValid != 0 && planned.song == settings.song &&
        planned.startOrder == settings.startOrder && planned.startRow == settings.startRow &&
        planned.passes == settings.passes)
        return DBMOD_OK;
    const CourseRequest request = {player->module,
                                   player->rate,
                                   settings.song,
                                   settings.startOrder,
                                   settings.startRow,
                                   PlaySongOnce,
                                   1,
                                   settings.passes,
                                   0};
    CourseResult result;
    if (RunCourse(&request, nullptr, &result) == 0) return DBMOD_ERROR_MEMORY;
    player->songEnd = result.endFrame;
    player->songEndKind = result.end;
    player->planned = settings;
    player->plannedValid = 1;
    return DBMOD_OK;
}

int32_t PlanReference(dbmod_player *player) {
    if (player->playedValid != 0) return DBMOD_OK;
    const RenderSettings &settings = player->settings;
    const int32_t mode = settings.mode;
    const CourseRequest request = {player->module,
                                   player->rate,
                                   settings.song,
                                   0,
                                   0,
                                   mode == DBMOD_PLAY_FOREVER ? PlaySong : PlaySongOnce,
                                   mode == DBMOD_PLAY_ONCE ? 1 : 0,
                                   mode == DBMOD_PLAY_ONCE ? settings.passes : 1,
                                   mode == DBMOD_PLAY_FOREVER ? 1 : 0};
    ClearFrames(&player->played);
    CourseResult result;
    if (RunCourse(&request, &player->played, &result) == 0) {
        ClearFrames(&player->played);
        return DBMOD_ERROR_MEMORY;
    }
    player->referenceEnd = result.endFrame;
    player->playedValid = 1;
    return DBMOD_OK;
}

void DropCheckpoints(dbmod_player *player, int32_t songOnly) {
    int32_t kept = 0;
    for (int32_t i = 0; i < player->checkpointCount; ++i) {
        const Checkpoint &checkpoint = player->checkpoints[i];
        const bool keep =
            songOnly != 0 &&
            ((checkpoint.phase == PhaseSong && checkpoint.frame <= player->songEnd) ||
             checkpoint.phase == PhaseFree || (songOnly == 2 && checkpoint.phase == PhaseFade));
        if (keep) {
            player->checkpoints[kept++] = checkpoint;
        } else {
            FreeCheckpoint(player, i);
        }
    }
    player->checkpointCount = kept;
    if (kept == 0) player->checkpointSpacing = CheckpointSpacing(player);
    player->knownEnd = -1;
    player->stale = 1;
}

int32_t SeekRender(dbmod_player *player, int64_t frame, int32_t clamp) {
    const int64_t length = player->settings.length;
    if (length >= 0 && frame > length) {
        if (clamp == 0) return DBMOD_ERROR_PAST_END;
        frame = length;
    }
    if (length < 0 && player->knownEnd >= 0 && frame > player->knownEnd) {
        if (clamp == 0) return DBMOD_ERROR_PAST_END;
        frame = player->knownEnd;
    }
    const int64_t before = player->position;
    int32_t best = -1;
    for (int32_t i = 0; i < player->checkpointCount && player->checkpoints[i].frame <= frame; ++i)
        best = i;
    // The rows kept answer for frames from the latest row start at or before callStart on.
    const int64_t rowsFrom =
        player->callStart < player->position ? player->callStart : player->position;
    const bool continuable = player->stale == 0 && player->engine != nullptr &&
                             frame >= player->fifoFirst && frame >= rowsFrom;
    const int64_t continueCost = frame > player->rendered ? frame - player->rendered : 0;
    int32_t result = DBMOD_OK;
    if (continuable && (best < 0 || continueCost <= frame - player->checkpoints[best].frame)) {
        // Going on from here is as near as any copy.
    } else if (best >= 0 && player->engine != nullptr) {
        result = RestoreCheckpoint(player, best);
    } else {
        result = StartEngine(player);
    }
    if (result != DBMOD_OK) return result;
    player->position = frame;
    // Render until the frame is final (or the render ends before it), and one block ahead in
    // the song so that the row at the position is known.
    while ((player->frontier < frame ||
            (player->frontier == frame &&
             (player->phase == PhaseSong || player->phase == PhaseFree))) &&
           player->phase != PhaseDone) {
        RenderBlock(player);
    }
    if (player->phase == PhaseDone && frame > player->frontier) {
        if (clamp != 0) {
            player->position = player->frontier;
        } else {
            // Nothing changes: back to where the player was.
            SeekRender(player, before, 1);
            return DBMOD_ERROR_PAST_END;
        }
    }
    PruneRows(player, player->position);
    player->callStart = player->position;
    player->callEnd = player->position;
    return DBMOD_OK;
}

size_t GiveFrames(dbmod_player *player, int16_t *out, size_t frames) {
    PruneRows(player, player->position);
    player->callStart = player->position;
    size_t written = 0;
    while (written < frames) {
        const int64_t end = RenderEnd(player);
        const int64_t ready = (player->frontier < end ? player->frontier : end) - player->position;
        if (ready > 0) {
            const size_t left = frames - written;
            const int64_t wanted = left > size_t(INT64_MAX) ? INT64_MAX : int64_t(left);
            const int64_t count = ready < wanted ? ready : wanted;
            if (out != nullptr) {
                memcpy(out + 2 * written, player->fifo + 2 * (player->position - player->fifoFirst),
                       size_t(count) * 2 * sizeof(int16_t));
            }
            player->position += count;
            written += size_t(count);
            continue;
        }
        if (player->position >= end || player->phase == PhaseDone) break;
        RenderBlock(player);
    }
    // One block ahead in the song, so that the row heard next is known.
    if (player->frontier == player->position &&
        (player->phase == PhaseSong || player->phase == PhaseFree) &&
        player->position < RenderEnd(player)) {
        RenderBlock(player);
    }
    player->callEnd = player->position;
    return written;
}

int64_t ScanRender(dbmod_player *player) {
    if (player->settings.length < 0 && player->settings.mode != DBMOD_PLAY_ONCE)
        return DBMOD_ERROR_ARGUMENT;
    const int64_t before = player->position;
    int32_t result = SeekRender(player, INT64_MAX, 1);
    if (result != DBMOD_OK) return result;
    const int64_t end = player->position;
    result = SeekRender(player, before, 1);
    if (result != DBMOD_OK) return result;
    return end;
}

void DescribePosition(const dbmod_player *player, dbmod_position *position) {
    memset(position, 0, sizeof *position);
    const int64_t frame = player->position;
    position->song = player->settings.song;
    position->frame = frame;
    position->song_frame = player->songEnd;
    const RowEntry *entry = nullptr;
    for (int32_t i = 0; i < player->rowCount && player->rows[i].frame <= frame; ++i)
        entry = &player->rows[i];
    const bool inSong = player->songEnd < 0 || frame < player->songEnd;
    const bool stopped = entry != nullptr ? entry->order < 0 : !inSong;
    const RowTiming timing = GetRowTiming(player->engine);
    position->speed = entry != nullptr ? entry->speed : timing.speed;
    position->tempo = entry != nullptr ? entry->tempo : timing.tempo;
    position->in_song = inSong && !stopped ? 1 : 0;
    if (stopped || entry == nullptr) {
        position->order = stopped ? -1 : player->settings.startOrder;
        position->pattern =
            stopped ? -1 : player->module->songs[position->song]->orders[position->order];
        position->row = stopped ? -1 : player->settings.startRow;
        return;
    }
    position->order = entry->order;
    position->pattern = entry->pattern;
    position->row = entry->row;
    // The ticks of the row as the engine times them, from the remainder it had at the row.
    int32_t remainder = entry->remainder;
    int64_t offset = frame - entry->frame;
    int32_t ticks = 0;
    while (ticks < MostTicksPerRow) {
        const int32_t length = NextTickFrames(player->rate, entry->tempo, &remainder);
        if (offset < length) break;
        offset -= length;
        ++ticks;
    }
    position->tick = entry->speed > 0 ? ticks % entry->speed : 0;
}

void ReleaseRender(dbmod_player *player) {
    for (int32_t i = 0; i < player->checkpointCount; ++i)
        FreeCheckpoint(player, i);
    Release(player->checkpoints);
    player->checkpoints = nullptr;
    player->checkpointCount = 0;
    DestroyPlayer(player->engine);
    player->engine = nullptr;
    Release(player->block);
    Release(player->fifo);
    Release(player->rows);
    ReleaseFrames(&player->played);
}
