// The fused voice path's loops for AVX2 (the build gives this file -mavx2 on x86-64), which the
// render loop takes only where the player found AVX2 on the processor (and the system saves its
// registers): sixteen frames a step in 256-bit registers. The neighbours of four frames come as
// pairs of 16-bit samples in 32-bit lanes, by a byte shuffle of the window frames around them for
// steps up to 2 and by a gather of eight above, and the interpolation is a 32-bit product; the
// frames of a run that do not fill a step go the byte-shuffle way of the 128-bit loops
// (voice_mix_kernels.h), so every frame gives what the Resampler gives.
#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "voice_mix_avx2.cpp must be compiled with -mavx2"
#endif
#include "nodes/voice_mix_kernels.h"

#include <immintrin.h>

namespace {

// The pairs of neighbours (s0 in the low half of a 32-bit lane, s1 in the high half) of eight
// frames at the positions (16.16) of the lanes, each below 1008.0, the first of them at
// position. Shuffled, for steps up to GroupShuffleStepLimit: each half of the register takes the
// eight window frames from its first frame's pair on and picks the pairs of its four frames by a
// byte shuffle; otherwise one gather reads them.
template <bool Shuffled>
__attribute__((always_inline)) inline __m256i NeighbourPairs(const int16_t *window,
                                                             __m256i positions, uint32_t position,
                                                             uint32_t step, __m256i spread) {
    const __m256i index = _mm256_srli_epi32(positions, 16);
    if (!Shuffled) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int *>(window), index, 2);
    }
    const __m256i stretches = _mm256_loadu2_m128i(
        reinterpret_cast<const __m128i *>(window + ((position + 4 * step) >> 16)),
        reinterpret_cast<const __m128i *>(window + (position >> 16)));
    // Frames 0 to 6 into the stretch: the bytes 2 offset to 2 offset + 3 (spread holds 0x02020202
    // in every lane).
    const __m256i offsets = _mm256_sub_epi32(index, _mm256_shuffle_epi32(index, 0));
    const __m256i bytes =
        _mm256_add_epi32(_mm256_mullo_epi32(offsets, spread), _mm256_set1_epi32(0x03020100));
    return _mm256_shuffle_epi8(stretches, bytes);
}

// Eight frames at the positions (16.16) of the lanes as InterpolateOne gives them, in the low
// halves of 32-bit lanes, the first at position. With the pair s0, s1 of a lane and
// d = s1 - s0 (one pairwise multiply-add by -1 and 1) and f the fraction, the frame is
// s0 + floor(d f / 65536); it fits 16 bits, so only its low 16 bits are computed: they are
// those of s0 plus bits 16 to 31 of the wrapping 32-bit product d f.
template <bool Shuffled>
__attribute__((always_inline)) inline __m256i
InterpolateLanes256(const int16_t *window, __m256i positions, uint32_t position, uint32_t step,
                    __m256i spread) {
    const __m256i pairs = NeighbourPairs<Shuffled>(window, positions, position, step, spread);
    const __m256i difference = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x0001FFFF));
    const __m256i fraction = _mm256_and_si256(positions, _mm256_set1_epi32(0xFFFF));
    const __m256i product = _mm256_mullo_epi32(difference, fraction);
    return _mm256_add_epi32(pairs, _mm256_srli_epi32(product, 16));
}

// The low halves of the lanes of first, then of second: sixteen 16-bit samples in order.
__attribute__((always_inline)) inline __m256i NarrowSixteen(__m256i first, __m256i second) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i packed =
        _mm256_packus_epi32(_mm256_and_si256(first, low), _mm256_and_si256(second, low));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Four stereo frames in 32-bit lanes (left, right, ...; each sample in the low half) weighed by
// gains (the left and the right gain in the low halves of alternate lanes): the products of
// WeighOne, shifted down by 14 bits, added into (Accumulate) or written at mix.
template <bool Accumulate>
__attribute__((always_inline)) inline void MixFourFrames(__m256i frames, __m256i gains,
                                                         int32_t *mix) {
    __m256i weighed = _mm256_srai_epi32(_mm256_madd_epi16(frames, gains), 14);
    __m256i *at = reinterpret_cast<__m256i *>(mix);
    if (Accumulate) weighed = _mm256_add_epi32(weighed, _mm256_loadu_si256(at));
    _mm256_storeu_si256(at, weighed);
}

// Eight frames of a voice without delay (in the low halves of the lanes) mixed on both sides.
template <bool Accumulate>
__attribute__((always_inline)) inline void MixCentred(__m256i voice, __m256i gains, int32_t *mix) {
    MixFourFrames<Accumulate>(
        _mm256_permutevar8x32_epi32(voice, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)), gains, mix);
    MixFourFrames<Accumulate>(
        _mm256_permutevar8x32_epi32(voice, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)), gains,
        mix + 8);
}

