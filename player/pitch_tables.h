// Constant tables of the pitch conversion and of vibrato.
#pragma once

#include "base/c_library.h"

extern const uint32_t PitchTable[96];             // 16.16, 2^(k/96) (three entries differ)
extern const uint32_t *const FinePitchTables[32]; // by speed 1..31, slot 0 null; 2^(j/(96 s))
extern const int16_t VibratoTable[64];            // one sine period, amplitude 256
