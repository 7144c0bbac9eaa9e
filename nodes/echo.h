// Echo: a stereo echo with feedback and cross feedback at the end of an EffectChain.
#pragma once

#include "nodes/audio_node.h"

enum : int32_t { EchoShared = 1, EchoPrivate = 2 };

struct Echo {
    AudioNode node;        // kind 4
    int16_t *line;         // lineLength stereo frames (left, right), owned
    int32_t lineLength;    // frames in line
    int32_t writePos;      // next line frame written, 0..lineLength-1
    int32_t delayFrames;   // delay in frames
    int32_t echoKind;      // 1 shared, 2 private
    int32_t mixFrequency;  // Hz
    int32_t wetGain;       // out of 256
    int32_t dryGain;       // out of 256
    int32_t feedbackCross; // out of 65536
    int32_t inputCross;    // out of 65536
    int32_t feedbackSame;  // out of 65536
    int32_t inputSame;     // out of 65536
};

// New echo of echoKind for mixFrequency with the module defaults; null when memory runs out.
AudioNode *NewEcho(uint32_t mixFrequency, int32_t echoKind);
