// Seeded random voices for the node tests: sample shapes, loops, pitch steps, pull sizes and
// a VoiceChain with its tap (and optional echo) over its own sample data.
#pragma once

#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <cstdint>
#include <vector>

namespace nodetest {

// SplitMix64: a small seeded generator, the same on every platform.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0..bound-1
    int32_t Below(int32_t bound) { return int32_t(Next() % uint64_t(bound)); }
    int32_t Between(int32_t low, int32_t high) { return low + Below(high - low + 1); }
    bool OneIn(int32_t n) { return Below(n) == 0; }
};

// Sample data of one of several shapes, some at the extremes of the 16-bit range.
inline std::vector<int16_t> MakeSample(Random &random, int32_t frames) {
    std::vector<int16_t> data(size_t(frames), 0);
    int32_t shape = random.Below(5);
    for (int32_t i = 0; i < frames; i++) {
        switch (shape) {
        case 0: // full-range noise
            data[size_t(i)] = int16_t(uint16_t(random.Next()));
            break;
        case 1: // a ramp
            data[size_t(i)] = int16_t(i * 37 % 65536 - 32768);
            break;
        case 2: // the two extremes in turn
            data[size_t(i)] = i % 2 == 0 ? int16_t(32767) : int16_t(-32768);
            break;
        case 3: // quiet noise
            data[size_t(i)] = int16_t(random.Between(-300, 300));
            break;
        default: // a square wave with a slow period
            data[size_t(i)] = (i / 50) % 2 == 0 ? int16_t(-20000) : int16_t(31000);
            break;
        }
    }
    return data;
}

inline int32_t FrameCount(Random &random) {
    switch (random.Below(6)) {
    case 0:
        return random.Between(1, 12);
    case 1:
        return random.Between(13, 200);
    case 2:
        return random.Between(1000, 1100);
    case 3:
        return random.Between(2000, 20000);
    default:
        return random.Between(200, 3000);
    }
}

// Frame counts asked of a node: single frames, the nodes' block sizes and their neighbours, and
// long runs.
inline int32_t PullFrames(Random &random) {
    static constexpr int32_t Sizes[] = {0,    1,    2,    3,    7,    8,    15,   16,   17,   63,
                                        64,   65,   881,  882,  1007, 1008, 1009, 1015, 1016, 1017,
                                        1023, 1024, 1025, 2047, 2048, 2049, 3000, 4410};
    if (random.OneIn(3)) return random.Between(0, 5000);
    return Sizes[random.Below(int32_t(sizeof Sizes / sizeof Sizes[0]))];
}

// Pitch steps: mostly the usual range 0.25 to 4, also the unit step, slow and fast extremes,
// values beyond the largest step the node accepts and odd fractions.
inline int32_t PitchStepValue(Random &random) {
    switch (random.Below(8)) {
    case 0:
        return 65536;
    case 1:
        return random.Between(0, 65535);
    case 2:
        return random.Between(1 << 18, 1 << 20);
    case 3:
        return random.OneIn(2) ? -1 : (1008 << 16) + random.Between(0, 100000);
    case 4:
        return random.Between(0, 16) * 16384;
    default:
        return random.Between(16384, 262144);
    }
}

struct Loop {
    int32_t start = 0;
    int32_t length = 0;
    int32_t type = 0;
};

// A loop as the engine hands it over: none (0, 0), or inside the sample with at least a frame.
inline Loop MakeLoop(Random &random, int32_t frames) {
    Loop loop;
    loop.type = random.Below(4);
    if (loop.type == 0) return loop;
    loop.start = random.OneIn(4) ? 0 : random.Below(frames);
    int32_t room = frames - loop.start;
    loop.length = random.OneIn(4) ? room : random.Between(1, room);
    return loop;
}

inline void Send(AudioNode *node, std::vector<TagItem> tags) {
    tags.push_back({TagEnd, 0});
    node->Set(node, tags.data());
}

inline void SendList(NodeList *list, std::vector<TagItem> tags) {
    tags.push_back({TagEnd, 0});
    NodeListSet(list, tags.data());
}

inline int32_t SourcePosition(AudioNode *source) {
    int32_t position = -1;
    source->Get(source, Position, &position);
    return position;
}

// A VoiceChain with its tap and optional echo, owning the sample data.
struct Voice {
    std::vector<int16_t> data;
    std::vector<int16_t> table = std::vector<int16_t>(DelayTableEntries);
    NodeList voiceChain;
    NodeList effectChain;
    int32_t frames;
    Loop loop;
    Voice(Random &random, uint32_t mixFrequency, int depth, bool echo) {
        frames = FrameCount(random);
        data = MakeSample(random, frames);
        loop = MakeLoop(random, frames);
        BuildDelayTable(table.data(), mixFrequency);
        NodeListInit(&voiceChain);
        NodeListInit(&effectChain);
        NodeListAddTail(&voiceChain,
                        NewSampleSource(data.data(), loop.start, loop.length, frames, loop.type));
        if (depth >= 2) NodeListAddTail(&voiceChain, NewResampler());
        if (depth >= 3) NodeListAddTail(&voiceChain, NewStereoDelay(table.data()));
        NodeListAddTail(&effectChain, NewVoiceTap(&voiceChain));
        if (echo) NodeListAddTail(&effectChain, NewEcho(mixFrequency, EchoShared));
    }
    ~Voice() {
        NodeListDisposeAll(&effectChain);
        NodeListDisposeAll(&voiceChain);
    }
    Voice(const Voice &) = delete;
    Voice &operator=(const Voice &) = delete;
    AudioNode *source() { return voiceChain.head; }
    AudioNode *last() { return effectChain.tailPred; }
    // The note start: reset through the chain's last node, then direction and position.
    void StartNote(Random &random) {
        AudioNode *end = voiceChain.tailPred;
        end->Reset(end);
        int32_t position = random.OneIn(3) ? 0 : random.Between(-10, frames + 10);
        SendList(&voiceChain, {{Backwards, random.Below(2)}, {Position, position}});
    }
};

} // namespace nodetest
