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

// True when node is an Echo right after a VoiceTap whose VoiceChain is VoiceChainFusable: the
// effect chain of an echo track that MixEchoTrack renders.
bool EchoTrackFusable(const AudioNode *node);

// Renders frames stereo frames of the echo track ending in node (EchoTrackFusable) on vectorPath
// (BestVectorPath or below), weighs them by the gains (2.14) and adds them into mix (or, when
// accumulate is false, writes them there); the mix wraps in 32 bits. scratch receives frames
// stereo frames of the voice. Returns 1, as the echo's Process, and leaves every node of the
// track in the state a Process of frames frames of the echo leaves.
int32_t MixEchoTrack(AudioNode *node, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                     int32_t frames, bool accumulate, int32_t vectorPath, int16_t *scratch);
