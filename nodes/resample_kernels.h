// The resampler's arithmetic and window handling, shared by the Resampler node and by the
// fused voice path (nodes/voice_mix.cpp), so that both compute every frame the same way.
#pragma once

#include "base/vector128.h"
#include "nodes/resampler.h"

constexpr uint32_t ResampleFracBits = 16;
constexpr uint32_t ResampleFracMask = (1u << ResampleFracBits) - 1;
// The position (16.16) at which the window is refilled: 1008.0.
constexpr uint32_t RefillPosition = uint32_t{ResamplerRefillFrames} << ResampleFracBits;
// Frames kept from the old buffer on a refill: the carry plus the window frames not yet used.
constexpr int32_t KeptFrames = ResamplerBufferFrames - ResamplerRefillFrames;

// The frame at position (16.16) of window: s0 + floor((s1 - s0) * frac / 65536), where s0 and
// s1 are the frames around the position and frac its fraction.
static inline int16_t InterpolateOne(const int16_t *window, uint32_t position) {
    const int16_t *pair = window + (position >> ResampleFracBits);
    int64_t s0 = pair[0];
    // The product reaches 65535 * 65535, beyond 32 bits; the shift floors it.
    int64_t product = (pair[1] - s0) * static_cast<int64_t>(position & ResampleFracMask);
    return static_cast<int16_t>(s0 + (product >> ResampleFracBits));
}

// Lane i: s0 + floor((s1 - s0) f / 65536) for the samples s0, s1 and the fraction f (0..65535)
// of lane i, the interpolation of InterpolateOne in 16-bit lanes. With the samples taken as
// unsigned (u = s + 32768), (s1 - s0) f = u1 f - u0 f, and for any X and Y,
// floor((X - Y) / 65536) = high(X) - high(Y) - (low(X) < low(Y)), where high and low are the
// halves of the 32-bit products. The result lies between s0 and s1, so 16-bit lanes that wrap
// give it exactly.
__attribute__((always_inline)) static inline Int16x8 InterpolateLanes(Int16x8 s0, Int16x8 s1,
                                                                      Uint16x8 fractions) {
    const Uint16x8 u0 = reinterpret_cast<Uint16x8>(s0) ^ 0x8000;
    const Uint16x8 u1 = reinterpret_cast<Uint16x8>(s1) ^ 0x8000;
    const Uint16x8 high = MultiplyHighUnsigned(u1, fractions) - MultiplyHighUnsigned(u0, fractions);
    // All ones (minus one) where the low halves borrow.
    const Uint16x8 borrow = reinterpret_cast<Uint16x8>(u1 * fractions < u0 * fractions);
    return reinterpret_cast<Int16x8>(reinterpret_cast<Uint16x8>(s0) + high + borrow);
}

// The read positions of eight frames in a row: the first (16.16), the step, and the fractions
// of all eight in 16-bit lanes, which move on by eight steps modulo 65536.
struct EightPositions {
    uint32_t position;
    uint32_t step;
    Uint16x8 fractions;
    uint16_t fractionsStep; // eight steps modulo 65536
    Uint32x4 stepsLow;      // 0, 1, 2 and 3 steps
    Uint32x4 stepsHigh;     // 4 to 7 steps
};

static inline EightPositions StartEight(uint32_t position, uint32_t step) {
    EightPositions at;
    at.position = position;
    at.step = step;
    at.fractions = Uint16x8{uint16_t(position),
                            uint16_t(position + step),
                            uint16_t(position + 2 * step),
                            uint16_t(position + 3 * step),
                            uint16_t(position + 4 * step),
                            uint16_t(position + 5 * step),
                            uint16_t(position + 6 * step),
                            uint16_t(position + 7 * step)};
    at.fractionsStep = uint16_t(8 * step);
    at.stepsLow = Uint32x4{0, step, 2 * step, 3 * step};
    at.stepsHigh = at.stepsLow + 4 * step;
    return at;
}

// Eight output frames from the positions at on, which move on by eight steps. The neighbours
// are read one by one at the integer parts; the arithmetic is done in vector lanes and gives
// exactly what InterpolateOne gives. Inlined, so that the positions stay in registers.
__attribute__((always_inline)) static inline Int16x8 InterpolateEight(const int16_t *window,
                                                                      EightPositions &at) {
    const uint32_t p = at.position, step = at.step;
    // Lane by lane into the vectors (one insertion each), rather than built from pairs.
    Int16x8 s0 = {0, 0, 0, 0, 0, 0, 0, 0};
    Int16x8 s1 = s0;
    for (int lane = 0; lane < 8; lane++) {
        const int16_t *pair = window + ((p + uint32_t(lane) * step) >> ResampleFracBits);
        s0[lane] = pair[0];
        s1[lane] = pair[1];
    }
    const Int16x8 frames = InterpolateLanes(s0, s1, at.fractions);
    at.position = p + 8 * step;
    at.fractions += at.fractionsStep;
    return frames;
}

