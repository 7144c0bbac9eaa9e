// The fused voice path. Pulling a VoiceChain makes the StereoDelay ask the Resampler for mono
// blocks of up to 1024 frames, which it places in stereo; the render loop then weighs the stereo
// frames by the channel's gains and adds them into the mix. Here each block goes the same way
// through the same window loads, but every run of frames between two loads is interpolated,
// placed, weighed and mixed in one loop. The mono frames still go into the StereoDelay's block,
// where its delayed side and its history read them, so every node ends in the state the pulls
// would leave.
#include "nodes/voice_mix.h"
#include "nodes/voice_mix_kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// A Resampler before a StereoDelay that delays at most one side: the chain builder makes no
// other non-empty VoiceChain, and its StereoDelay never delays both sides.
bool VoiceChainFusable(const NodeList *voiceChain) {
    if (NodeListIsEmpty(voiceChain)) return false;
    const AudioNode *last = voiceChain->tailPred;
    if (last->kind != NodeStereoDelay || last->pred->pred == nullptr) return false;
    const StereoDelay *delay = reinterpret_cast<const StereoDelay *>(last);
    return last->pred->kind == NodeResampler && (delay->delayLeft == 0 || delay->delayRight == 0);
}

// Asks the processor (CPUID) once per call; the player keeps the answer. AVX2 counts only where
// the system saves the wide registers (OSXSAVE and XCR0), as the instruction set requires.
int32_t BestVectorPath() {
#if defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0) {
        return VectorPathBaseline;
    }
    const bool avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    if (avx) {
        unsigned int low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        unsigned int leaf7a = 0, leaf7b = 0, leaf7c = 0, leaf7d = 0;
        if ((low & 6) == 6 && __get_cpuid_count(7, 0, &leaf7a, &leaf7b, &leaf7c, &leaf7d) != 0 &&
            (leaf7b & bit_AVX2) != 0) {
            return VectorPathAvx2;
        }
    }
    return VectorPathByteShuffle;
#else
    return VectorPathBaseline;
#endif
}

bool VoiceTapFusable(const AudioNode *node) {
    return node->kind == NodeVoiceTap &&
           VoiceChainFusable(reinterpret_cast<const VoiceTap *>(node)->source);
}

// Goes through frames frames in blocks of at most 1024, as the StereoDelay pulls:
// block(done, n) takes frames done to done + n - 1 and returns its result. Returns the last
// block's, 1 for no frames.
template <typename Block>
static int32_t InDelayBlocks(int32_t frames, Block &&block) {
    int32_t alive = 1;
    for (int32_t done = 0; done < frames;) {
        const int32_t n =
            frames - done < StereoDelayBlock ? frames - done : int32_t{StereoDelayBlock};
        alive = block(done, n);
        done += n;
    }
    return alive;
}

int32_t MixVoiceChain(NodeList *voiceChain, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                      int32_t frames, bool accumulate, int32_t vectorPath) {
    StereoDelay *delay = reinterpret_cast<StereoDelay *>(voiceChain->tailPred);
    Resampler *resampler = reinterpret_cast<Resampler *>(delay->node.pred);
    BlockMixer mixBlock = BlockMixerFor<ByteShuffles>(delay, accumulate);
#if defined(__x86_64__)
    if (vectorPath == VectorPathByteShuffle) mixBlock = BlockMixerSsse3(delay, accumulate);
    if (vectorPath == VectorPathAvx2) mixBlock = BlockMixerAvx2(delay, accumulate);
#else
    (void)vectorPath;
#endif
    return InDelayBlocks(frames, [&](int32_t done, int32_t block) {
        return mixBlock(delay, resampler, gainLeft, gainRight, mix + 2 * size_t(done), block);
    });
}

// The Resampler's Process with the kernels of this file, the baseline.
static int32_t ResampleBaseline(Resampler *resampler, int16_t *out, int32_t frames) {
    return ResampleInto(resampler, out, frames);
}

// Goes in blocks of at most 1024 frames, as the StereoDelay pulls: the Resampler's frames into
// the StereoDelay's block by the path's kernels, then placed in stereo as the StereoDelay does.
int32_t RenderVoiceChain(NodeList *voiceChain, int16_t *out, int32_t frames, int32_t vectorPath) {
    StereoDelay *delay = reinterpret_cast<StereoDelay *>(voiceChain->tailPred);
    Resampler *resampler = reinterpret_cast<Resampler *>(delay->node.pred);
    MonoResampler resample = ResampleBaseline;
    void (*place)(StereoDelay *, int16_t *, int32_t) = PlaceStereoDelayBlock;
#if defined(__x86_64__)
    if (vectorPath == VectorPathByteShuffle) resample = ResampleSsse3;
    if (vectorPath == VectorPathAvx2) {
        resample = ResampleAvx2;
        place = PlaceStereoDelayBlockAvx2;
    }
#else
    (void)vectorPath;
#endif
    return InDelayBlocks(frames, [&](int32_t done, int32_t block) {
        const int32_t alive = resample(resampler, delay->monoBuffer + StereoDelayHistory, block);
        place(delay, out + 2 * size_t(done), block);
        return alive;
    });
}
