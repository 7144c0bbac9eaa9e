// Resampler: plays its mono source at another pitch with linear interpolation.
#pragma once

#include "nodes/audio_node.h"

enum : int32_t {
    ResamplerBufferFrames = 1024, // 8 carry frames + 1016 window frames
    ResamplerCarryFrames = 8,
    ResamplerWindowFrames = 1016,
    ResamplerRefillFrames = 1008,
};
// Largest step the node accepts (16.16): 1008 source frames per output frame.
constexpr uint32_t ResamplerMaxStep = 1008u << 16;

struct Resampler {
    AudioNode node;    // kind 2
    int16_t *buffer;   // 1024 samples, owned: indices 0..7 carry, 8..1023 the window
    uint32_t position; // 16.16 read position from window frame 0
    uint32_t step;     // 16.16 source frames per output frame, 65536 = unchanged
    int32_t restart;   // set: the window is loaded anew at the next output frame
};

// New resampler, or null when memory runs out.
AudioNode *NewResampler();
