// The counters every render benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace dbmbench {

// frames: output frames rendered; channelFrames: the sum over those frames of the channels
// that sounded. Reports nanoseconds per sounding channel-frame, channel-frames per second, the
// multiple of real time and the mean number of sounding channels.
inline void SetRenderCounters(benchmark::State &state, int64_t frames, int64_t channelFrames,
                              uint32_t rate) {
    using benchmark::Counter;
    // A rate of channel-frames x 1e-9 per second, inverted: nanoseconds per channel-frame.
    state.counters["ns_per_chframe"] =
        Counter(double(channelFrames) * 1e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["chframes_per_s"] = Counter(double(channelFrames), Counter::kIsRate);
    state.counters["x_realtime"] = Counter(double(frames) / rate, Counter::kIsRate);
    state.counters["sounding"] = Counter(frames > 0 ? double(channelFrames) / double(frames) : 0);
}

} // namespace dbmbench
