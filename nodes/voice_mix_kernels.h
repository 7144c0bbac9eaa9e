// The fused voice path's loops (see voice_mix.cpp), shared by the baseline file and the files
// compiled for SSSE3 and AVX2, so that every path runs the same code with other instructions.
// Everything here has internal linkage, so that each file keeps its own instructions.
#pragma once

#include "base/mix_kernels.h"
#include "nodes/resample_kernels.h"
#include "nodes/stereo_delay.h"

// The side that the StereoDelay delays; at most one is.
enum DelayedSide : int32_t { NoSide, LeftSide, RightSide };

// Frames placed per pass of a delayed side: its frames are read back from the StereoDelay's
// block, and a read that overlaps a write just made waits for it, so the frames of a tile are
// all interpolated and written first and then placed and mixed.
constexpr int32_t PlacementTile = 64;

// Eight stereo frames from the left and right samples, weighed by gains (from GainLanes) and
// added into (Accumulate) or written at mix.
template <bool Accumulate>
__attribute__((always_inline)) static inline void PlaceEight(Int16x8 left, Int16x8 right,
                                                             Int16x8 gains, int32_t *mix) {
    Uint32x4 first, second, third, fourth;
    Weigh(__builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11), gains, first, second);
    Weigh(__builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15), gains, third, fourth);
    MixFour<Accumulate>(mix, first, second);
    MixFour<Accumulate>(mix + 8, third, fourth);
}

// The frames of one run between window loads: interpolated in window from position (16.16) on
// (eight at a time with the Gather Kind), written into mono (the StereoDelay's block
// at the run), placed with the delayed side read delay frames back in mono, weighed and mixed
// into mix. Every position lies below 1008.0.
template <int Side, bool Accumulate, int Kind>
__attribute__((always_inline)) static inline void
MixFrames(const int16_t *window, uint32_t position, uint32_t step, int16_t *mono, int32_t delay,
          int16_t gainLeft, int16_t gainRight, int32_t *mix, int32_t frames) {
    int32_t k = 0;
    if (frames >= 8) {
        const Int16x8 gains = GainLanes(gainLeft, gainRight);
        EightPositions at = StartEight(position, step);
        const int32_t whole = frames & ~7;
        if (Side == NoSide) {
            // Both sides are the voice itself: one loop from the window to the mix.
            for (; k < whole; k += 8) {
                const Int16x8 voice = InterpolateEightWith<Kind>(window, at);
                StoreInt16x8(mono + k, voice);
                PlaceEight<Accumulate>(voice, voice, gains, mix + 2 * k);
            }
        } else {
            while (k < whole) {
                const int32_t end = whole - k < PlacementTile ? whole : k + PlacementTile;
                for (int32_t j = k; j < end; j += 8)
                    StoreInt16x8(mono + j, InterpolateEightWith<Kind>(window, at));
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
        MixOne<Accumulate>(mix + 2 * k, WeighOne(left, gainLeft), WeighOne(right, gainRight));
    }
}

// MixFrames with byte shuffles where the path has them (Shuffles) and the step allows.
template <int Side, bool Accumulate, bool Shuffles>
__attribute__((always_inline)) static inline void
MixRun(const int16_t *window, uint32_t position, uint32_t step, int16_t *mono, int32_t delay,
       int16_t gainLeft, int16_t gainRight, int32_t *mix, int32_t frames) {
    const int32_t kind = GatherFor(Shuffles, step);
    if (kind == GatherEight) {
        MixFrames<Side, Accumulate, GatherEight>(window, position, step, mono, delay, gainLeft,
                                                 gainRight, mix, frames);
    } else if (kind == GatherGroups) {
        MixFrames<Side, Accumulate, GatherGroups>(window, position, step, mono, delay, gainLeft,
                                                  gainRight, mix, frames);
    } else {
        MixFrames<Side, Accumulate, GatherEach>(window, position, step, mono, delay, gainLeft,
                                                gainRight, mix, frames);
    }
}

// How one run of frames between window loads is mixed: (window, position, step, mono, delay,
// gainLeft, gainRight, mix, frames) as MixRun takes them.
using RunMixer = void (*)(const int16_t *, uint32_t, uint32_t, int16_t *, int32_t, int16_t, int16_t,
                          int32_t *, int32_t);

// One block of 1 to 1024 frames, as one StereoDelay pull of the Resampler, each run mixed by
// Run for the delayed Side; returns the result of the Resampler's last pull from its source in
// the block, or 1 when it made none.
template <int Side, RunMixer Run>
static int32_t MixBlockWith(StereoDelay *delay, Resampler *resampler, int16_t gainLeft,
                            int16_t gainRight, int32_t *mix, int32_t frames) {
    int16_t *mono = delay->monoBuffer + StereoDelayHistory;
    const int32_t delayFrames = Side == LeftSide ? delay->delayLeft : delay->delayRight;
    const int16_t *window = resampler->buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    const int32_t alive =
        ResampleRuns(resampler, frames, [&](uint32_t position, int32_t done, int32_t run) {
            Run(window, position, step, mono + done, delayFrames, gainLeft, gainRight,
                mix + 2 * done, run);
        });
    KeepStereoDelayHistory(delay, frames);
    return alive;
}

// MixBlockWith the 128-bit runs, with byte shuffles (Shuffles) or without.
template <int Side, bool Accumulate, bool Shuffles>
static int32_t MixBlock(StereoDelay *delay, Resampler *resampler, int16_t gainLeft,
                        int16_t gainRight, int32_t *mix, int32_t frames) {
    return MixBlockWith<Side, MixRun<Side, Accumulate, Shuffles>>(delay, resampler, gainLeft,
                                                                  gainRight, mix, frames);
}

using BlockMixer = int32_t (*)(StereoDelay *, Resampler *, int16_t, int16_t, int32_t *, int32_t);

// The block loop for the delayed side and for adding or writing, with byte shuffles (Shuffles)
// or without.
template <bool Shuffles>
static BlockMixer BlockMixerFor(const StereoDelay *delay, bool accumulate) {
    if (delay->delayLeft != 0) {
        return accumulate ? MixBlock<LeftSide, true, Shuffles>
                          : MixBlock<LeftSide, false, Shuffles>;
    }
    if (delay->delayRight != 0) {
        return accumulate ? MixBlock<RightSide, true, Shuffles>
                          : MixBlock<RightSide, false, Shuffles>;
    }
    return accumulate ? MixBlock<NoSide, true, Shuffles> : MixBlock<NoSide, false, Shuffles>;
}

// Writes frames mono frames of the resampler into out as its Process does, run by run with the
// kernels of the file; returns what that Process returns.
using MonoResampler = int32_t (*)(Resampler *, int16_t *, int32_t);

#if defined(__x86_64__)
// The block loops of the files compiled for SSSE3 (voice_mix_ssse3.cpp: BlockMixerFor<true>) and
// for AVX2 (voice_mix_avx2.cpp: sixteen frames a step), and their resampling of mono frames.
BlockMixer BlockMixerSsse3(const StereoDelay *delay, bool accumulate);
BlockMixer BlockMixerAvx2(const StereoDelay *delay, bool accumulate);
int32_t ResampleSsse3(Resampler *resampler, int16_t *out, int32_t frames);
int32_t ResampleAvx2(Resampler *resampler, int16_t *out, int32_t frames);
// PlaceStereoDelayBlock in 256-bit registers (voice_mix_avx2.cpp).
void PlaceStereoDelayBlockAvx2(StereoDelay *delay, int16_t *out, int32_t frames);
#endif
