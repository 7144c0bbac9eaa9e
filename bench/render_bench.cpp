// RenderFrames throughput on busy modules of 4 to 64 channels, with and without an echo on
// every track, and on a module whose channels are mostly silent.
#include "bench/bench_counters.h"
#include "bench/bench_modules.h"
#include "nodes/voice_mix.h"
#include "player/player.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace dbmbench {
namespace {

constexpr uint32_t kRate = 44100;
// One second per call: the largest request the stream makes.
constexpr uint32_t kBlockFrames = 44100;

struct RenderRig {
    ModulePtr module;
    Player *player = nullptr;
    std::vector<int16_t> output = std::vector<int16_t>(size_t(kBlockFrames) * 2);

    RenderRig(uint16_t tracks, bool echo, uint16_t busyTracks)
        : module(LoadFromBytes(dbmtest::BuildModule(BusyModule(tracks, echo, busyTracks)))) {
        player = CreatePlayer(module.get(), kRate, kBlockFrames);
        if (player == nullptr) std::abort();
        SetAmplification(player, 16);
        SetPlayMode(player,
                    PlaySong); // play the song over and over: the channels never fall silent
        Render();              // every note has started
    }
    ~RenderRig() { DestroyPlayer(player); }
    RenderRig(const RenderRig &) = delete;
    RenderRig &operator=(const RenderRig &) = delete;

    void Render() {
        uint32_t done = 0;
        while (done < kBlockFrames) {
            done += RenderFrames(player, kBlockFrames - done, output.data() + size_t(done) * 2);
        }
    }
    int32_t ActiveChannels() const {
        int32_t active = 0;
        for (int32_t i = 0; i < module->trackCount; ++i)
            active += player->channels[i].active != 0 ? 1 : 0;
        return active;
    }
};

// vectorPath -1: the player's own choice (the processor's best).
void RunRender(benchmark::State &state, uint16_t tracks, bool echo, uint16_t busyTracks,
               int32_t vectorPath = -1) {
    RenderRig rig(tracks, echo, busyTracks);
    if (vectorPath >= 0) {
        if (vectorPath > BestVectorPath()) {
            state.SkipWithError("this processor lacks the vector path");
            return;
        }
        SetVectorPath(rig.player, vectorPath);
    }
    int64_t frames = 0;
    int64_t channelFrames = 0;
    for (auto _ : state) {
        rig.Render();
        benchmark::DoNotOptimize(rig.output.data());
        frames += kBlockFrames;
        channelFrames += int64_t(kBlockFrames) * rig.ActiveChannels();
    }
    SetRenderCounters(state, frames, channelFrames, kRate);
}

// Arguments: channels, echo on every track (0 or 1).
void BM_RenderFrames(benchmark::State &state) {
    RunRender(state, uint16_t(state.range(0)), state.range(1) != 0, 0);
}
BENCHMARK(BM_RenderFrames)
    ->ArgNames({"channels", "echo"})
    ->ArgsProduct({{4, 8, 16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Arguments: channels, the vector path of the render loop (0 the SSE2 or NEON baseline, 1
// byte shuffles with SSSE3, 2 the 256-bit AVX2 loops), no echo.
void BM_RenderPath(benchmark::State &state) {
    RunRender(state, uint16_t(state.range(0)), false, 0, int32_t(state.range(1)));
}
BENCHMARK(BM_RenderPath)
    ->ArgNames({"channels", "path"})
    ->ArgsProduct({{16, 64}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Arguments: channels, of which only the first `busy` play; the others stay silent.
void BM_RenderSilent(benchmark::State &state) {
    RunRender(state, uint16_t(state.range(0)), false, uint16_t(state.range(1)));
}
BENCHMARK(BM_RenderSilent)
    ->ArgNames({"channels", "busy"})
    ->Args({64, 4})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace dbmbench
