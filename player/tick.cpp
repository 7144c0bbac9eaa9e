// The tick scheduler: the order of work within one tick, the song position with its play
// modes, requests, pattern delay and stopped state, and the length of each tick.
#include "module/effect_commands.h"
#include "player/player_internal.h"

namespace {

// The steps of a row start, in the order RunTick takes them.
void ApplyPositionChanges(Player *player);
void ReportPosition(Player *player, int32_t frameOffset);
void ReportStopped(Player *player, int32_t frameOffset);
void ScanTempoCommands(Player *player);
void AdvanceRow(Player *player);
void NextOrder(Player *player);

const Song *CurrentSong(const Player *player) {
    return player->module->songs[player->song];
}

uint16_t RowCount(const Player *player, int32_t pattern) {
    return player->module->patterns[pattern]->rowCount;
}

// Divides the channels' speed-scaled values by the speed of the row that ended.
void UnscaleChannels(Player *player) {
    const bool playing = player->playMode != PlayIdle;
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        channel->volume /= player->speed;
        channel->panning /= player->speed;
        channel->pitch /= player->speed;
        channel->volumeSlide = 0;
        channel->panningSlide = 0;
        channel->pitchSlide = 0;
        channel->portamentoStep = 0;
        if (playing) {
            channel->arpeggio[1] = 0;
            channel->arpeggio[2] = 0;
            channel->vibratoSpeed = 0;
            channel->vibratoDepth = 0;
        }
    }
}

// Multiplies the channels' values by the new speed and sets the limits for it.
void RescaleChannels(Player *player) {
    const int32_t speed = player->speed;
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        channel->volume *= speed;
        channel->panning *= speed;
        channel->pitch *= speed;
    }
    SetSpeedLimits(player);
}

// The row start of a tick whose row is not held by a pattern delay or the stopped state.
void StartRow(Player *player, int32_t frameOffset) {
    const bool songEnds = player->songEnded != 0;
    ApplyPositionChanges(player);
    if (player->playMode != PlayIdle) {
        ReportPosition(player, frameOffset);
    } else if (player->stepReport != 0) {
        player->stepReport = 0;
        ReportPosition(player, frameOffset);
    }
    UnscaleChannels(player);
    player->globalVolumeSlide = 0;
    if (player->playMode != PlayIdle) {
        player->arpeggioTick = 0;
        ScanTempoCommands(player);
    }
    RescaleChannels(player);
    if (player->playMode != PlayIdle) {
        ProcessRow(player);
        AdvanceRow(player);
    }
    // The first row after the wrap still plays (unless wrapStops ended the song at its start),
    // but a pattern delay in it must not undo the end of the song: the song plays once.
    if (songEnds) player->patternDelay = PlayerStopped;
}

// A countdown moves only while something is pending on it: an idle one (0x7FFFFFFF) or one
// already past zero stays put, so nothing wraps however long no row resets it.
bool CountsDown(int32_t countdown) {
    return countdown >= 0 && countdown != CountdownIdle;
}

// Note starts and cuts of every channel with an instrument.
void RunCountdowns(Player *player) {
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        if (channel->instrument == 0) continue;
        if (channel->triggerCountdown == 0) {
            TriggerNote(player->module, channel);
            channel->triggerCountdown = channel->retriggerInterval;
        }
        if (CountsDown(channel->triggerCountdown)) channel->triggerCountdown -= 1;
        const int32_t cut = channel->cutCountdown;
        if (CountsDown(cut)) channel->cutCountdown -= 1;
        if (cut <= 0) channel->volume = 0;
    }
}

// Frames until the next tick.
void ScheduleNextTick(Player *player) {
    player->framesToTick =
        NextTickFrames(player->mixFrequency, player->tempo, &player->tickRemainder);
}

} // namespace

void SetSpeedLimits(Player *player) {
    const int32_t speed = player->speed;
    player->volumeMin = 0;
    player->volumeMax = int16_t(64 * speed);
    player->panningMin = int16_t(-128 * speed);
    player->panningMax = int16_t(128 * speed);
    player->pitchMin = int16_t(96 * speed);
    player->pitchMax = int16_t(864 * speed);
}

