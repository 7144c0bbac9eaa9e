// Allocation failure at every allocation of CreatePlayer, of an instrument change, of an echo
// switch and of a snapshot's save and restore: no crash, no leak, and the behaviour the player
// promises.
//
// This program replaces the C library's calloc (the only allocator of the player and the
// nodes) with one that can be told to fail its k-th call from now on. The replacement
// allocates with malloc, so free and the sanitizers' bookkeeping stay those of the C library.
#include "player_fixture.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define DBM_PLAYER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBM_PLAYER_TEST_ASAN 1
#endif
#endif

#ifdef DBM_PLAYER_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Called through volatile pointers so that the compiler cannot fold malloc and memset back
// into a call of calloc, which would recurse.
void *(*volatile gMalloc)(size_t) = malloc;
void *(*volatile gMemset)(void *, int, size_t) = memset;

bool gCounting = false; // calls are counted (and one may fail) only while armed
int gCalls = 0;
int gFailAt = 0; // the call number that fails, 0 none

// Counts calloc calls from now on and makes call failAt (from 1) fail; 0 fails none.
void Arm(int failAt) {
    gCounting = true;
    gCalls = 0;
    gFailAt = failAt;
}

// Stops counting; returns the calls made since Arm.
int Disarm() {
    gCounting = false;
    return gCalls;
}

// Bytes currently allocated from the heap, for leak checks around one operation. Only the
// sanitizer counts them exactly (the C library's own figures include its caches), so the
// plain build checks behaviour and the sanitized build checks leaks as well.
size_t LiveBytes() {
#ifdef DBM_PLAYER_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

} // namespace

extern "C" void *calloc(size_t count, size_t size) {
    if (gCounting) {
        ++gCalls;
        if (gCalls == gFailAt) return nullptr;
    }
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const size_t bytes = count * size;
    void *block = gMalloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) gMemset(block, 0, bytes);
    return block;
}