// How the neighbours of eight frames are read: one by one, with byte shuffles out of the eight
// window frames from the first one on, or out of eight from the first and eight from the fifth.
enum Gather : int32_t { GatherEach, GatherEight, GatherGroups };
// The largest steps (16.16) at which the pairs of eight frames in a row lie within eight window
// frames from the first one on ((65535 + 7 step) >> 16 stays at most 6), and those of four.
constexpr uint32_t ShuffleStepLimit = (7 * 65536 - 65535) / 7;
constexpr uint32_t GroupShuffleStepLimit = (7 * 65536 - 65535) / 3;
#if defined(DBM_BYTE_SHUFFLE)
constexpr bool ByteShuffles = true; // this file has byte shuffles

// The byte indices of the neighbours s0 (first) and s1 (second) of frames whose pairs start
// offsets (0 to 6) frames into a stretch of eight.
__attribute__((always_inline)) static inline void
NeighbourBytes(Uint32x4 low, Uint32x4 high, Uint16x8 &first, Uint16x8 &second) {
    const Uint16x8 offsets = reinterpret_cast<Uint16x8>(
        Narrow(reinterpret_cast<Int32x4>(low), reinterpret_cast<Int32x4>(high)));
    // The bytes 2 offset and 2 offset + 1 of s0, two further on those of s1.
    first = offsets * 514 + 0x0100;
    second = first + 0x0202;
}

// Eight window frames from frame index on.
__attribute__((always_inline)) static inline Uint8x16 Stretch(const int16_t *window,
                                                              uint32_t index) {
    Uint8x16 stretch;
    memcpy(&stretch, window + index, sizeof stretch);
    return stretch;
}

// InterpolateEight with the neighbours picked by byte shuffles: for steps up to
// ShuffleStepLimit out of the eight window frames from the first position on (GatherEight), for
// steps up to GroupShuffleStepLimit out of eight from the first and eight from the fifth
// (GatherGroups).
template <int Kind>
__attribute__((always_inline)) static inline Int16x8 InterpolateEightShuffled(const int16_t *window,
                                                                              EightPositions &at) {
    const uint32_t p = at.position;
    const Uint32x4 zero = {0, 0, 0, 0};
    Int16x8 s0, s1;
    Uint16x8 first, second;
    if (Kind == GatherEight) {
        const Uint32x4 fraction = zero + (p & ResampleFracMask);
        NeighbourBytes((fraction + at.stepsLow) >> ResampleFracBits,
                       (fraction + at.stepsHigh) >> ResampleFracBits, first, second);
        const Uint8x16 stretch = Stretch(window, p >> ResampleFracBits);
        s0 = reinterpret_cast<Int16x8>(ShuffleBytes(stretch, reinterpret_cast<Uint8x16>(first)));
        s1 = reinterpret_cast<Int16x8>(ShuffleBytes(stretch, reinterpret_cast<Uint8x16>(second)));
    } else {
        const uint32_t fifth = p + 4 * at.step;
        NeighbourBytes(((zero + (p & ResampleFracMask)) + at.stepsLow) >> ResampleFracBits,
                       ((zero + (fifth & ResampleFracMask)) + at.stepsLow) >> ResampleFracBits,
                       first, second);
        // Each group's shuffle gives its four s0 and then its four s1.
        const Uint16x8 firstGroup =
            __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11);
        const Uint16x8 secondGroup =
            __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15);
        const Int16x8 low = reinterpret_cast<Int16x8>(ShuffleBytes(
            Stretch(window, p >> ResampleFracBits), reinterpret_cast<Uint8x16>(firstGroup)));
        const Int16x8 high = reinterpret_cast<Int16x8>(ShuffleBytes(
            Stretch(window, fifth >> ResampleFracBits), reinterpret_cast<Uint8x16>(secondGroup)));
        s0 = __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11);
        s1 = __builtin_shufflevector(low, high, 4, 5, 6, 7, 12, 13, 14, 15);
    }
    const Int16x8 frames = InterpolateLanes(s0, s1, at.fractions);
    at.position = p + 8 * at.step;
    at.fractions += at.fractionsStep;
    return frames;
}
#else
constexpr bool ByteShuffles = false;
#endif

