#include "host/dbmplay/song_end.h"

namespace dbmplay {

SongEndDetector::SongEndDetector(const Module &module, int song)
    : module_(module), song_(*module.songs[song]) {}

std::pair<int32_t, int32_t> SongEndDetector::NaturalNext(int32_t order, int32_t pattern,
                                                         int32_t row) const {
    if (row + 1 < module_.patterns[pattern]->rowCount) return {order, row + 1};
    if (order + 1 < song_.orderCount) return {order + 1, 0};
    return {0, 0};
}

bool SongEndDetector::HasLoopEnd(int32_t pattern, int32_t row) const {
    const Pattern &cells = *module_.patterns[pattern];
    const NoteCell *line = cells.cells + static_cast<size_t>(row) * module_.trackCount;
    for (int track = 0; track < module_.trackCount; ++track) {
        const NoteCell &cell = line[track];
        if ((cell.command1 == 14 && (cell.parameter1 >> 4) == 6 && (cell.parameter1 & 15) != 0) ||
            (cell.command2 == 14 && (cell.parameter2 >> 4) == 6 && (cell.parameter2 & 15) != 0)) {
            return true;
        }
    }
    return false;
}

RowStart SongEndDetector::OnRowStart(const PositionReport &report, const Player &player) {
    RowStart kind = RowStart::Played;
    std::pair<int32_t, int32_t> position{report.order, report.row};
    if (havePrevious_) {
        // After the last row of the last order the order list has wrapped, whatever a break
        // or jump on that row chose: the sequencer stops at the next row start by itself.
        bool wrapped = previousOrder_ + 1 == song_.orderCount &&
                       previousRow_ + 1 == module_.patterns[previousPattern_]->rowCount;
        bool natural =
            wrapped || NaturalNext(previousOrder_, previousPattern_, previousRow_) == position;
        // A pattern loop that jumps leaves its start in loopOrder and loopRow; the pass
        // that ends the loop clears them and goes on with the natural next row.
        bool patternLoop = !natural && HasLoopEnd(previousPattern_, previousRow_) &&
                           player.loopOrder == report.order && player.loopRow == report.row;
        if (patternLoop) {
            if (!loopStates_.insert({report.order, report.row, player.loopCount}).second) {
                kind = RowStart::LoopBack;
            }
        } else if (!natural && played_.count(position) != 0) {
            kind = RowStart::LoopBack;
        }
    }
    played_.insert(position);
    havePrevious_ = true;
    previousOrder_ = report.order;
    previousPattern_ = report.pattern;
    previousRow_ = report.row;
    return kind;
}

} // namespace dbmplay
