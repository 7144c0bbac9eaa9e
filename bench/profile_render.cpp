// dbm_profile_render CHANNELS ECHO SECONDS: renders the benchmark's busy module for a fixed
// number of seconds and prints the channel-frames rendered, so that a profiler sees exactly the
// same work on every run, e.g.
//   valgrind --tool=callgrind build-bench/dbm_profile_render 16 1 2
// (instruction counts per function, repeatable on a noisy machine) or perf record.
#include "bench/bench_modules.h"
#include "player/player.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dbm_profile_render CHANNELS ECHO(0|1) SECONDS\n");
        return 2;
    }
    const int channels = std::atoi(argv[1]);
    const bool echo = std::atoi(argv[2]) != 0;
    const int seconds = std::atoi(argv[3]);
    if (channels < 2 || channels > 254 || channels % 2 != 0 || seconds < 1) {
        std::fprintf(stderr, "dbm_profile_render: CHANNELS must be even, 2..254; SECONDS >= 1\n");
        return 2;
    }
    dbmbench::ModulePtr module = dbmbench::LoadFromBytes(
        dbmtest::BuildModule(dbmbench::BusyModule(uint16_t(channels), echo)));
    constexpr uint32_t kRate = 44100;
    Player *player = CreatePlayer(module.get(), kRate, kRate);
    if (player == nullptr) return 1;
    SetAmplification(player, 16);
    SetPlayMode(player, PlaySong);
    std::vector<int16_t> out(size_t(kRate) * 2);
    long long channelFrames = 0;
    uint32_t checksum = 0;
    for (int s = 0; s < seconds; ++s) {
        uint32_t done = 0;
        while (done < kRate)
            done += RenderFrames(player, kRate - done, out.data() + size_t(done) * 2);
        for (int i = 0; i < channels; ++i)
            channelFrames += player->channels[i].active != 0 ? kRate : 0;
        for (int16_t sample : out)
            checksum = checksum * 31u + uint16_t(sample);
    }
    DestroyPlayer(player);
    std::printf("%lld channel-frames, output checksum %08x\n", channelFrames, checksum);
    return 0;
}
