// How dbmplay writes a time: one home for --info, the summary, the progress line and the view.
#pragma once

#include <cstdint>
#include <string>

namespace dbmplay {

// Seconds as m:ss.cc (h:mm:ss.cc from an hour on), rounded to the hundredth.
std::string FormatDuration(double seconds);

// frames at rate (above 0) as FormatDuration gives it.
std::string FormatFrames(int64_t frames, uint32_t rate);

// Seconds as m:ss (h:mm:ss from an hour on), the whole seconds begun; below 0 counts as 0.
std::string FormatClock(double seconds);

} // namespace dbmplay
