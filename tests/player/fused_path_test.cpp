// The render loop's fused voice path against the node chains: the golden modules and seeded
// random modules rendered twice, once as the player chooses and once with forceChained set,
// must give the same output and leave every channel's nodes in the same states after every
// request.
#include "host/standin/host_standin.h"
#include "nodes/voice_mix.h"
#include "player/player.h"
#include "plugin/module_file_load.h"
#include "tests/nodes/random_voice.h"
#include "tests/support/golden_modules.h"
#include "tests/support/node_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using dbmtest::ModuleSpec;
using nodetest::Random;

// A module of random tracks, samples, loops, notes and effect commands, echoes on some tracks.
ModuleSpec RandomModule(Random &random) {
    ModuleSpec desc;
    desc.trackCount = uint16_t(2 * random.Between(1, 6)); // the format wants an even count
    const int instruments = random.Between(1, 4);
    for (int i = 0; i < instruments; i++) {
        dbmtest::SampleSpec sample;
        const int frames = random.OneIn(4) ? random.Between(1, 40) : random.Between(100, 6000);
        const int period = random.Between(2, 300);
        const int amplitude = random.Between(100, 32767);
        // A rising sawtooth that starts each period at -amplitude and stays below +amplitude, so
        // the values fit 16 bits. With period 4 and amplitude 100 the frames are -100, -50, 0, 50,
        // then -100 again.
        for (int f = 0; f < frames; f++)
            sample.frames.push_back((f % period) * 2 * amplitude / period - amplitude);
        desc.samples.push_back(sample);
        dbmtest::InstrumentSpec instrument;
        // Sample numbers count from 1, so each instrument plays the sample pushed in the same
        // pass.
        instrument.sampleNumber = uint16_t(i + 1);
        instrument.volume = uint16_t(random.Between(0, 64));
        instrument.c3Frequency = uint32_t(random.Between(2000, 90000));
        instrument.panning = int16_t(random.Between(-128, 128));
        instrument.flags = uint16_t(random.Below(3));
        // The start lies inside the sample and the length is drawn from what is left, so the loop
        // is never empty and never passes the last frame. With 10 frames and a start of 7, the
        // length can be at most 3.
        instrument.loopStart = uint32_t(random.Below(frames));
        instrument.loopLength = uint32_t(random.Between(1, frames - int(instrument.loopStart)));
        desc.instruments.push_back(instrument);
    }
    const int patterns = random.Between(1, 3);
    dbmtest::SongSpec song;
    for (int p = 0; p < patterns; p++) {
        dbmtest::PatternSpec pattern;
        pattern.rowCount = uint16_t(random.Between(8, 32));
        for (uint16_t row = 0; row < pattern.rowCount; row++) {
            for (uint16_t track = 0; track < desc.trackCount; track++) {
                if (!random.OneIn(3)) continue;
                // Note and first effect are drawn separately, and the second effect by its own
                // draw below, so a cell can carry an effect without a note or the other way round.
                const bool note = random.OneIn(2);
                const bool effect = random.OneIn(2);
                pattern.cells.push_back(dbmtest::NoteAt(
                    row, uint8_t(track), note ? uint8_t(random.Between(1, 7)) : 0,
                    uint8_t(random.OneIn(12) ? 15 : random.Below(12)),
                    note ? uint8_t(random.Between(0, instruments)) : 0,
                    effect ? uint8_t(random.Below(36)) : 0, uint8_t(random.Below(256)),
                    random.OneIn(4) ? uint8_t(random.Below(36)) : 0, uint8_t(random.Below(256))));
            }
        }
        desc.patterns.push_back(pattern);
        // The order list plays the patterns once each, in the sequence they were made.
        song.orders.push_back(uint16_t(p));
    }
    desc.songs = {song};
    // The mask takes one entry per track, 0 or 1, so a module with this chunk can mix echoed and
    // plain tracks.
    if (random.OneIn(2)) {
        dbmtest::DspeSpec dspe;
        for (int t = 0; t < desc.trackCount; t++)
            dspe.mask.push_back(uint8_t(random.Below(2)));
        dspe.delay = uint16_t(random.Below(256));
        dspe.feedback = uint16_t(random.Below(256));
        dspe.mix = uint16_t(random.Below(256));
        dspe.cross = uint16_t(random.Below(256));
        desc.dspe = dspe;
    }
    return desc;
}

