// Allocation failure in every node constructor, and no allocation while processing.
//
// This program replaces the C library's calloc (the engine's only allocator) with one that can
// be told to fail its k-th call from now on. The replacement allocates with malloc, so free and
// the sanitizers' bookkeeping stay those of the C library.
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define DBM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBM_TEST_ASAN 1
#endif
#endif

#ifdef DBM_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Called through volatile pointers so that the compiler cannot fold malloc and memset back into
// a call of calloc, which would recurse.
void *(*volatile gMalloc)(size_t) = malloc;
void *(*volatile gMemset)(void *, int, size_t) = memset;

int gFailCountdown = 0; // > 0: the call that brings it to 0 fails
long gCalls = 0;        // calls since the last Arm

void Arm(int failAt) {
    gFailCountdown = failAt;
    gCalls = 0;
}

void Disarm() {
    gFailCountdown = 0;
}

// Bytes held by the process's allocator. Only the sanitized build can tell; the plain build
// reports 0 and checks only results and call counts (its leaks show in the sanitized run).
#ifdef DBM_TEST_ASAN
constexpr bool kCountsBytes = true;
size_t AllocatedBytes() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
constexpr bool kCountsBytes = false;
size_t AllocatedBytes() {
    return 0;
}
#endif

} // namespace

extern "C" void *calloc(size_t count, size_t size) noexcept {
    gCalls++;
    if (gFailCountdown > 0 && --gFailCountdown == 0) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    void *block = gMalloc(bytes != 0 ? bytes : 1);
    if (block != nullptr) gMemset(block, 0, bytes);
    return block;
}

namespace {

const int16_t kSampleData[4] = {1, 2, 3, 4};
int16_t gDelayTable[DelayTableEntries];
NodeList gVoiceChain;

struct Constructor {
    const char *name;
    AudioNode *(*make)();
    int allocations;
};

const Constructor kConstructors[] = {
    {"VoiceTap", [] { return NewVoiceTap(&gVoiceChain); }, 1},
    {"SampleSource", [] { return NewSampleSource(kSampleData, 1, 2, 4, 2); }, 1},
    {"Resampler", [] { return NewResampler(); }, 2},
    {"StereoDelay", [] { return NewStereoDelay(gDelayTable); }, 1},
    {"Echo 44100 Hz", [] { return NewEcho(44100, EchoShared); }, 2},
    {"Echo 8000 Hz", [] { return NewEcho(8000, EchoPrivate); }, 2},
};

TEST(AllocationFailure, EveryConstructorReturnsNullAndLeavesNothingAllocated) {
    NodeListInit(&gVoiceChain);
    for (const Constructor &c : kConstructors) {
        SCOPED_TRACE(c.name);
        size_t before = AllocatedBytes();
        for (int failAt = 1; failAt <= c.allocations; failAt++) {
            Arm(failAt);
            AudioNode *node = c.make();
            Disarm();
            EXPECT_EQ(node, nullptr) << "allocation " << failAt << " failed";
            EXPECT_EQ(gCalls, failAt) << "no allocation after the failed one";
            EXPECT_EQ(AllocatedBytes(), before) << "allocation " << failAt << " failed";
        }
        Arm(c.allocations + 1);
        AudioNode *node = c.make();
        Disarm();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(gCalls, c.allocations);
        if (kCountsBytes) {
            EXPECT_GT(AllocatedBytes(), before);
        }
        node->Dispose(node);
        EXPECT_EQ(AllocatedBytes(), before);
    }
}

TEST(AllocationFailure, ProcessingAChainAllocatesNothing) {
    BuildDelayTable(gDelayTable, 44100);
    NodeList voice, effect;
    NodeListInit(&voice);
    NodeListInit(&effect);
    NodeListAddTail(&voice, NewSampleSource(kSampleData, 1, 2, 4, 2));
    NodeListAddTail(&voice, NewResampler());
    NodeListAddTail(&voice, NewStereoDelay(gDelayTable));
    NodeListAddTail(&effect, NewVoiceTap(&voice));
    NodeListAddTail(&effect, NewEcho(44100, EchoShared));
    static int16_t out[2 * 5000];
    TagItem tick[] = {{PitchStep, 100000}, {Panning, -77}, {TagEnd, 0}};
    TagItem echo[] = {{EchoFeedback, 1}, {EchoMix, 2}, {EchoCross, 3}, {EchoDelay, 4}, {TagEnd, 0}};
    size_t before = AllocatedBytes();
    Arm(1); // any allocation would fail and be counted
    NodeListSet(&voice, tick);
    NodeListSet(&effect, echo);
    AudioNode *last = effect.tailPred;
    last->Process(last, out, 5000);
    effect.head->Reset(effect.head);
    last->Process(last, out, 3000);
    long calls = gCalls;
    Disarm();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(AllocatedBytes(), before);
    NodeListDisposeAll(&effect);
    NodeListDisposeAll(&voice);
}

} // namespace
