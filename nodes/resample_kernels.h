// The resampler's arithmetic and window handling, shared by the Resampler node and by the
// fused voice path (nodes/voice_mix.cpp), so that both compute every frame the same way.
#pragma once

#include "nodes/resampler.h"
#include "base/vector128.h"

constexpr uint32_t ResampleFracBits = 16;
constexpr uint32_t ResampleFracMask = (1u << ResampleFracBits) - 1;
// The position (16.16) at which the window is refilled: 1008.0.
constexpr uint32_t RefillPosition = uint32_t{ResamplerRefillFrames} << ResampleFracBits;
// Frames kept from the old buffer on a refill: the carry plus the window frames not yet used.
constexpr int32_t KeptFrames = ResamplerBufferFrames - ResamplerRefillFrames;

// The frame at position (16.16) of window: s0 + floor((s1 - s0) * frac / 65536), where s0 and
// s1 are the frames around the position and frac its fraction.
inline int16_t InterpolateOne(const int16_t *window, uint32_t position) {
    const int16_t *pair = window + (position >> ResampleFracBits);
    int64_t s0 = pair[0];
    // The product reaches 65535 * 65535, beyond 32 bits; the shift floors it.
    int64_t product = (pair[1] - s0) * static_cast<int64_t>(position & ResampleFracMask);
    return static_cast<int16_t>(s0 + (product >> ResampleFracBits));
}

// The two frames from window frame index on as one 32-bit word: the earlier one in the low half.
inline uint32_t PairAt(const int16_t *window, uint32_t index) {
    uint32_t pair;
    memcpy(&pair, window + index, sizeof pair);
    return pair;
}

// Four output frames at the four positions (16.16). The neighbours are gathered by plain loads
// at the integer parts, the arithmetic is done in vector lanes and gives exactly what
// InterpolateOne gives. Inlined, so that the positions stay in registers.
__attribute__((always_inline)) inline Int32x4 InterpolateFour(const int16_t *window,
                                                              Uint32x4 positions) {
    // Lanes 2i and 2i + 1 of the 16-bit view: the fraction and the integer part of position i.
    const Uint16x8 halves = reinterpret_cast<Uint16x8>(positions);
    const Int32x4 pairs = {static_cast<int32_t>(PairAt(window, halves[1])),
                           static_cast<int32_t>(PairAt(window, halves[3])),
                           static_cast<int32_t>(PairAt(window, halves[5])),
                           static_cast<int32_t>(PairAt(window, halves[7]))};
    return InterpolatePairs(pairs, positions);
}

// Eight output frames from the positions of the first four on; positions moves on by eight
// steps (fourSteps is four steps).
__attribute__((always_inline)) inline Int16x8
InterpolateEight(const int16_t *window, Uint32x4 &positions, uint32_t fourSteps) {
    const Int32x4 first = InterpolateFour(window, positions);
    positions += fourSteps;
    const Int32x4 second = InterpolateFour(window, positions);
    positions += fourSteps;
    return Narrow(first, second);
}

// The positions of four frames in a row from position on.
inline Uint32x4 FourPositions(uint32_t position, uint32_t step) {
    return Uint32x4{position, position + step, position + 2 * step, position + 3 * step};
}

// Loads the window after a restart, or refills it when position (16.16) has reached 1008.0,
// as the resampler does before each output frame; position is updated. Returns the result of
// the pull from the predecessor, or alive when no pull was due.
__attribute__((always_inline)) inline int32_t LoadWindowIfDue(Resampler *resampler,
                                                              uint32_t &position, int32_t alive) {
    AudioNode *source = resampler->node.pred;
    int16_t *buffer = resampler->buffer;
    if (resampler->restart != 0) {
        memset(buffer, 0, ResamplerCarryFrames * sizeof(int16_t));
        alive = source->Process(source, buffer + ResamplerCarryFrames, ResamplerWindowFrames);
        position = 0;
        resampler->restart = 0;
    } else if (position >= RefillPosition) {
        memmove(buffer, buffer + ResamplerRefillFrames, KeptFrames * sizeof(int16_t));
        alive = source->Process(source, buffer + KeptFrames, ResamplerRefillFrames);
        position -= RefillPosition;
    }
    return alive;
}

// With position below 1008.0 (the step never exceeds 1008 frames), the frames of at most
// frames (at least 1) that can be interpolated before the next window refill: the run ends with
// frames or before the first frame whose position reaches 1008.0.
inline int32_t RunBeforeRefill(uint32_t position, uint32_t step, int32_t frames) {
    const uint64_t last = position + uint64_t{step} * static_cast<uint32_t>(frames - 1);
    if (last < RefillPosition) return frames;
    // step > 0 here, since the last position differs from the first.
    return static_cast<int32_t>((RefillPosition - position + step - 1) / step);
}