// One deleter serves both handle types, since overload resolution picks the call from the pointer
// type. A player keeps a pointer to its module, so declare the module's handle before the
// player's: locals are destroyed in reverse order and the player then goes first.
struct Release {
    void operator()(Module *module) const { FreeModule(module); }
    void operator()(Player *player) const { DestroyPlayer(player); }
};

using ModulePtr = std::unique_ptr<Module, Release>;

// The module loaded through the in-memory host stand-in, or null when the loader refuses it.
ModulePtr Load(const ModuleSpec &desc) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("module.dbm", dbmtest::BuildModule(desc));
    standin::ScopedHost scope(host);
    // The error code is dropped here; callers see a refusal only as a null pointer.
    int32_t error = 0;
    return ModulePtr(LoadModule("module.dbm", &error, nullptr));
}

// Every channel's active flag and the states of its two lists.
std::vector<int64_t> ChannelStates(const Player &player) {
    std::vector<int64_t> state;
    for (int32_t i = 0; i < player.module->trackCount; i++) {
        const Channel &channel = player.channels[i];
        state.push_back(channel.active);
        for (const NodeList *list : {&channel.voiceChain, &channel.effectChain}) {
            const std::vector<int64_t> one = dbmtest::ListState(list);
            // The length goes in front of each list's values so that different splits can't look
            // alike. Lists {1, 2} and {3} give 2, 1, 2, 1, 3, while {1} and {2, 3} give 1, 1, 2,
            // 2, 3.
            state.push_back(int64_t(one.size()));
            state.insert(state.end(), one.begin(), one.end());
        }
    }
    return state;
}

// Renders the module both ways, in the same requests of seeded sizes, with a channel muted now
// and then, and compares after every request; returns the number of frames compared.
uint64_t CompareBothWays(const ModuleSpec &desc, uint32_t song, uint32_t frames, uint64_t seed,
                         int32_t vectorPath) {
    const ModulePtr module = Load(desc);
    // Failing to load or to create a player gives 0 compared frames and no test failure of its
    // own, so callers have to check the returned count.
    if (module == nullptr) return 0;
    std::unique_ptr<Player, Release> fused(CreatePlayer(module.get(), 44100, 8192));
    std::unique_ptr<Player, Release> chained(CreatePlayer(module.get(), 44100, 8192));
    if (fused == nullptr || chained == nullptr) return 0;
    // Only the first player has its vector path overridden; the chained one keeps what
    // CreatePlayer gave it and serves as the fixed reference for each path tested.
    chained->forceChained = 1;
    fused->vectorPath = vectorPath;
    for (Player *player : {fused.get(), chained.get()}) {
        SetAmplification(player, 16);
        if (song != 0) SetPosition(player, song, 0, 0);
    }
    Random random(seed);
    // Two samples per frame for the largest request. The buffers are compared whole, and both
    // carry the same leftovers from earlier requests, so a write past the requested frames in just
    // one of them also shows up as a difference.
    std::vector<int16_t> fusedOut(8192 * 2), chainedOut(8192 * 2);
    uint64_t compared = 0;
    for (uint32_t request = 0; compared < frames; request++) {
        // The short requests cut a tick into many pieces (a tick is 882 frames at tempo 125),
        // while the long ones span several ticks in one call.
        const uint32_t ask =
            random.OneIn(3) ? uint32_t(random.Between(1, 100)) : uint32_t(random.Between(1, 8192));
        // Both players get the same change before the same request; muting just one would make the
        // outputs differ for a reason other than the path.
        if (random.OneIn(6)) {
            const int32_t track = random.Below(module->trackCount);
            const int32_t muted = random.Below(2);
            MuteChannel(fused.get(), track, muted);
            MuteChannel(chained.get(), track, muted);
        }
        const uint32_t fusedGot = RenderFrames(fused.get(), ask, fusedOut.data());
        const uint32_t chainedGot = RenderFrames(chained.get(), ask, chainedOut.data());
        EXPECT_EQ(fusedGot, chainedGot) << "request " << request;
        EXPECT_EQ(fusedOut, chainedOut) << "request " << request;
        EXPECT_EQ(ChannelStates(*fused), ChannelStates(*chained)) << "request " << request;
        // The fatal ASSERT macros need a void function, so the checks above are EXPECTs and this
        // stops the loop at the first request that differs. Later requests would only repeat the
        // same divergence.
        if (::testing::Test::HasFailure()) return compared;
        compared += chainedGot;
    }
    return compared;
}

