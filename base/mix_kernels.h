// Weighing a channel's stereo frames by its gains and adding them into the 32-bit mix, shared
// by the render loop's mix of pulled channels and by the fused voice path, so that both give
// the same sums.
#pragma once

#include "base/vector128.h"

// One sample weighted by a gain (2.14): the 32-bit product shifted down by 14 bits.
static inline uint32_t WeighOne(int16_t sample, int16_t gain) {
    return static_cast<uint32_t>((sample * gain) >> 14);
}

// Adds a weighted sample into a mix sample; the mix wraps in 32 bits rather than overflow.
static inline void AddInto(int32_t &mix, uint32_t weighted) {
    mix = static_cast<int32_t>(static_cast<uint32_t>(mix) + weighted);
}

// Adds (Accumulate) or writes one weighted stereo frame at mix; the mix wraps in 32 bits.
template <bool Accumulate>
__attribute__((always_inline)) static inline void MixOne(int32_t *mix, uint32_t left,
                                                         uint32_t right) {
    if (Accumulate) {
        AddInto(mix[0], left);
        AddInto(mix[1], right);
    } else {
        mix[0] = static_cast<int32_t>(left);
        mix[1] = static_cast<int32_t>(right);
    }
}

// The gains of one channel in the lanes of four stereo frames: left, right, left, ...
static inline Int16x8 GainLanes(int16_t left, int16_t right) {
    return Int16x8{left, right, left, right, left, right, left, right};
}

// Four stereo frames weighted by gains (from GainLanes): the products shifted down by 14 bits,
// frames 0 and 1 in first, 2 and 3 in second.
__attribute__((always_inline)) static inline void Weigh(Int16x8 frames, Int16x8 gains,
                                                        Uint32x4 &first, Uint32x4 &second) {
    Int32x4 low, high;
    MultiplyWide(frames, gains, low, high);
    first = reinterpret_cast<Uint32x4>(low >> 14);
    second = reinterpret_cast<Uint32x4>(high >> 14);
}

// Adds (Accumulate) or writes four weighted frames, first and second, at mix; the mix wraps in
// 32 bits.
template <bool Accumulate>
__attribute__((always_inline)) static inline void MixFour(int32_t *mix, Uint32x4 first,
                                                          Uint32x4 second) {
    if (Accumulate) {
        first += reinterpret_cast<Uint32x4>(LoadInt32x4(mix));
        second += reinterpret_cast<Uint32x4>(LoadInt32x4(mix + 4));
    }
    StoreInt32x4(mix, reinterpret_cast<Int32x4>(first));
    StoreInt32x4(mix + 4, reinterpret_cast<Int32x4>(second));
}

// Adds (Accumulate) or writes frames stereo frames of one channel, weighted by its gains (2.14),
// at mix. The mix wraps in 32 bits rather than overflow. Four frames at a time go in vector
// lanes.
template <bool Accumulate>
static inline void MixStereo(int32_t *mix, const int16_t *in, int16_t left, int16_t right,
                             int32_t frames) {
    const Int16x8 gains = GainLanes(left, right);
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        Uint32x4 first, second;
        Weigh(LoadInt16x8(in + 2 * j), gains, first, second);
        MixFour<Accumulate>(mix + 2 * j, first, second);
    }
    for (; j < frames; ++j) {
        MixOne<Accumulate>(mix + 2 * j, WeighOne(in[2 * j], left), WeighOne(in[2 * j + 1], right));
    }
}
