// The echo parameters of a module without a DSPE chunk, which are also those a new echo starts
// with: the loader and the echo node share them.
#pragma once

#include "base/c_library.h"

enum : int32_t {
    EchoDefaultDelay = 64,     // units of 2 ms
    EchoDefaultFeedback = 128, // out of 255
    EchoDefaultMix = 128,      // out of 255
    EchoDefaultCross = 255,    // cross feedback, out of 255
};
