// Player snapshots on busy modules of 4 to 64 channels, with and without an echo on every
// track: the time of a save and of a restore, and the bytes a snapshot holds against the echo
// lines it would hold unpacked, over a snapshot every second of a minute of the song.
#include "bench/bench_modules.h"
#include "nodes/echo.h"
#include "player/player.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace dbmbench {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockFrames = 4096;

struct SnapshotRig {
    ModulePtr module;
    Player *player = nullptr;
    std::vector<int16_t> output = std::vector<int16_t>(size_t(kBlockFrames) * 2);

    SnapshotRig(uint16_t tracks, bool echo)
        : module(LoadFromBytes(dbmtest::BuildModule(BusyModule(tracks, echo)))) {
        player = CreatePlayer(module.get(), kRate, kBlockFrames);
        if (player == nullptr) std::abort();
        SetAmplification(player, 16);
        SetPlayMode(player, PlaySong);
    }
    ~SnapshotRig() { DestroyPlayer(player); }
    SnapshotRig(const SnapshotRig &) = delete;
    SnapshotRig &operator=(const SnapshotRig &) = delete;

    void Render(uint32_t frames) {
        for (uint32_t done = 0; done < frames;) {
            const uint32_t ask = frames - done < kBlockFrames ? frames - done : kBlockFrames;
            done += RenderFrames(player, ask, output.data());
        }
    }
    // The bytes of the echo lines as the nodes hold them.
    int64_t EchoLineBytes() const {
        int64_t bytes = 0;
        for (int32_t i = 0; i < module->trackCount; ++i) {
            const NodeList &chain = player->channels[i].effectChain;
            for (const AudioNode *node = chain.head; node->succ != nullptr; node = node->succ) {
                if (node->kind == NodeEcho)
                    bytes += int64_t(reinterpret_cast<const Echo *>(node)->lineLength) * 4;
            }
        }
        return bytes;
    }
};

// Snapshot bytes and unpacked echo line bytes, averaged over a snapshot every second of the
// first minute.
void SetSizeCounters(benchmark::State &state, uint16_t tracks, bool echo) {
    SnapshotRig rig(tracks, echo);
    double bytes = 0;
    double lines = 0;
    size_t largest = 0;
    constexpr int kSeconds = 60;
    for (int second = 0; second < kSeconds; ++second) {
        rig.Render(kRate);
        PlayerSnapshot *snapshot = SavePlayerState(rig.player);
        if (snapshot == nullptr) std::abort();
        const size_t size = PlayerSnapshotBytes(snapshot);
        bytes += double(size);
        largest = size > largest ? size : largest;
        lines += double(rig.EchoLineBytes());
        FreePlayerSnapshot(snapshot);
    }
    state.counters["snapshot_kb"] = bytes / kSeconds / 1024;
    state.counters["largest_kb"] = double(largest) / 1024;
    state.counters["echo_lines_kb"] = lines / kSeconds / 1024;
}

// Arguments: channels, echo on every track (0 or 1).
void BM_SavePlayerState(benchmark::State &state) {
    const auto tracks = uint16_t(state.range(0));
    const bool echo = state.range(1) != 0;
    SnapshotRig rig(tracks, echo);
    rig.Render(10 * kRate);
    for (auto _ : state) {
        PlayerSnapshot *snapshot = SavePlayerState(rig.player);
        benchmark::DoNotOptimize(snapshot);
        FreePlayerSnapshot(snapshot);
    }
    SetSizeCounters(state, tracks, echo);
}
BENCHMARK(BM_SavePlayerState)
    ->ArgNames({"channels", "echo"})
    ->ArgsProduct({{4, 16, 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A restore into a player that has played on from the saved point: the nodes are there.
void BM_RestorePlayerState(benchmark::State &state) {
    SnapshotRig rig(uint16_t(state.range(0)), state.range(1) != 0);
    rig.Render(10 * kRate);
    PlayerSnapshot *snapshot = SavePlayerState(rig.player);
    if (snapshot == nullptr) std::abort();
    rig.Render(kRate);
    for (auto _ : state) {
        if (RestorePlayerState(rig.player, snapshot) != 1) std::abort();
        benchmark::ClobberMemory();
    }
    state.counters["snapshot_kb"] = double(PlayerSnapshotBytes(snapshot)) / 1024;
    FreePlayerSnapshot(snapshot);
}
BENCHMARK(BM_RestorePlayerState)
    ->ArgNames({"channels", "echo"})
    ->ArgsProduct({{4, 16, 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace dbmbench
