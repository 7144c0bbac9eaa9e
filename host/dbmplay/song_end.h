// Recognises, from the player's position reports, the moment a song loops back: a row start
// whose position was already played and that was reached neither by the natural next row
// nor by a pattern loop. The sequencer's own stopped state ends the other songs.
#pragma once

#include "player/player.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

namespace dbmplay {

enum class RowStart {
    Played,   // a row the song reaches for the first time, or on a natural or looped path
    LoopBack, // a jump or break back to a row already played: the song repeats from here
};

class SongEndDetector {
  public:
    SongEndDetector(const Module &module, int song);

    // Classifies the row start of report (order, pattern and row not -1). player is the
    // player that reports; its pattern-loop fields tell a pattern loop from a jump.
    RowStart OnRowStart(const PositionReport &report, const Player &player);

    // Forgets the pattern-loop history; called when a loop-back has been counted, so that
    // the next pass may repeat its pattern loops.
    void StartNewPass() { loopStates_.clear(); }

  private:
    // The row after (order, row) when nothing jumps: the next row, the next order's first
    // row, or the song's first row after the last order.
    std::pair<int32_t, int32_t> NaturalNext(int32_t order, int32_t pattern, int32_t row) const;
    // True when the row holds the end of a pattern loop (command 14, 0x61 to 0x6F).
    bool HasLoopEnd(int32_t pattern, int32_t row) const;

    const Module &module_;
    const Song &song_;
    bool havePrevious_ = false;
    int32_t previousOrder_ = 0;
    int32_t previousPattern_ = 0;
    int32_t previousRow_ = 0;
    std::set<std::pair<int32_t, int32_t>> played_; // (order, row)
    // (order, row, loopCount) at the row starts that pattern loops jumped to: the same state
    // twice means the loops feed each other for ever.
    std::set<std::tuple<int32_t, int32_t, int32_t>> loopStates_;
};

} // namespace dbmplay