int32_t NextTickFrames(uint32_t mixFrequency, int32_t tempo, int32_t *remainder) {
    const int32_t divisor = 2 * tempo;
    const int32_t total = 5 * int32_t(mixFrequency);
    int32_t frames = total / divisor;
    *remainder += total - frames * divisor;
    if (*remainder > divisor) {
        *remainder -= divisor;
        frames += 1;
    }
    return frames;
}

// Runs one tick; frameOffset is the number of frames the current render call has produced.
// Returns 1 when the player is stopped and this is a row-start tick, 0 otherwise.
int32_t RunTick(Player *player, int32_t frameOffset) {
    int32_t result = 0;
    ApplySlides(player);
    if (player->tick == 0) {
        if (player->patternDelay >= 1) {
            if (player->patternDelay >= StoppedThreshold) {
                // The stopped state never ends by itself, so its count is left alone.
                ReportStopped(player, frameOffset);
                result = 1;
            } else {
                player->patternDelay -= 1;
            }
        } else if (player->songEnded != 0 && player->wrapStops != 0) {
            // The song ends where the wrapped row would start: the row is not played, and the
            // tick is the first of the stopped state.
            player->songEnded = 0;
            player->patternDelay = PlayerStopped;
            ReportStopped(player, frameOffset);
            result = 1;
        } else {
            StartRow(player, frameOffset);
        }
    }
    RunCountdowns(player);
    UpdateEnvelopes(player);
    UpdateVoices(player);
    ScheduleNextTick(player);
    player->arpeggioTick = player->arpeggioTick + 1 > 2 ? 0 : uint8_t(player->arpeggioTick + 1);
    player->tick = player->tick + 1 == player->speed ? 0 : player->tick + 1;
    return result;
}

