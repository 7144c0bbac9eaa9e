// The node chain alone: SampleSource -> Resampler -> StereoDelay pulled through a VoiceTap,
// with and without an Echo after the tap, one tick of 882 frames per pull.
#include "bench/bench_counters.h"
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace dbmbench {
namespace {

// Measures one voice pulled through two linked node lists. The rig fills the voice chain, then
// starts the effect chain with a tap that points at it, and each iteration asks the last effect
// node for one tick of stereo frames.
constexpr uint32_t kRate = 44100;
constexpr int32_t kTickFrames = 882;
constexpr int32_t kSampleFrames = 4000;

struct ChainRig {
    std::vector<int16_t> data;
    int16_t delayTable[DelayTableEntries];
    NodeList voiceChain;
    NodeList effectChain;
    std::vector<int16_t> output = std::vector<int16_t>(size_t(kTickFrames) * 2);

    ChainRig(int32_t step, bool echo) {
        for (int32_t i = 0; i < kSampleFrames; ++i)
            data.push_back(int16_t((i % 100) * 400 - 20000));
        BuildDelayTable(delayTable, kRate);
        NodeListInit(&voiceChain);
        NodeListInit(&effectChain);
        // The sample vector is full by now; a later push_back could move the data this pointer
        // refers to.
        NodeListAddTail(&voiceChain,
                        NewSampleSource(data.data(), 0, kSampleFrames, kSampleFrames, 1));
        NodeListAddTail(&voiceChain, NewResampler());
        NodeListAddTail(&voiceChain, NewStereoDelay(delayTable));
        NodeListAddTail(&effectChain, NewVoiceTap(&voiceChain));
        if (echo) NodeListAddTail(&effectChain, NewEcho(kRate, EchoShared));
        TagItem tags[] = {{PitchStep, step}, {Panning, 100}, {TagEnd, 0}};
        NodeListSet(&voiceChain, tags);
    }
    // The tap's chain goes before the voice chain it points at, and both go before the members
    // holding the sample data and delay table.
    ~ChainRig() {
        NodeListDisposeAll(&effectChain);
        NodeListDisposeAll(&voiceChain);
    }
    ChainRig(const ChainRig &) = delete;
    ChainRig &operator=(const ChainRig &) = delete;
};

// Arguments: the pitch step in 1/4096 (16.16 >> 4 keeps the names short), echo (0 or 1).
void BM_NodeChain(benchmark::State &state) {
    // 4096 << 4 is 65536, a step of 1.0 in 16.16; 1024 gives 0.25 and 16384 gives 4.0.
    ChainRig rig(int32_t(state.range(0) << 4), state.range(1) != 0);
    // The echo if there is one, otherwise the tap.
    AudioNode *last = rig.effectChain.tailPred;
    int64_t frames = 0;
    for (auto _ : state) {
        last->Process(last, rig.output.data(), kTickFrames);
        benchmark::DoNotOptimize(rig.output.data());
        frames += kTickFrames;
    }
    SetRenderCounters(state, frames, frames, kRate);
}
BENCHMARK(BM_NodeChain)
    ->ArgNames({"step4096", "echo"})
    ->ArgsProduct({{1024, 4096, 6963, 16384}, {0, 1}});

} // namespace
} // namespace dbmbench
