/*
 * Turns seconds or frame counts into clock text: durations round to hundredths, while the running
 * clock drops the fraction.
 */
#include "host/dbmplay/time_format.h"

#include "host/dbmplay/text_format.h"

#include <algorithm>
#include <cmath>

namespace dbmplay {

std::string FormatDuration(double seconds) {
    // Rounding once, before the split, lets a carry reach the minutes: 59.996 s becomes 6000
    // hundredths and prints as 1:00.00, not 0:60.00.
    long long centis = std::llround(seconds * 100.0);
    long long hours = centis / 360000;
    long long minutes = centis / 6000 % 60;
    double rest = static_cast<double>(centis % 6000) / 100.0;
    if (hours > 0) return Printf("%lld:%02lld:%05.2f", hours, minutes, rest);
    return Printf("%lld:%05.2f", centis / 6000, rest);
}

std::string FormatFrames(int64_t frames, uint32_t rate) {
    return FormatDuration(static_cast<double>(frames) / rate);
}

std::string FormatClock(double seconds) {
    long long whole = std::max(0LL, static_cast<long long>(seconds));
    if (whole >= 3600)
        return Printf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return Printf("%lld:%02lld", whole / 60, whole % 60);
}

} // namespace dbmplay
