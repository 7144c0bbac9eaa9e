// Line packing: a lossless, cheap packing of interleaved 16-bit stereo samples (an echo line)
// for node snapshots. Lines that have gone quiet, or settled on a small residue, shrink to a
// few bytes; sounding lines to between a third and three quarters (smooth waves pack best).
#pragma once

#include "base/c_library.h"

// Takes count samples (stereo frames interleaved, count even) and out, which may be null;
// returns the bytes of their packed form and, unless out is null, writes it there.
size_t PackLine(const int16_t *samples, size_t count, uint8_t *out);

// Takes a packed form that PackLine wrote for count samples; writes the samples and returns
// the first byte after the packed form.
const uint8_t *UnpackLine(const uint8_t *in, int16_t *samples, size_t count);
