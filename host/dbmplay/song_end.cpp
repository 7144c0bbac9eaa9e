#include "host/dbmplay/song_end.h"

namespace dbmplay {

RowKind SongEndDetector::OnRowStart(const PositionReport &report, const RowStart &start) {
    RowKind kind = RowKind::Played;
    std::pair<int32_t, int32_t> position{report.order, report.row};
    if (havePrevious_) {
        // The player counts a request that lands on the row the advance chose as the
        // advance, and the wrap of the order list as the wrap whatever the last row asked
        // for: the sequencer stops at the next row start by itself then.
        bool natural = start.cause == RowStartNext || start.cause == RowStartOrderWrap;
        if (start.cause == RowStartLoop) {
            if (!loopStates_.insert({report.order, report.row, start.loopCount}).second) {
                kind = RowKind::LoopBack;
            }
        } else if (!natural && played_.count(position) != 0) {
            kind = RowKind::LoopBack;
        }
    }
    played_.insert(position);
    havePrevious_ = true;
    return kind;
}

} // namespace dbmplay
