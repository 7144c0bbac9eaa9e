// SampleSource: reads one sample's 16-bit frames forwards or backwards, with its loop.
#pragma once

#include "nodes/audio_node.h"

// A position at which the read position jumps and the direction may change.
struct LoopEvent {
    int32_t frame;        // position at which the event takes place
    int32_t jump;         // added to position when the event fires
    int32_t direction;    // direction (1 forwards, 2 backwards) in which the event is seen
    int32_t newDirection; // direction after the event fires
    int32_t repeats;      // firings left; 2147483647 after every build, 0 no longer fires
};

struct SampleSource {
    AudioNode node;         // kind 1
    const int16_t *data;    // borrowed sample frames
    int32_t frameCount;     // frames in data, at least 1
    int32_t position;       // 0..frameCount; forwards reads data[position], backwards [position-1]
    int32_t loopStart;      // first loop frame
    int32_t loopEnd;        // last loop frame, inclusive
    int32_t direction;      // 1 forwards, 2 backwards
    int32_t loopType;       // 0 none, 1 forward, other ping-pong
    int32_t backwards;      // value of the last Backwards tag
    LoopEvent *firstEvent;  // null or an event below
    LoopEvent *secondEvent; // null or an event below
    LoopEvent eventA;       // storage: the only event of a forward loop, the start of a ping-pong
    LoopEvent eventB;       // storage: the end of a ping-pong loop
};

// New source over frameCount frames of data with the loop (loopStart, loopLength, loopType);
// null when memory runs out.
AudioNode *NewSampleSource(const int16_t *data, int32_t loopStart, int32_t loopLength,
                           int32_t frameCount, int32_t loopType);