namespace {

// Resolves the requests of the row that ended: a jump, then a break (both on one row go to
// the break's row of the jumped-to order), then a pattern loop, which wins over both; and
// the song end, which stops the player from the next row start on. Targets beyond the song
// go to order 0, row 0; rows beyond the pattern to its last row.
void ApplyPositionChanges(Player *player) {
    const Song *song = CurrentSong(player);
    const bool jumped = player->jumpOrder != NoRequest;
    // Where the row advance (or SetPosition) put the position, and why.
    const int32_t advancedOrder = player->order;
    const int32_t advancedRow = player->row;
    int32_t request = jumped ? RowStartJump : RowStartBreak;
    if (jumped) {
        player->order = player->jumpOrder < song->orderCount ? player->jumpOrder : 0;
        player->pattern = song->orders[player->order];
        player->row = 0;
    }
    if (player->breakRow != NoRequest) {
        // On row 0 the row advance of the break's row has already entered the next order.
        if (!jumped && player->row >= 1) {
            player->order = player->order + 1 < song->orderCount ? player->order + 1 : 0;
        }
        player->pattern = song->orders[player->order];
        const int32_t rows = RowCount(player, player->pattern);
        player->row = player->breakRow < rows ? player->breakRow : rows - 1;
    }
    if (player->loopJump != NoRequest) {
        request = RowStartLoop;
        // The loop start may lie outside the song after a change of position from outside.
        if (player->loopOrder < song->orderCount) {
            player->order = player->loopOrder;
            player->pattern = song->orders[player->order];
            const int32_t rows = RowCount(player, player->pattern);
            player->row = player->loopRow < rows ? player->loopRow : rows - 1;
        } else {
            player->order = 0;
            player->pattern = song->orders[0];
            player->row = 0;
        }
    }
    const bool requested = jumped || player->breakRow != NoRequest || player->loopJump != NoRequest;
    const bool moved = player->order != advancedOrder || player->row != advancedRow;
    // A request that lands on the start of the pattern loop whose end the row held goes
    // where the loop goes: it counts as the loop.
    const bool atLoopStart = player->loopEndInRow != 0 && player->order == player->loopOrder &&
                             player->row == player->loopRow;
    if (atLoopStart) request = RowStartLoop;
    player->rowCause = player->nextRowCause;
    if (requested && moved && player->nextRowCause != RowStartOrderWrap) player->rowCause = request;
    player->rowLoopCount = player->loopCount;
    player->loopEndInRow = 0;
    if (player->songEnded != 0) player->patternDelay = PlayerStopped;
    player->songEnded = 0;
    player->breakRow = NoRequest;
    player->jumpOrder = NoRequest;
    player->loopJump = NoRequest;
}

// Fills the report and hands it to the callback, if any; the tempo reported is the one F
// commands set since the previous report.
void SendReport(Player *player, int32_t order, int32_t pattern, int32_t row, int32_t frameOffset) {
    player->report.order = order;
    player->report.pattern = pattern;
    player->report.row = row;
    player->report.frameOffset = frameOffset;
    player->report.tempo = player->reportTempo;
    player->report.speed = player->speed;
    player->reportTempo = 0;
    if (player->positionCallback != nullptr) {
        player->positionCallback(player->callbackUserData, &player->report);
    }
}

// Reports the row that starts now.
void ReportPosition(Player *player, int32_t frameOffset) {
    SendReport(player, player->order, player->pattern, player->row, frameOffset);
}

// Reports order, pattern and row -1: the player is stopped.
void ReportStopped(Player *player, int32_t frameOffset) {
    SendReport(player, -1, -1, -1, frameOffset);
}

// Reads the F commands of the current row, track by track and column by column, later ones
// overriding earlier ones: F00 stops after this row, F01..F1F set the speed, F20..FFF the
// tempo.
void ScanTempoCommands(Player *player) {
    const Module *module = player->module;
    const Pattern *pattern = module->patterns[player->pattern];
    const NoteCell *row = &pattern->cells[size_t(player->row) * module->trackCount];
    for (int32_t t = 0; t < module->trackCount; ++t) {
        const uint8_t columns[2][2] = {{row[t].command1, row[t].parameter1},
                                       {row[t].command2, row[t].parameter2}};
        for (const auto &column : columns) {
            if (column[0] != EffectSpeedTempo) continue;
            const int32_t p = column[1];
            if (p == 0) {
                player->patternDelay = PlayerStopped;
            } else if (p < 32) {
                player->speed = p;
            } else {
                player->tempo = p;
                player->reportTempo = p;
            }
        }
    }
}

// Moves the position after a processed row as the play mode says; the single-step modes
// fall back to idle and report the new row once.
void AdvanceRow(Player *player) {
    const int32_t rows = RowCount(player, player->pattern);
    player->nextRowCause = RowStartNext;
    switch (player->playMode) {
    case PlayLoopPattern:
    case PlayStepForward:
        player->row = player->row + 1 >= rows ? 0 : player->row + 1;
        break;
    case PlaySong:
    case PlaySongOnce:
        player->row += 1;
        if (player->row >= rows) NextOrder(player);
        break;
    case PlayPatternBackwards:
    case PlayStepBackward:
        player->row = player->row <= 0 ? rows - 1 : player->row - 1;
        break;
    default:
        break;
    }
    if (player->playMode == PlayStepForward || player->playMode == PlayStepBackward) {
        player->playMode = PlayIdle;
        player->stepReport = 1;
    }
}

// Moves to row 0 of the next order, wrapping to order 0; in mode 6 the wrap ends the song.
void NextOrder(Player *player) {
    const Song *song = CurrentSong(player);
    player->order += 1;
    if (player->order >= song->orderCount) {
        player->order = 0;
        player->nextRowCause = RowStartOrderWrap;
        if (player->playMode == PlaySongOnce) player->songEnded = 1;
    }
    player->pattern = song->orders[player->order];
    player->row = 0;
}

} // namespace

RowStart GetRowStart(const Player *player) {
    return RowStart{player->rowCause, player->rowLoopCount};
}

RowTiming GetRowTiming(const Player *player) {
    return RowTiming{player->speed, player->tempo};
}
