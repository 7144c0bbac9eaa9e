// Small integer helpers shared by the engine's folders.
#pragma once

#include "base/c_library.h"

// Returns value limited to low..high; low must not exceed high. A value above high gives
// high, one below low gives low.
inline int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    if (value > high) value = high;
    if (value < low) value = low;
    return value;
}
