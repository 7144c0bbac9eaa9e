// Recognises, from the player's position reports, the moment a song loops back: a row start
// that a jump, break or SetPosition led to a row already played. The natural course (the row
// advance, the wrap of the order list) never loops back, and a pattern loop only when its
// passes repeat a state already seen. The sequencer's own stopped state ends the other songs.
#pragma once

#include "player/player.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

namespace dbmplay {

enum class RowKind {
    Played,   // a row the song reaches for the first time, or on a natural or looped path
    LoopBack, // a jump or break back to a row already played: the song repeats from here
};

class SongEndDetector {
  public:
    // Classifies the row start of report (order, pattern and row not -1); start is what the
    // reporting player's GetRowStart tells inside the position callback.
    RowKind OnRowStart(const PositionReport &report, const RowStart &start);

    // Forgets the pattern-loop history; called when a loop-back has been counted, so that
    // the next pass may repeat its pattern loops.
    void StartNewPass() { loopStates_.clear(); }

  private:
    bool havePrevious_ = false;
    std::set<std::pair<int32_t, int32_t>> played_; // (order, row)
    // (order, row, loopCount) at the row starts that pattern loops jumped to: the same state
    // twice means the loops feed each other for ever.
    std::set<std::tuple<int32_t, int32_t, int32_t>> loopStates_;
};

} // namespace dbmplay
