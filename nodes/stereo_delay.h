// StereoDelay: turns the mono voice into stereo, delaying the far side by a few frames.
#pragma once

#include "nodes/audio_node.h"

enum : int32_t {
    StereoDelayHistory = 64, // frames of history kept between blocks
    StereoDelayBlock = 1024, // largest block pulled at once
    DelayTableEntries = 128, // one entry per panning magnitude 1..128
};

struct StereoDelay {
    AudioNode node;                                            // kind 3
    int16_t monoBuffer[StereoDelayHistory + StereoDelayBlock]; // 0..63 history, 64.. input
    int32_t delayLeft;                                         // frames, 0..64
    int32_t delayRight;                                        // frames, 0..64
    const int16_t *delayTable;                                 // the player's table, borrowed
};

// Fills the 128 delays (frames) for mixFrequency.
void BuildDelayTable(int16_t *table, uint32_t mixFrequency);
// After a block of 1 to 1024 frames written into monoBuffer[64..] (what a Process pulls), keeps
// its last 64 frames as the history, as Process does.
void KeepStereoDelayHistory(StereoDelay *delay, int32_t frames);
// After a block of 1 to 1024 frames written into monoBuffer[64..], writes its stereo frames
// into out and keeps the history, as Process does after its pull.
void PlaceStereoDelayBlock(StereoDelay *delay, int16_t *out, int32_t frames);
// New delay on the player's table, or null when memory runs out.
AudioNode *NewStereoDelay(const int16_t *delayTable);