// Eight stereo frames whose left samples start at left and right samples at right.
template <bool Accumulate>
__attribute__((always_inline)) inline void MixPlaced(const int16_t *left, const int16_t *right,
                                                     __m256i gains, int32_t *mix) {
    const __m256i l =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(left)));
    const __m256i r =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(right)));
    const __m256i low = _mm256_unpacklo_epi32(l, r);  // frames 0, 1 and 4, 5
    const __m256i high = _mm256_unpackhi_epi32(l, r); // frames 2, 3 and 6, 7
    MixFourFrames<Accumulate>(_mm256_permute2x128_si256(low, high, 0x20), gains, mix);
    MixFourFrames<Accumulate>(_mm256_permute2x128_si256(low, high, 0x31), gains, mix + 8);
}

// The positions of sixteen frames in a row: frames 0 to 7 and 8 to 15 of the step, and the
// first one's; and the factor that spreads a pair's offset over its four bytes.
struct SixteenPositions {
    __m256i first, second, advance;
    uint32_t position, step;
    __m256i spread; // 0x02020202 in every lane
};

inline SixteenPositions StartSixteen(uint32_t position, uint32_t step) {
    SixteenPositions at;
    at.position = position;
    at.step = step;
    at.first = _mm256_add_epi32(_mm256_set1_epi32(int32_t(position)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(step)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    at.second = _mm256_add_epi32(at.first, _mm256_set1_epi32(int32_t(8 * step)));
    at.advance = _mm256_set1_epi32(int32_t(16 * step));
    at.spread = _mm256_set1_epi32(0x02020202);
    // Hidden from the optimiser, which would make five shifts and additions of the product.
    __asm__("" : "+x"(at.spread));
    return at;
}

// Interpolates the sixteen frames at at into mono and moves at on by sixteen steps; returns
// the first eight in the low halves of 32-bit lanes, and the second eight through second.
template <bool Shuffled>
__attribute__((always_inline)) inline __m256i
InterpolateSixteen(const int16_t *window, SixteenPositions &at, int16_t *mono, __m256i &second) {
    const __m256i first =
        InterpolateLanes256<Shuffled>(window, at.first, at.position, at.step, at.spread);
    second = InterpolateLanes256<Shuffled>(window, at.second, at.position + 8 * at.step, at.step,
                                           at.spread);
    at.first = _mm256_add_epi32(at.first, at.advance);
    at.second = _mm256_add_epi32(at.second, at.advance);
    at.position += 16 * at.step;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(mono), NarrowSixteen(first, second));
    return first;
}

// The frames of one run between window loads, as MixFrames of voice_mix_kernels.h computes
// them: sixteen at a time, the rest by the 128-bit loops.
template <int Side, bool Accumulate, bool Shuffled>
__attribute__((always_inline)) inline void
MixSixteens(const int16_t *window, uint32_t position, uint32_t step, int16_t *mono, int32_t delay,
            int16_t gainLeft, int16_t gainRight, int32_t *mix, int32_t frames) {
    const int32_t whole = frames & ~15;
    if (whole > 0) {
        const __m256i gains = _mm256_setr_epi32(
            uint16_t(gainLeft), uint16_t(gainRight), uint16_t(gainLeft), uint16_t(gainRight),
            uint16_t(gainLeft), uint16_t(gainRight), uint16_t(gainLeft), uint16_t(gainRight));
        SixteenPositions at = StartSixteen(position, step);
        if (Side == NoSide) {
            for (int32_t k = 0; k < whole; k += 16) {
                __m256i second;
                const __m256i first = InterpolateSixteen<Shuffled>(window, at, mono + k, second);
                MixCentred<Accumulate>(first, gains, mix + 2 * k);
                MixCentred<Accumulate>(second, gains, mix + 2 * k + 16);
            }
        } else {
            // The delayed side is read back from mono, a tile after it was written.
            for (int32_t k = 0; k < whole;) {
                const int32_t end = whole - k < PlacementTile ? whole : k + PlacementTile;
                for (int32_t j = k; j < end; j += 16) {
                    __m256i second;
                    (void)InterpolateSixteen<Shuffled>(window, at, mono + j, second);
                }
                for (; k < end; k += 8) {
                    const int16_t *voice = mono + k;
                    const int16_t *delayed = mono + k - delay;
                    MixPlaced<Accumulate>(Side == LeftSide ? delayed : voice,
                                          Side == LeftSide ? voice : delayed, gains, mix + 2 * k);
                }
            }
        }
        position += uint32_t(whole) * step;
    }
    if (whole < frames) {
        MixRun<Side, Accumulate, true>(window, position, step, mono + whole, delay, gainLeft,
                                       gainRight, mix + 2 * whole, frames - whole);
    }
}

// MixSixteens with the neighbours shuffled where the step allows, else gathered.
template <int Side, bool Accumulate>
__attribute__((always_inline)) inline void
MixRun256(const int16_t *window, uint32_t position, uint32_t step, int16_t *mono, int32_t delay,
          int16_t gainLeft, int16_t gainRight, int32_t *mix, int32_t frames) {
    if (step <= GroupShuffleStepLimit) {
        MixSixteens<Side, Accumulate, true>(window, position, step, mono, delay, gainLeft,
                                            gainRight, mix, frames);
    } else {
        MixSixteens<Side, Accumulate, false>(window, position, step, mono, delay, gainLeft,
                                             gainRight, mix, frames);
    }
}

// One block of 1 to 1024 frames, as MixBlock of voice_mix_kernels.h.
template <int Side, bool Accumulate>
int32_t MixBlock256(StereoDelay *delay, Resampler *resampler, int16_t gainLeft, int16_t gainRight,
                    int32_t *mix, int32_t frames) {
    return MixBlockWith<Side, MixRun256<Side, Accumulate>>(delay, resampler, gainLeft, gainRight,
                                                           mix, frames);
}

// The frames of one run written into out, sixteen at a time, the rest by the 128-bit loops.
template <bool Shuffled>
__attribute__((always_inline)) inline void ResampleSixteens(const int16_t *window,
                                                            uint32_t position, uint32_t step,
                                                            int16_t *out, int32_t frames) {
    const int32_t whole = frames & ~15;
    if (whole > 0) {
        SixteenPositions at = StartSixteen(position, step);
        for (int32_t k = 0; k < whole; k += 16) {
            __m256i second;
            (void)InterpolateSixteen<Shuffled>(window, at, out + k, second);
        }
        position += uint32_t(whole) * step;
    }
    if (whole < frames) Interpolate(window, position, step, out + whole, frames - whole);
}

__attribute__((always_inline)) inline void ResampleRun256(const int16_t *window, uint32_t position,
                                                          uint32_t step, int16_t *out,
                                                          int32_t frames) {
    if (step <= GroupShuffleStepLimit) {
        ResampleSixteens<true>(window, position, step, out, frames);
    } else {
        ResampleSixteens<false>(window, position, step, out, frames);
    }
}

} // namespace

