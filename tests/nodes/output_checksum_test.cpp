// Node outputs pinned by checksum: long seeded runs of every node kind over many sample shapes,
// loop types, directions, pitch steps, pannings, echo settings and pull sizes. The render path is
// tuned for speed; these runs prove that every output sample, alive flag and read position stays
// exactly what it was. Each Process also gets guard samples after its frames, which must survive.
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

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

// FNV-1a over 32-bit words.
struct Checksum {
    uint64_t value = 0xCBF29CE484222325u;
    void Add(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            value ^= (word >> shift) & 0xFF;
            value *= 0x100000001B3u;
        }
    }
    void Add(const std::vector<int16_t> &samples, size_t count) {
        for (size_t i = 0; i < count; i++)
            Add(uint32_t(uint16_t(samples[i])));
    }
};

constexpr int16_t Guard = 0x5A5A;
constexpr int GuardSamples = 40;

// Sample data of one of several shapes, some at the extremes of the 16-bit range.
std::vector<int16_t> MakeSample(Random &random, int32_t frames) {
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

int32_t FrameCount(Random &random) {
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
int32_t PullFrames(Random &random) {
    static constexpr int32_t Sizes[] = {0,    1,    2,    3,    7,    8,    15,   16,   17,   63,
                                        64,   65,   881,  882,  1007, 1008, 1009, 1015, 1016, 1017,
                                        1023, 1024, 1025, 2047, 2048, 2049, 3000, 4410};
    if (random.OneIn(3)) return random.Between(0, 5000);
    return Sizes[random.Below(int32_t(sizeof Sizes / sizeof Sizes[0]))];
}

// Pitch steps: mostly the usual range 0.25 to 4, also the unit step, slow and fast extremes,
// values beyond the largest step the node accepts and odd fractions.
int32_t PitchStepValue(Random &random) {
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
Loop MakeLoop(Random &random, int32_t frames) {
    Loop loop;
    loop.type = random.Below(4);
    if (loop.type == 0) return loop;
    loop.start = random.OneIn(4) ? 0 : random.Below(frames);
    int32_t room = frames - loop.start;
    loop.length = random.OneIn(4) ? room : random.Between(1, room);
    return loop;
}

void Send(AudioNode *node, std::vector<TagItem> tags) {
    tags.push_back({TagEnd, 0});
    node->Set(node, tags.data());
}

void SendList(NodeList *list, std::vector<TagItem> tags) {
    tags.push_back({TagEnd, 0});
    NodeListSet(list, tags.data());
}

// Pulls frames from node into a guarded buffer, adds samples and result to the checksum and
// checks that the guard after the frames is intact.
void PullInto(Checksum &sum, AudioNode *node, int32_t frames, int channels) {
    size_t samples = size_t(frames) * size_t(channels);
    std::vector<int16_t> buffer(samples + GuardSamples, Guard);
    int32_t result = node->Process(node, buffer.data(), frames);
    sum.Add(buffer, samples);
    sum.Add(uint32_t(result));
    for (size_t i = samples; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], Guard) << "written past the frames asked for";
}

int32_t SourcePosition(AudioNode *source) {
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

// One seeded run of operations on a chain of the given depth (1 source only, 2 with the
// resampler, 3 with the stereo delay), pulled through the tap and, when asked, an echo.
uint64_t RunChain(uint64_t seed, int depth, bool echo, int runs, int operations) {
    // Besides the player's rates, slow ones whose short lines wrap often and whose delays can
    // be a frame or two.
    static constexpr uint32_t Frequencies[] = {44100, 44100,  44100, 48000, 8000,
                                               22050, 192000, 100,   1000,  3000};
    Checksum sum;
    Random random(seed);
    for (int run = 0; run < runs; run++) {
        uint32_t mixFrequency = Frequencies[random.Below(10)];
        Voice voice(random, mixFrequency, depth, echo);
        int channels = depth >= 3 ? 2 : 1;
        if (random.OneIn(2)) voice.StartNote(random);
        // Pulls at huge steps are kept short: a one-frame loop read at 1008 frames per output
        // frame costs a thousand loop passes per frame.
        bool hugeStep = false;
        for (int op = 0; op < operations; op++) {
            switch (random.Below(10)) {
            case 0:
                voice.StartNote(random);
                break;
            case 1:
                if (depth == 1) {
                    // The source's own interface: a position, a clamp or a new loop.
                    switch (random.Below(3)) {
                    case 0:
                        Send(voice.source(), {{Position, random.Between(0, voice.frames)}});
                        break;
                    case 1:
                        Send(voice.source(), {{ClampToLoop, 1}});
                        break;
                    default: {
                        Loop loop = MakeLoop(random, voice.frames);
                        Send(voice.source(), {{LoopType, loop.type},
                                              {LoopStart, loop.start},
                                              {LoopEnd, loop.start + loop.length - 1}});
                        break;
                    }
                    }
                }
                break;
            case 2: {
                int32_t step = PitchStepValue(random);
                hugeStep = uint32_t(step) > (16u << 16);
                SendList(&voice.voiceChain, {{PitchStep, step}});
                break;
            }
            case 3: {
                int32_t panning =
                    random.OneIn(8) ? random.Between(-300, 300) : random.Between(-128, 128);
                SendList(&voice.voiceChain, {{Panning, panning}});
                break;
            }
            case 4:
                if (echo) {
                    // Now and then a delay beyond the line, which the node keeps inside it.
                    int32_t delay =
                        random.OneIn(8) ? random.Between(-100, 100000) : random.Below(256);
                    std::vector<TagItem> tags = {{EchoFeedback, random.Below(256)},
                                                 {EchoMix, random.Below(256)},
                                                 {EchoCross, random.Below(256)},
                                                 {EchoDelay, delay}};
                    if (random.OneIn(4)) tags.resize(size_t(random.Below(4)));
                    SendList(&voice.effectChain, tags);
                }
                break;
            default: {
                int32_t frames = PullFrames(random);
                if (echo && random.OneIn(4)) frames = random.Between(20000, 30000);
                if (hugeStep && depth >= 2 && frames > 64) frames = random.Between(1, 64);
                PullInto(sum, voice.last(), frames, echo ? 2 : channels);
                if (::testing::Test::HasFatalFailure()) return 0;
                sum.Add(uint32_t(SourcePosition(voice.source())));
                break;
            }
            }
        }
    }
    return sum.value;
}

struct ChainCase {
    const char *name;
    int depth;
    bool echo;
    int runs;
    int operations;
    uint64_t checksum;
};

class NodeOutputChecksum : public ::testing::TestWithParam<ChainCase> {};

TEST_P(NodeOutputChecksum, MatchesThePinnedValue) {
    const ChainCase &c = GetParam();
    uint64_t value = RunChain(0x5EED0000u + uint64_t(c.depth) * 2 + (c.echo ? 1 : 0), c.depth,
                              c.echo, c.runs, c.operations);
    EXPECT_EQ(value, c.checksum) << c.name << ": 0x" << std::hex << value;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, NodeOutputChecksum,
    ::testing::Values(ChainCase{"source", 1, false, 300, 40, 0x44f2f004a0c9682bu},
                      ChainCase{"resampler", 2, false, 300, 40, 0x6c3316c800242f7au},
                      ChainCase{"stereo delay", 3, false, 300, 40, 0xc6c189367d9cd4fbu},
                      ChainCase{"echo", 3, true, 60, 30, 0xb5368625aabbfac2u}),
    [](const ::testing::TestParamInfo<ChainCase> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

} // namespace
