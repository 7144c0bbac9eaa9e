// Resampler: plays its mono source at another pitch with linear interpolation, reading the
// source in large blocks through a work buffer.
#include "nodes/resampler.h"
#include "base/allocation.h"
#include "base/vector128.h"

static constexpr uint32_t FracBits = 16;
static constexpr uint32_t FracMask = (1u << FracBits) - 1;
static constexpr uint32_t RefillPosition = uint32_t{ResamplerRefillFrames} << FracBits;
// Frames kept from the old buffer on a refill: the carry plus the window frames not yet used.
static constexpr int32_t KeptFrames = ResamplerBufferFrames - ResamplerRefillFrames;
// The block size in which an echo pulls the chain ahead of it.

static Resampler *AsResampler(AudioNode *node) {
    return reinterpret_cast<Resampler *>(node);
}

// The frame at position (16.16) of window: s0 + floor((s1 - s0) * frac / 65536), where s0 and
// s1 are the frames around the position and frac its fraction.
static int16_t InterpolateOne(const int16_t *window, uint32_t position) {
    const int16_t *pair = window + (position >> FracBits);
    int64_t s0 = pair[0];
    // The product reaches 65535 * 65535, beyond 32 bits; the shift floors it.
    int64_t product = (pair[1] - s0) * static_cast<int64_t>(position & FracMask);
    return static_cast<int16_t>(s0 + (product >> FracBits));
}

// The two frames from window frame index on as one 32-bit word: the earlier one in the low half.
static uint32_t PairAt(const int16_t *window, uint32_t index) {
    uint32_t pair;
    memcpy(&pair, window + index, sizeof pair);
    return pair;
}

// Four output frames at the four positions (16.16). The neighbours are gathered by plain loads
// at the integer parts, the arithmetic is done in vector lanes and gives exactly what
// InterpolateOne gives. Inlined, so that the positions stay in registers.
__attribute__((always_inline)) static inline Int32x4 InterpolateFour(const int16_t *window,
                                                                     Uint32x4 positions) {
    // Lanes 2i and 2i + 1 of the 16-bit view: the fraction and the integer part of position i.
    const Uint16x8 halves = reinterpret_cast<Uint16x8>(positions);
    Int32x4 pairs = {static_cast<int32_t>(PairAt(window, halves[1])),
                     static_cast<int32_t>(PairAt(window, halves[3])),
                     static_cast<int32_t>(PairAt(window, halves[5])),
                     static_cast<int32_t>(PairAt(window, halves[7]))};
#if defined(__SSE2__)
    // SSE2 multiplies 16-bit lanes only, so the fraction f is taken as 256 fh + fl. Then
    // s0 (65536 - f) + s1 f = 256 (s0 (256 - fh) + s1 fh) + fl (s1 - s0) = 256 a + b, and
    // floor((256 a + b) / 65536) = floor((a + floor(b / 256)) / 256). Each of a and b is one
    // pairwise multiply-add of (s0, s1) with 16-bit weights, (256 - fh, fh) and (-fl, fl).
    const Uint16x8 fractions = __builtin_shufflevector(halves, halves, 0, 0, 2, 2, 4, 4, 6, 6);
    // In the low lane of each pair, x ^ 0xFFFF + 1 + c = c - x; in the high lane x stays.
    const Uint16x8 flip = {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0};
    const Uint16x8 highOffset = {257, 0, 257, 0, 257, 0, 257, 0};
    const Uint16x8 lowOffset = {1, 0, 1, 0, 1, 0, 1, 0};
    const Uint16x8 highWeights = ((fractions >> 8) ^ flip) + highOffset;
    const Uint16x8 lowWeights = ((fractions & 0xFF) ^ flip) + lowOffset;
    Int32x4 a =
        MultiplyAddPairs(reinterpret_cast<Int16x8>(pairs), reinterpret_cast<Int16x8>(highWeights));
    Int32x4 b =
        MultiplyAddPairs(reinterpret_cast<Int16x8>(pairs), reinterpret_cast<Int16x8>(lowWeights));
    return (a + (b >> 8)) >> 8;
#else
    // s0 (65536 - f) + s1 f = 65536 s0 + d f lies between 65536 s0 and 65536 s1, so it fits
    // 32 bits, and so does each product.
    Int32x4 s0 = (pairs << 16) >> 16;
    Int32x4 s1 = pairs >> 16;
    Int32x4 frac = reinterpret_cast<Int32x4>(positions & FracMask);
    return (s0 * (65536 - frac) + s1 * frac) >> 16;
#endif
}

