// The echo's loops compiled for wider instruction sets, called by nodes/echo.cpp.
#pragma once

#include "nodes/echo.h"

#if defined(__x86_64__)
// groups x 8 frames of an echo track's line (nodes/echo_avx2.cpp): in holds the input frames,
// delayed the delayed line frames, written receives the new line frames (delayed and written
// are the same or at least 8 frames apart), and the output frames, weighed by the gains (2.14),
// are added into (accumulate) or written at mix. The echo's weights must be ones LanesFit
// accepts.
void EchoMixGroupsAvx2(const Echo *echo, const int16_t *in, const int16_t *delayed,
                       int16_t *written, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                       int32_t groups, bool accumulate);
#endif