namespace playertest {
namespace {

// 4 tracks, echoes on tracks 0 and 2, a note on every track in row 0.
ModuleSpec EchoTracks() {
    ModuleSpec desc = BasicModule({Pattern(16)}, 4);
    desc.dspe = dbmtest::DspeSpec{{0, 1, 0, 1}, {}, 64, 128, 128, 255};
    for (uint8_t t = 0; t < 4; ++t) {
        desc.patterns[0].cells.push_back(NoteAt(0, t, 4, 0, 1));
    }
    return desc;
}

int EchoCount(Player *player) {
    int echoes = 0;
    for (int i = 0; i < player->module->trackCount; ++i) {
        echoes += EchoKindOf(player->channels[i]) != 0 ? 1 : 0;
    }
    return echoes;
}

TEST(AllocationFailure, EveryAllocationOfCreatePlayer) {
    ModulePtr module = Load(EchoTracks());
    ASSERT_NE(module, nullptr);
    Arm(0);
    Player *whole = CreatePlayer(module.get(), 44100, 4096);
    const int calls = Disarm();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(EchoCount(whole), 2);
    DestroyPlayer(whole);
    // The record, two buffers, the channel array, four taps, and two echoes of two blocks.
    EXPECT_EQ(calls, 4 + 4 + 2 * 2);

    int refused = 0, withoutOneEcho = 0;
    for (int k = 1; k <= calls; ++k) {
        const size_t before = LiveBytes();
        Arm(k);
        Player *player = CreatePlayer(module.get(), 44100, 4096);
        Disarm();
        if (player == nullptr) {
            ++refused;
        } else {
            // Only an echo may be missing; the player plays all the same.
            EXPECT_EQ(EchoCount(player), 1) << "allocation " << k;
            ++withoutOneEcho;
            std::vector<int16_t> out(2 * 2000);
            EXPECT_EQ(RenderFrames(player, 2000, out.data()), 2000u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(player->channels[i].effectChain.head->kind, NodeVoiceTap);
                EXPECT_EQ(player->channels[i].active, 1);
            }
            DestroyPlayer(player);
        }
        EXPECT_EQ(LiveBytes(), before) << "allocation " << k;
    }
    EXPECT_EQ(refused, 8);
    EXPECT_EQ(withoutOneEcho, 4);
}

TEST(AllocationFailure, EveryAllocationOfAnInstrumentChange) {
    Harness h(EchoTracks());
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(1);
    Arm(0);
    ASSERT_EQ(TriggerInstrument(h.player.get(), &c, 1), 1);
    const int calls = Disarm();
    EXPECT_EQ(calls, 4); // the source, the resampler and its buffer, the delay
    for (int k = 1; k <= calls; ++k) {
        NodeListDisposeAll(&c.voiceChain);
        const size_t before = LiveBytes();
        Arm(k);
        const int32_t result = TriggerInstrument(h.player.get(), &c, 1);
        Disarm();
        EXPECT_EQ(result, 0) << "allocation " << k;
        EXPECT_EQ(c.instrument, 0);
        EXPECT_TRUE(NodeListIsEmpty(&c.voiceChain));
        EXPECT_EQ(LiveBytes(), before) << "allocation " << k;
    }
    // Through the row: the channel stays silent and the rest of the player plays on.
    for (int k = 1; k <= calls; ++k) {
        ResetPlayer(h.player.get(), 1);
        Arm(0);
        RunTick(h.player.get(), 0); // counts the allocations of row 0
        const int rowCalls = Disarm();
        ResetPlayer(h.player.get(), 1);
        // Row 0 builds channel 0's chain first, then channel 1's: fail one of channel 1's.
        Arm(calls + k);
        RunTick(h.player.get(), 0);
        Disarm();
        EXPECT_EQ(rowCalls, 4 * calls);
        EXPECT_EQ(h.channel(1).instrument, 0) << "allocation " << k;
        EXPECT_EQ(h.channel(0).instrument, 1);
        EXPECT_EQ(h.channel(2).instrument, 1);
        std::vector<int16_t> out(2 * 1000);
        RenderFrames(h.player.get(), 1000, out.data());
        EXPECT_EQ(h.channel(1).active, 0);
        EXPECT_EQ(h.channel(0).active, 1);
    }
}

TEST(AllocationFailure, EveryAllocationOfAnEchoSwitch) {
    Harness h(EchoTracks());
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(1);
    for (uint8_t parameter : {0x00, 0x20, 0x10}) {
        Arm(0);
        ApplyEffect(h.player.get(), &c, 31, parameter);
        const int calls = Disarm();
        EXPECT_EQ(calls, parameter == 0x10 ? 4 : 2) << std::hex << int(parameter);
        for (int k = 1; k <= calls; ++k) {
            ApplyEffect(h.player.get(), &c, 31, 0x01);
            ApplyEffect(h.player.get(), &c, 31, 0x21);
            DisableEcho(&h.channel(3), EchoShared);
            const size_t before = LiveBytes();
            Arm(k);
            ApplyEffect(h.player.get(), &c, 31, parameter);
            Disarm();
            const int echoes = EchoKindOf(c) != 0 ? 1 : 0;
            const int echoes3 = EchoKindOf(h.channel(3)) != 0 ? 1 : 0;
            // The switch that failed left its channel without echo.
            EXPECT_EQ(echoes + echoes3, parameter == 0x10 ? 1 : 0) << "allocation " << k;
            ApplyEffect(h.player.get(), &c, 31, 0x01);
            ApplyEffect(h.player.get(), &c, 31, 0x21);
            DisableEcho(&h.channel(3), EchoShared);
            EXPECT_EQ(LiveBytes(), before) << "allocation " << k;
        }
    }
    // The module's echoes on channels 0 and 2 were never touched; every tap is intact.
    EXPECT_EQ(EchoKindOf(h.channel(0)), EchoShared);
    EXPECT_EQ(EchoKindOf(h.channel(2)), EchoShared);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.channel(i).effectChain.head->kind, NodeVoiceTap);
}

TEST(AllocationFailure, ResetPlayerCannotFailAndLeaksNothing) {
    Harness h(EchoTracks());
    ASSERT_TRUE(h.ok());
    h.Render(5000);
    ApplyEffect(h.player.get(), &h.channel(1), 31, 0x20);
    const size_t before = LiveBytes();
    ResetPlayer(h.player.get(), 1);
    EXPECT_LE(LiveBytes(), before); // voice chains and the private echo are gone
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(NodeListIsEmpty(&h.channel(i).voiceChain));
    EXPECT_EQ(EchoKindOf(h.channel(1)), 0);
    Arm(0);
    ResetPlayer(h.player.get(), 1);
    const int calls = Disarm();
    EXPECT_EQ(calls, 2 * 2); // only the module's two echoes are made anew
    const size_t settled = LiveBytes();
    for (int k = 1; k <= calls; ++k) {
        Arm(k);
        ResetPlayer(h.player.get(), 1);
        Disarm();
        EXPECT_EQ(EchoCount(h.player.get()), 1) << "allocation " << k;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(NodeCount(h.channel(i).effectChain), EchoKindOf(h.channel(i)) ? 2 : 1);
            EXPECT_EQ(h.channel(i).effectChain.head->kind, NodeVoiceTap);
        }
        ResetPlayer(h.player.get(), 1);
        EXPECT_EQ(LiveBytes(), settled) << "allocation " << k;
    }
}

