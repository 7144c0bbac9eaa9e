/*
 * Maps output frames heard to the render's frames through a deque of runs, whose output frames
 * strictly increase because Begin first removes those at or past the new one.
 */
#include "host/dbmplay/live_heard_clock.h"

namespace dbmplay {

void HeardClock::Begin(int64_t output, int64_t render) {
    while (!runs_.empty() && runs_.back().output >= output)
        runs_.pop_back();
    runs_.push_back({output, render});
}

int64_t HeardClock::RenderFrame(int64_t heard) const {
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        // With runs {0, 0} and {5000, 2000}, heard 5600 gives 2600.
        if (run->output <= heard) return run->render + (heard - run->output);
    }
    return runs_.empty() ? -1 : runs_.front().render;
}

void HeardClock::Forget(int64_t heard) {
    // The second run's start is tested, so the run that covers heard stays.
    while (runs_.size() > 1 && runs_[1].output <= heard)
        runs_.pop_front();
}

} // namespace dbmplay
