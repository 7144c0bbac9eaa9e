// Seeking in libdbmod: the time of a seek to a random frame of a scanned 10-minute song of 4,
// 16 and 64 busy tracks, with and without an echo on every track, and the memory the player
// keeps for seeking (its budget is 32 MB); the scan of such a song as a benchmark of its own.
#include "bench/bench_modules.h"
#include "lib/dbmod.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace dbmbench {
namespace {

constexpr uint32_t kRate = 44100;

// BusyModule with its two patterns played 39 times: 78 orders of 7.68 s, nearly 10 minutes.
dbmtest::Bytes TenMinuteSong(uint16_t tracks, bool echo) {
    dbmtest::ModuleSpec desc = BusyModule(tracks, echo);
    desc.songs[0].orders.clear();
    for (int i = 0; i < 39; ++i) {
        desc.songs[0].orders.push_back(0);
        desc.songs[0].orders.push_back(1);
    }
    return dbmtest::BuildModule(desc);
}

struct SeekRig {
    dbmod_module *module = nullptr;
    dbmod_player *player = nullptr;
    int64_t frames = 0;

    SeekRig(uint16_t tracks, bool echo) {
        const dbmtest::Bytes bytes = TenMinuteSong(tracks, echo);
        module = dbmod_load_memory(bytes.data(), bytes.size(), nullptr);
        player = module != nullptr ? dbmod_player_create(module, kRate, nullptr) : nullptr;
        if (player == nullptr) std::abort();
    }
    ~SeekRig() {
        dbmod_player_free(player);
        dbmod_module_free(module);
    }
    SeekRig(const SeekRig &) = delete;
    SeekRig &operator=(const SeekRig &) = delete;
};

void SeekRandom(benchmark::State &state, uint16_t tracks, bool echo) {
    SeekRig rig(tracks, echo);
    rig.frames = dbmod_scan(rig.player);
    if (rig.frames <= 0) {
        state.SkipWithError("the scan failed");
        return;
    }
    uint32_t random = 12345;
    int16_t frame[2];
    double longest = 0.0;
    for (auto _ : state) {
        random = random * 1664525u + 1013904223u;
        const int64_t target = int64_t(uint64_t(random >> 8) * uint64_t(rig.frames) >> 24);
        const auto start = std::chrono::steady_clock::now();
        if (dbmod_seek_frame(rig.player, target) != DBMOD_OK) std::abort();
        benchmark::DoNotOptimize(dbmod_render_s16(rig.player, frame, 1));
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (took.count() > longest) longest = took.count();
    }
    state.counters["longest_ms"] = longest;
    state.counters["kept_MB"] = double(dbmod_seek_bytes(rig.player)) / (1024.0 * 1024.0);
    state.counters["song_s"] = double(rig.frames) / kRate;
}

void Scan(benchmark::State &state, uint16_t tracks, bool echo) {
    for (auto _ : state) {
        state.PauseTiming();
        SeekRig rig(tracks, echo);
        state.ResumeTiming();
        rig.frames = dbmod_scan(rig.player);
        benchmark::DoNotOptimize(rig.frames);
        state.PauseTiming();
        state.counters["kept_MB"] = double(dbmod_seek_bytes(rig.player)) / (1024.0 * 1024.0);
        state.counters["x_realtime"] = double(rig.frames) / kRate;
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(SeekRandom, 4_tracks, 4, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekRandom, 4_tracks_echo, 4, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekRandom, 16_tracks, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekRandom, 16_tracks_echo, 16, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekRandom, 64_tracks, 64, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekRandom, 64_tracks_echo, 64, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, 16_tracks, 16, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Scan, 16_tracks_echo, 16, true)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace dbmbench
