// Node outputs pinned by checksum: long seeded runs of every node kind over many sample shapes,
// loop types, directions, pitch steps, pannings, echo settings and pull sizes. The render path is
// tuned for speed; these runs prove that every output sample, alive flag and read position stays
// exactly what it was. Each Process also gets guard samples after its frames, which must survive.
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include "tests/nodes/random_voice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace nodetest;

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