// Interpolates eight frames (InterpolateEight) with the Gather Kind.
template <int Kind>
__attribute__((always_inline)) static inline Int16x8 InterpolateEightWith(const int16_t *window,
                                                                          EightPositions &at) {
#if defined(DBM_BYTE_SHUFFLE)
    if constexpr (Kind != GatherEach) return InterpolateEightShuffled<Kind>(window, at);
#endif
    return InterpolateEight(window, at);
}

// The Gather for a run at step: byte shuffles where the path has them (shuffles) and the step
// allows, else the frames one by one.
static inline int32_t GatherFor(bool shuffles, uint32_t step) {
    if (shuffles && step <= ShuffleStepLimit) return GatherEight;
    if (shuffles && step <= GroupShuffleStepLimit) return GatherGroups;
    return GatherEach;
}

// Writes frames output frames into out, interpolating linearly in window from position (16.16)
// on, step by step, eight frames at a time with the Gather Kind. Every position lies below
// 1008.0, so both neighbours are inside the window.
template <int Kind>
__attribute__((always_inline)) static inline void InterpolateRun(const int16_t *window,
                                                                 uint32_t position, uint32_t step,
                                                                 int16_t *out, int32_t frames) {
    int32_t k = 0;
    if (frames >= 8) {
        EightPositions at = StartEight(position, step);
        for (; k + 8 <= frames; k += 8)
            StoreInt16x8(out + k, InterpolateEightWith<Kind>(window, at));
        position = at.position;
    }
    for (; k < frames; k++) {
        out[k] = InterpolateOne(window, position);
        position += step;
    }
}

// InterpolateRun with byte shuffles where this build has them and the step allows.
__attribute__((always_inline)) static inline void
Interpolate(const int16_t *window, uint32_t position, uint32_t step, int16_t *out, int32_t frames) {
    const int32_t kind = GatherFor(ByteShuffles, step);
    if (kind == GatherEight) {
        InterpolateRun<GatherEight>(window, position, step, out, frames);
    } else if (kind == GatherGroups) {
        InterpolateRun<GatherGroups>(window, position, step, out, frames);
    } else {
        InterpolateRun<GatherEach>(window, position, step, out, frames);
    }
}

// Loads the window after a restart, or refills it when position (16.16) has reached 1008.0,
// as the resampler does before each output frame; position is updated. Returns the result of
// the pull from the predecessor, or alive when no pull was due.
__attribute__((always_inline)) static inline int32_t
LoadWindowIfDue(Resampler *resampler, uint32_t &position, int32_t alive) {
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
static inline int32_t RunBeforeRefill(uint32_t position, uint32_t step, int32_t frames) {
    const uint64_t last = position + uint64_t{step} * static_cast<uint32_t>(frames - 1);
    if (last < RefillPosition) return frames;
    // step > 0 here, since the last position differs from the first.
    return static_cast<int32_t>((RefillPosition - position + step - 1) / step);
}

// Produces frames output frames of the resampler as its Process does, run by run: before each
// run the window is loaded or refilled when due, and runFrames(position, done, run) writes the
// run of run frames that starts at output frame done at position (16.16). Returns the result of
// the last pull from the predecessor, or 1 when none was made.
template <typename RunFrames>
__attribute__((always_inline)) static inline int32_t
ResampleRuns(Resampler *resampler, int32_t frames, RunFrames &&runFrames) {
    const uint32_t step = resampler->step;
    uint32_t position = resampler->position;
    int32_t alive = 1;
    for (int32_t done = 0; done < frames;) {
        alive = LoadWindowIfDue(resampler, position, alive);
        const int32_t run = RunBeforeRefill(position, step, frames - done);
        runFrames(position, done, run);
        position += static_cast<uint32_t>(run) * step;
        done += run;
    }
    resampler->position = position;
    return alive;
}

// Writes frames mono frames of the resampler into out as its Process does, run by run with the
// interpolation of the including file; returns the result of the last pull from the predecessor,
// or 1 when none was made.
__attribute__((always_inline)) static inline int32_t ResampleInto(Resampler *resampler,
                                                                  int16_t *out, int32_t frames) {
    const int16_t *window = resampler->buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    return ResampleRuns(resampler, frames, [&](uint32_t position, int32_t done, int32_t run) {
        Interpolate(window, position, step, out + done, run);
    });
}
