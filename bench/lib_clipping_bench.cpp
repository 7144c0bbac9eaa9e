// The default amplification (dbmod_default_amplification) against clipping: the share of the
// samples at full scale in the first song of the demo module and of generated modules of 4 to
// 64 tracks made as ordinary modules are (full-scale samples at volume 64, notes on every
// track), rendered whole at 16 dB, at the default and at the levels above it. One pass each:
// the counters are the figures.
#include "bench/bench_modules.h"
#include "lib/dbmod.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dbmbench {
namespace {

constexpr uint32_t kRate = 44100;

// Four full-scale instruments (a saw, a square, a sine, a decaying noise drum) at volume 64;
// track t plays instrument t % 4 every 4, 8 or 16 rows, in two patterns played twice.
dbmtest::ModuleSpec OrdinaryModule(uint16_t tracks) {
    dbmtest::ModuleSpec desc;
    desc.name = "ordinary";
    desc.trackCount = tracks;
    dbmtest::SampleSpec saw, square, sine, drum;
    for (int i = 0; i < 2000; ++i) {
        saw.frames.push_back((i % 100) * 65534 / 99 - 32767);
        square.frames.push_back(i % 80 < 40 ? 32000 : -32000);
    }
    for (int i = 0; i < 2200; ++i) {
        const int x = (i % 220) * 2 - 220; // a parabola for each half period
        const int a = x < 0 ? -x : x;
        sine.frames.push_back((x < 0 ? -1 : 1) * (a * (220 - a) * 4 / 220) * 32767 / 220);
    }
    uint32_t random = 1;
    for (int i = 0; i < 8000; ++i) {
        random = random * 1664525u + 1013904223u;
        drum.frames.push_back((int((random >> 16) & 0xFFFF) - 32768) * (8000 - i) / 8000);
    }
    desc.samples = {saw, square, sine, drum};
    for (uint16_t i = 0; i < 4; ++i) {
        dbmtest::InstrumentSpec instrument;
        instrument.name = "full scale";
        instrument.sampleNumber = uint16_t(i + 1);
        if (i < 3) { // the three tones loop whole
            instrument.loopLength = uint32_t(desc.samples[i].frames.size());
            instrument.flags = 1;
        }
        instrument.panning = int16_t((i - 2) * 40);
        desc.instruments.push_back(instrument);
    }
    for (int p = 0; p < 2; ++p) {
        dbmtest::PatternSpec pattern;
        for (int r = 0; r < 64; ++r) {
            for (int t = 0; t < tracks; ++t) {
                const int every = t % 4 == 3 ? 4 : 8 * (1 + t % 2);
                if ((r + t) % every != 0) continue;
                pattern.cells.push_back(
                    dbmtest::NoteAt(uint16_t(r), uint8_t(t), uint8_t(2 + (t / 4) % 3),
                                    uint8_t((r / 8 * 5 + t * 7 + p * 3) % 12), uint8_t(1 + t % 4)));
            }
        }
        desc.patterns.push_back(pattern);
    }
    desc.songs = {dbmtest::SongSpec{"ordinary", {0, 1, 0, 1}, {}}};
    return desc;
}

std::vector<uint8_t> DemoBytes() {
    std::vector<uint8_t> bytes;
    std::FILE *file = std::fopen(DEMO_MODULE_PATH, "rb");
    if (file == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(file);
    return bytes;
}

// Percent of the samples of the whole render at decibels that sit at full scale.
double ClippedPercent(const dbmod_module *module, int decibels) {
    dbmod_player *player = dbmod_player_create(module, kRate, nullptr);
    if (player == nullptr) std::abort();
    dbmod_set_amplification(player, decibels);
    std::vector<int16_t> buffer(2 * 4096);
    int64_t samples = 0;
    int64_t clipped = 0;
    size_t got;
    while ((got = dbmod_render_s16(player, buffer.data(), 4096)) > 0) {
        for (size_t i = 0; i < got * 2; ++i)
            clipped += buffer[i] == 32767 || buffer[i] == -32768 ? 1 : 0;
        samples += int64_t(got) * 2;
    }
    dbmod_player_free(player);
    return samples > 0 ? 100.0 * double(clipped) / double(samples) : 0.0;
}

void Clipping(benchmark::State &state, uint16_t tracks) {
    const std::vector<uint8_t> bytes =
        tracks == 0 ? DemoBytes() : dbmtest::BuildModule(OrdinaryModule(tracks));
    dbmod_module *module = dbmod_load_memory(bytes.data(), bytes.size(), nullptr);
    if (module == nullptr) {
        state.SkipWithError("the module does not load");
        return;
    }
    const int level = dbmod_default_amplification(dbmod_track_count(module));
    for (auto _ : state) {
        state.counters["default_dB"] = level;
        state.counters["pct_16dB"] = ClippedPercent(module, 16);
        state.counters["pct_default"] = ClippedPercent(module, level);
        state.counters["pct_default+3dB"] = ClippedPercent(module, level + 3);
        state.counters["pct_default+6dB"] = ClippedPercent(module, level + 6);
    }
    dbmod_module_free(module);
}

BENCHMARK_CAPTURE(Clipping, demo, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clipping, 4_tracks, 4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clipping, 8_tracks, 8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clipping, 16_tracks, 16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clipping, 32_tracks, 32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clipping, 64_tracks, 64)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace dbmbench