// Writes frames output frames into out, interpolating linearly in window from position (16.16)
// on, step by step. Every position lies below 1008.0, so both neighbours are inside the window.
__attribute__((always_inline)) static inline void
Interpolate(const int16_t *window, uint32_t position, uint32_t step, int16_t *out, int32_t frames) {
    int32_t k = 0;
    if (frames >= 8) {
        Uint32x4 positions = {position, position + step, position + 2 * step, position + 3 * step};
        const uint32_t fourSteps = 4 * step;
        for (; k + 8 <= frames; k += 8) {
            Int32x4 first = InterpolateFour(window, positions);
            positions += fourSteps;
            Int32x4 second = InterpolateFour(window, positions);
            positions += fourSteps;
            StoreInt16x8(out + k, Narrow(first, second));
        }
        position += static_cast<uint32_t>(k) * step;
    }
    for (; k < frames; k++) {
        out[k] = InterpolateOne(window, position);
        position += step;
    }
}

// Writes frames mono frames into out, loading the window as the position reaches it; returns the
// result of the last pull from the predecessor in this call, or 1 when it made none. The frames
// between two loads of the window are interpolated in one run, so that the inner loop tests
// nothing.
__attribute__((noinline)) static int32_t ProcessWithLoads(Resampler *resampler, int16_t *out,
                                                          int32_t frames) {
    AudioNode *source = resampler->node.pred;
    int16_t *buffer = resampler->buffer;
    const int16_t *window = buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    uint32_t position = resampler->position;
    int32_t alive = 1;
    int32_t done = 0;
    while (done < frames) {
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
        // The position is below 1008.0 now (the step never exceeds 1008 frames). The run ends
        // with the call or before the first frame whose position reaches 1008.0.
        int32_t run = frames - done;
        uint64_t last = position + uint64_t{step} * static_cast<uint32_t>(run - 1);
        if (last >= RefillPosition) {
            // step > 0 here, since the last position differs from the first.
            run = static_cast<int32_t>((RefillPosition - position + step - 1) / step);
        }
        Interpolate(window, position, step, out + done, run);
        position += static_cast<uint32_t>(run) * step;
        done += run;
    }
    resampler->position = position;
    return alive;
}

// Writes frames mono frames into out; returns the result of the last pull from the predecessor
// in this call, or 1 when it made none. Most calls need no load of the window and take the
// short way.
static int32_t ResamplerProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Resampler *resampler = AsResampler(node);
    const uint32_t position = resampler->position;
    const uint32_t step = resampler->step;
    if (resampler->restart == 0 && frames > 0 &&
        position + uint64_t{step} * static_cast<uint32_t>(frames - 1) < RefillPosition) {
        const int16_t *window = resampler->buffer + ResamplerCarryFrames;
        // An echo pulls its voice in blocks of this many frames, so the call overhead counts;
        // with the count known the run unrolls to straight-line code.
        if (frames == EchoPullFrames) {
            Interpolate(window, position, step, out, EchoPullFrames);
        } else {
            Interpolate(window, position, step, out, frames);
        }
        resampler->position = position + static_cast<uint32_t>(frames) * step;
        return 1;
    }
    return ProcessWithLoads(resampler, out, frames);
}

// Releases the work buffer, then the record.
static void ResamplerDispose(AudioNode *node) {
    Release(AsResampler(node)->buffer);
    Release(node);
}

// Accepts PitchStep (unsigned 16.16). A step above 1008 frames would carry the read past the
// buffer before the next refill, so it is limited to 1008 frames.
static void ResamplerSet(AudioNode *node, const TagItem *tags) {
    for (const TagItem *item = tags; item->tag != TagEnd; item++) {
        if (item->tag != PitchStep) continue;
        uint32_t step = static_cast<uint32_t>(item->value);
        AsResampler(node)->step = step > ResamplerMaxStep ? ResamplerMaxStep : step;
    }
}

// The resampler knows no attribute.
static int32_t ResamplerGet(AudioNode *, uint32_t, int32_t *) {
    return 0;
}

// Passes the reset to a real predecessor, then discards the window at the next Process.
static void ResamplerReset(AudioNode *node) {
    AudioNode *source = node->pred;
    if (source->pred != nullptr) source->Reset(source);
    AsResampler(node)->restart = 1;
}

// Returns a new resampler at step 1.0 that loads its window at the first Process, or null when
// memory runs out.
AudioNode *NewResampler() {
    Resampler *resampler = static_cast<Resampler *>(AllocZeroed(1, sizeof(Resampler)));
    if (resampler == nullptr) return nullptr;
    resampler->buffer = static_cast<int16_t *>(AllocZeroed(ResamplerBufferFrames, sizeof(int16_t)));
    if (resampler->buffer == nullptr) {
        Release(resampler);
        return nullptr;
    }
    resampler->node.Process = ResamplerProcess;
    resampler->node.Dispose = ResamplerDispose;
    resampler->node.Set = ResamplerSet;
    resampler->node.Get = ResamplerGet;
    resampler->node.Reset = ResamplerReset;
    resampler->node.kind = NodeResampler;
    resampler->step = 65536;
    resampler->restart = 1;
    return &resampler->node;
}
