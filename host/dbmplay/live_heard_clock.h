// What the listener hears now, in the library's numbering of the render's frames: the frames
// sent to the sound server come in runs, each the render's frames from some frame on (the
// start, and again after a seek or a resume), and the server says how many of those sent have
// been heard. The row starts and the levels of the render are stamped with its frames and
// looked up at the frame heard.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace dbmplay {

class HeardClock {
  public:
    // From output frame `output` on (frames sent to the server, counted from its first), the
    // frames sent are the render's from frame `render` on. Runs begun at or after output are
    // forgotten: they were dropped unheard.
    void Begin(int64_t output, int64_t render);
    // The render's frame heard at output frame `heard`, in the latest run begun at or before
    // it; -1 before the first run.
    int64_t RenderFrame(int64_t heard) const;
    // Forgets the runs that ended before output frame heard.
    void Forget(int64_t heard);

  private:
    struct Run {
        int64_t output; // the run's first output frame
        int64_t render; // the render's frame sent there
    };
    std::deque<Run> runs_;
};

// Values stamped with the render frame they hold from, in increasing order: the latest at or
// before a frame is looked up, the older ones forgotten.
template <typename Value>
class StampLog {
  public:
    // Starts afresh: value holds from frame on.
    void Reset(int64_t frame, Value value) {
        log_.clear();
        log_.push_back({frame, std::move(value)});
    }
    // value holds from frame on; ignored unless frame is past the latest stamp.
    void Add(int64_t frame, Value value) {
        if (!log_.empty() && frame <= log_.back().first) return;
        log_.push_back({frame, std::move(value)});
    }
    // The value that holds at frame (the first one before any); the log must not be empty.
    const Value &At(int64_t frame) {
        while (log_.size() > 1 && log_[1].first <= frame)
            log_.pop_front();
        return log_.front().second;
    }
    bool empty() const { return log_.empty(); }

  private:
    std::deque<std::pair<int64_t, Value>> log_;
};

} // namespace dbmplay
