// The fused voice path. Pulling a VoiceChain makes the StereoDelay ask the Resampler for mono
// blocks of up to 1024 frames, which it places in stereo; the render loop then weighs the stereo
// frames by the channel's gains and adds them into the mix. Here each block goes the same way
// through the same window loads, but every run of frames between two loads is interpolated,
// placed, weighed and mixed in one loop. The mono frames still go into the StereoDelay's block,
// where its delayed side and its history read them, so every node ends in the state the pulls
// would leave.
#include "nodes/voice_mix.h"
#include "base/mix_kernels.h"
#include "nodes/resample_kernels.h"
#include "nodes/stereo_delay.h"

namespace {

// The side that the StereoDelay delays; at most one is.
enum DelayedSide { NoSide, LeftSide, RightSide };

// Frames placed per pass of a delayed side: its frames are read back from the StereoDelay's
// block, and a read that overlaps a write just made waits for it, so the frames of a tile are
// all interpolated and written first and then placed and mixed.
constexpr int32_t PlacementTile = 64;

// Eight stereo frames from the left and right samples, weighed by gains (from GainLanes) and
// added into (Accumulate) or written at mix.
template <bool Accumulate>
__attribute__((always_inline)) inline void PlaceEight(Int16x8 left, Int16x8 right, Int16x8 gains,
                                                      int32_t *mix) {
    Uint32x4 first, second, third, fourth;
    Weigh(__builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11), gains, first, second);
    Weigh(__builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15), gains, third, fourth);
    MixFour<Accumulate>(mix, first, second);
    MixFour<Accumulate>(mix + 8, third, fourth);
}

// The frames of one run between window loads: interpolated in window from position (16.16) on,
// written into mono (the StereoDelay's block at the run), placed with the delayed side read
// delay frames back in mono, weighed and mixed into mix. Every position lies below 1008.0.
template <int Side, bool Accumulate>
__attribute__((always_inline)) inline void
MixRun(const int16_t *window, uint32_t position, uint32_t step, int16_t *mono, int32_t delay,
       int16_t gainLeft, int16_t gainRight, int32_t *mix, int32_t frames) {
    int32_t k = 0;
    if (frames >= 8) {
        const Int16x8 gains = GainLanes(gainLeft, gainRight);
        EightPositions at = StartEight(position, step);
        const int32_t whole = frames & ~7;
        if (Side == NoSide) {
            // Both sides are the voice itself: one loop from the window to the mix.
            for (; k < whole; k += 8) {
                const Int16x8 voice = InterpolateEight(window, at);
                StoreInt16x8(mono + k, voice);
                PlaceEight<Accumulate>(voice, voice, gains, mix + 2 * k);
            }
        } else {
            while (k < whole) {
                const int32_t end = whole - k < PlacementTile ? whole : k + PlacementTile;
                for (int32_t j = k; j < end; j += 8)
                    StoreInt16x8(mono + j, InterpolateEight(window, at));
                for (; k < end; k += 8) {
                    const Int16x8 voice = LoadInt16x8(mono + k);
                    const Int16x8 delayed = LoadInt16x8(mono + k - delay);
                    PlaceEight<Accumulate>(Side == LeftSide ? delayed : voice,
                                           Side == LeftSide ? voice : delayed, gains, mix + 2 * k);
                }
            }
        }
        position = at.position;
    }
    for (; k < frames; k++) {
        const int16_t voice = InterpolateOne(window, position);
        position += step;
        mono[k] = voice;
        const int16_t left = Side == LeftSide ? mono[k - delay] : voice;
        const int16_t right = Side == RightSide ? mono[k - delay] : voice;
        if (Accumulate) {
            AddInto(mix[2 * k], WeighOne(left, gainLeft));
            AddInto(mix[2 * k + 1], WeighOne(right, gainRight));
        } else {
            mix[2 * k] = static_cast<int32_t>(WeighOne(left, gainLeft));
            mix[2 * k + 1] = static_cast<int32_t>(WeighOne(right, gainRight));
        }
    }
}

// One block of 1 to 1024 frames, as one StereoDelay pull of the Resampler; returns the result
// of the Resampler's last pull from its source in the block, or 1 when it made none.
template <int Side, bool Accumulate>
int32_t MixBlock(StereoDelay *delay, Resampler *resampler, int16_t gainLeft, int16_t gainRight,
                 int32_t *mix, int32_t frames) {
    int16_t *mono = delay->monoBuffer + StereoDelayHistory;
    const int32_t delayFrames = Side == LeftSide ? delay->delayLeft : delay->delayRight;
    const int16_t *window = resampler->buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    uint32_t position = resampler->position;
    int32_t alive = 1;
    int32_t done = 0;
    while (done < frames) {
        alive = LoadWindowIfDue(resampler, position, alive);
        const int32_t run = RunBeforeRefill(position, step, frames - done);
        MixRun<Side, Accumulate>(window, position, step, mono + done, delayFrames, gainLeft,
                                 gainRight, mix + 2 * done, run);
        position += static_cast<uint32_t>(run) * step;
        done += run;
    }
    resampler->position = position;
    KeepStereoDelayHistory(delay, frames);
    return alive;
}

using BlockMixer = int32_t (*)(StereoDelay *, Resampler *, int16_t, int16_t, int32_t *, int32_t);

// The block loop for the delayed side and for adding or writing.
BlockMixer ChooseBlockMixer(const StereoDelay *delay, bool accumulate) {
    if (delay->delayLeft != 0) {
        return accumulate ? MixBlock<LeftSide, true> : MixBlock<LeftSide, false>;
    }
    if (delay->delayRight != 0) {
        return accumulate ? MixBlock<RightSide, true> : MixBlock<RightSide, false>;
    }
    return accumulate ? MixBlock<NoSide, true> : MixBlock<NoSide, false>;
}

} // namespace

// A Resampler before a StereoDelay that delays at most one side: the chain builder makes no
// other non-empty VoiceChain, and its StereoDelay never delays both sides.
bool VoiceChainFusable(const NodeList *voiceChain) {
    if (NodeListIsEmpty(voiceChain)) return false;
    const AudioNode *last = voiceChain->tailPred;
    if (last->kind != NodeStereoDelay || last->pred->pred == nullptr) return false;
    const StereoDelay *delay = reinterpret_cast<const StereoDelay *>(last);
    return last->pred->kind == NodeResampler && (delay->delayLeft == 0 || delay->delayRight == 0);
}

bool VoiceTapFusable(const AudioNode *node) {
    return node->kind == NodeVoiceTap &&
           VoiceChainFusable(reinterpret_cast<const VoiceTap *>(node)->source);
}

// Goes in blocks of at most 1024 frames, as the StereoDelay pulls; the result is that of the
// last block, 1 for no frames.
int32_t MixVoiceChain(NodeList *voiceChain, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                      int32_t frames, bool accumulate) {
    StereoDelay *delay = reinterpret_cast<StereoDelay *>(voiceChain->tailPred);
    Resampler *resampler = reinterpret_cast<Resampler *>(delay->node.pred);
    const BlockMixer mixBlock = ChooseBlockMixer(delay, accumulate);
    int32_t alive = 1;
    for (int32_t done = 0; done < frames;) {
        const int32_t block =
            frames - done < StereoDelayBlock ? frames - done : int32_t{StereoDelayBlock};
        alive = mixBlock(delay, resampler, gainLeft, gainRight, mix + 2 * size_t(done), block);
        done += block;
    }
    return alive;
}