BlockMixer BlockMixerAvx2(const StereoDelay *delay, bool accumulate) {
    if (delay->delayLeft != 0)
        return accumulate ? MixBlock256<LeftSide, true> : MixBlock256<LeftSide, false>;
    if (delay->delayRight != 0)
        return accumulate ? MixBlock256<RightSide, true> : MixBlock256<RightSide, false>;
    return accumulate ? MixBlock256<NoSide, true> : MixBlock256<NoSide, false>;
}

int32_t ResampleAvx2(Resampler *resampler, int16_t *out, int32_t frames) {
    const int16_t *window = resampler->buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    return ResampleRuns(resampler, frames, [&](uint32_t position, int32_t done, int32_t run) {
        ResampleRun256(window, position, step, out + done, run);
    });
}

// Sixteen stereo frames at a time in 256-bit registers; a remainder goes as the last sixteen,
// overlapping frames already written (they are written again with the same values).
void PlaceStereoDelayBlockAvx2(StereoDelay *delay, int16_t *out, int32_t frames) {
    if (frames < 16) {
        PlaceStereoDelayBlock(delay, out, frames);
        return;
    }
    const int16_t *input = delay->monoBuffer + StereoDelayHistory;
    const int16_t *left = input - delay->delayLeft;
    const int16_t *right = input - delay->delayRight;
    auto placeSixteen = [&](int32_t k) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + k));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + k));
        const __m256i low = _mm256_unpacklo_epi16(l, r);  // frames 0 to 3 and 8 to 11
        const __m256i high = _mm256_unpackhi_epi16(l, r); // frames 4 to 7 and 12 to 15
        __m256i *at = reinterpret_cast<__m256i *>(out + 2 * k);
        _mm256_storeu_si256(at, _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(low, high, 0x31));
    };
    int32_t k = 0;
    for (; k + 16 <= frames; k += 16)
        placeSixteen(k);
    if (k < frames) placeSixteen(frames - 16);
    KeepStereoDelayHistory(delay, frames);
}
#endif