// A save makes one block; a failed one gives null. A restore makes the nodes the destination
// lacks before it changes anything: when one cannot be made, it gives 0 and the destination
// plays on as if nothing had happened.
TEST(AllocationFailure, EveryAllocationOfASnapshotSaveAndRestore) {
    Harness h(EchoTracks());
    ASSERT_TRUE(h.ok());
    h.Render(5000);
    ApplyEffect(h.player.get(), &h.channel(1), 31, 0x20); // a private echo: three in all
    h.Render(3000);
    Arm(0);
    PlayerSnapshot *snapshot = SavePlayerState(h.player.get());
    EXPECT_EQ(Disarm(), 1);
    ASSERT_NE(snapshot, nullptr);
    const std::vector<int16_t> reference = h.Render(6000);
    {
        const size_t before = LiveBytes();
        Arm(1);
        EXPECT_EQ(SavePlayerState(h.player.get()), nullptr);
        Disarm();
        EXPECT_EQ(LiveBytes(), before);
    }

    auto fresh = [&] { return PlayerPtr(CreatePlayer(h.module.get(), 44100, 44100)); };
    PlayerPtr probe = fresh();
    ASSERT_NE(probe, nullptr);
    Arm(0);
    EXPECT_EQ(RestorePlayerState(probe.get(), snapshot), 1);
    const int calls = Disarm();
    // Four voice chains (the source, the resampler and its window, the delay) and the private
    // echo (the record and its line); the module's two echoes are the destination's own.
    EXPECT_EQ(calls, 4 * 4 + 2);
    for (int k = 1; k <= calls; ++k) {
        PlayerPtr player = fresh();
        PlayerPtr twin = fresh();
        ASSERT_NE(player, nullptr);
        ASSERT_NE(twin, nullptr);
        std::vector<int16_t> out(2 * 4000), expected(2 * 4000);
        const size_t before = LiveBytes();
        Arm(k);
        EXPECT_EQ(RestorePlayerState(player.get(), snapshot), 0) << "allocation " << k;
        Disarm();
        EXPECT_EQ(LiveBytes(), before) << "allocation " << k;
        RenderFrames(player.get(), 4000, out.data());
        RenderFrames(twin.get(), 4000, expected.data());
        EXPECT_EQ(out, expected) << "allocation " << k;
        // Another try succeeds and goes on from the saved point.
        ASSERT_EQ(RestorePlayerState(player.get(), snapshot), 1) << "allocation " << k;
        std::vector<int16_t> restored(2 * 6000);
        RenderFrames(player.get(), 6000, restored.data());
        EXPECT_EQ(restored, reference) << "allocation " << k;
    }
    FreePlayerSnapshot(snapshot);
}

} // namespace
} // namespace playertest