TEST(FusedPath, GoldenModulesRenderAndEndTheSameBothWays) {
    uint64_t seed = 1;
    for (const dbmtest::GoldenCase &golden : dbmtest::GoldenCases()) {
        for (int32_t path = VectorPathBaseline; path <= BestVectorPath(); path++) {
            // Requiring the full frame count also catches a golden module that did not load, which
            // would return 0. The growing seed gives each run its own request sizes and mutes.
            EXPECT_GE(CompareBothWays(golden.desc, golden.song, golden.frames, seed++, path),
                      golden.frames)
                << golden.name << ", vector path " << path;
            if (HasFailure()) return;
        }
    }
}

TEST(FusedPath, SeededRandomModulesRenderAndEndTheSameBothWays) {
    uint64_t loaded = 0;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        Random random(seed * 104729);
        const ModuleSpec desc = RandomModule(random);
        // The remainder rotates through the vector paths from 0 to the best one. If the best were
        // 2, seeds 1, 2, 3 and 4 would use paths 1, 2, 0 and 1.
        const uint64_t compared = CompareBothWays(desc, 0, 44100 * 3, seed,
                                                  int32_t(seed % uint64_t(BestVectorPath() + 1)));
        if (HasFailure()) {
            // This prints the value that seeds the module's generator; divide it by 104729 to get
            // the seed behind the requests and the vector path.
            ADD_FAILURE() << "seed " << seed * 104729;
            return;
        }
        loaded += compared > 0 ? 1 : 0;
    }
    // Without this count, random modules refused by the loader would be skipped and the test would
    // pass having compared nothing.
    EXPECT_EQ(loaded, 40u);
}

TEST(FusedPath, ThePlayerStartsWithTheFusedPathOnTheBestVectorPath) {
    const ModulePtr module = Load(dbmtest::GoldenEchoModule());
    ASSERT_NE(module, nullptr);
    std::unique_ptr<Player, Release> player(CreatePlayer(module.get(), 44100, 4096));
    ASSERT_NE(player, nullptr);
    // CompareBothWays leaves this flag alone on its first player and overwrites the vector path,
    // so both defaults are checked here.
    EXPECT_EQ(player->forceChained, 0);
    EXPECT_EQ(player->vectorPath, BestVectorPath());
}

// The fused path renders straight into the mix, so with no echo and no muted channel the
// channel buffer is never written; forcing the chains pulls every channel through it. This
// shows that the comparisons above do compare two different ways.
TEST(FusedPath, OnlyTheChainsWriteTheChannelBufferOfAModuleWithoutEcho) {
    const ModulePtr module = Load(dbmtest::GoldenEnvelopesModule());
    ASSERT_NE(module, nullptr);
    for (const int32_t forceChained : {0, 1}) {
        std::unique_ptr<Player, Release> player(CreatePlayer(module.get(), 44100, 4096));
        ASSERT_NE(player, nullptr);
        player->forceChained = forceChained;
        // A nonzero marker, so that even silence written to the buffer counts as a write.
        constexpr int16_t Untouched = 0x5A5A;
        std::fill(player->channelBuffer, player->channelBuffer + 4096 * 2, Untouched);
        std::vector<int16_t> out(4096 * 2);
        // Twenty full requests make 81920 frames, a little under two seconds at 44100. The output
        // itself is ignored; only the channel buffer matters.
        for (int request = 0; request < 20; request++)
            RenderFrames(player.get(), 4096, out.data());
        const bool untouched = std::all_of(player->channelBuffer, player->channelBuffer + 4096 * 2,
                                           [](int16_t sample) { return sample == Untouched; });
        // Expected true for 0 and false for 1; a single changed sample is enough to make it false.
        EXPECT_EQ(untouched, forceChained == 0) << "forceChained " << forceChained;
    }
}

} // namespace
