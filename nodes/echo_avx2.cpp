// The echo's line arithmetic for AVX2 (the build gives this file -mavx2 on x86-64), which the
// render loop takes only where the player found AVX2 on the processor: eight frames a step, with
// the output frames weighed by the channel's gains and added into the mix in the same pass.
// Weights below 32768 (those of most echo settings) go as pairs of 16-bit lanes into pairwise
// multiply-adds; others as real 32-bit products.
#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "echo_avx2.cpp must be compiled with -mavx2"
#endif
#include "nodes/echo_kernels.h"

#include <immintrin.h>

namespace {

// The weights of the line and the output and the gains, in 32-bit lanes of stereo frames
// (left, right, ...).
struct EchoWeights {
    __m256i inputSame, inputCross, feedbackSame, feedbackCross, dry, wet, gains;
};

// Four frames: in and delayed give the new line frames (returned in 32-bit lanes) and the
// output frames, which are weighed and added into (Accumulate) or written at mix. Each lane
// computes what EchoFrame computes: the sums fit 32 bits for the weights LanesFit accepts.
template <bool Accumulate>
__attribute__((always_inline)) inline __m256i EchoFour(const EchoWeights &w, const int16_t *in,
                                                       const int16_t *delayed, int32_t *mix) {
    const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    const __m256i d =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(delayed)));
    // The other side of each frame.
    const __m256i xOther = _mm256_shuffle_epi32(x, 0xB1);
    const __m256i dOther = _mm256_shuffle_epi32(d, 0xB1);
    const __m256i input = _mm256_add_epi32(_mm256_mullo_epi32(x, w.inputSame),
                                           _mm256_mullo_epi32(xOther, w.inputCross));
    const __m256i feedback = _mm256_add_epi32(_mm256_mullo_epi32(d, w.feedbackSame),
                                              _mm256_mullo_epi32(dOther, w.feedbackCross));
    const __m256i out = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(x, w.dry), _mm256_mullo_epi32(d, w.wet)), 8);
    __m256i weighed = _mm256_srai_epi32(_mm256_mullo_epi32(out, w.gains), 14);
    __m256i *at = reinterpret_cast<__m256i *>(mix);
    if (Accumulate) weighed = _mm256_add_epi32(weighed, _mm256_loadu_si256(at));
    _mm256_storeu_si256(at, weighed);
    return _mm256_srai_epi32(_mm256_add_epi32(input, feedback), 16);
}

template <bool Accumulate>
void EchoGroups(const EchoWeights &w, const int16_t *in, const int16_t *delayed, int16_t *written,
                int32_t *mix, int32_t groups) {
    for (int32_t g = 0; g < groups; g++) {
        const __m256i first = EchoFour<Accumulate>(w, in + 16 * g, delayed + 16 * g, mix + 16 * g);
        const __m256i second =
            EchoFour<Accumulate>(w, in + 16 * g + 8, delayed + 16 * g + 8, mix + 16 * g + 8);
        // Every line sample fits 16 bits; the narrowing works within each half of the register.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(written + 16 * g),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8));
    }
}

// The weights as pairs of 16-bit lanes, for weights below 32768 (WholeWeights): pairwise
// multiply-adds of the interleaved frames then give each side's sum of two products at once.
struct PairedWeights {
    __m256i inputLeft, inputRight;       // (same, cross) and (cross, same) for the input frames
    __m256i feedbackLeft, feedbackRight; // the same for the delayed frames
    __m256i output;                      // (dry, wet) for the pairs (input, delayed)
    __m256i gains;                       // (left gain, 0) and (right gain, 0) in turn
};

inline __m256i Pair(int32_t low, int32_t high) {
    return _mm256_set1_epi32(int32_t(uint32_t(low & 0xFFFF) | (uint32_t(high) << 16)));
}

// Eight frames the paired way: the same sums as EchoFour, each product exact in 32 bits.
template <bool Accumulate>
__attribute__((always_inline)) inline void EchoEight(const PairedWeights &w, const int16_t *in,
                                                     const int16_t *delayed, int16_t *written,
                                                     int32_t *mix) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(delayed));
    const __m256i left = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(x, w.inputLeft), _mm256_madd_epi16(d, w.feedbackLeft)),
        16);
    const __m256i right = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(x, w.inputRight), _mm256_madd_epi16(d, w.feedbackRight)),
        16);
    // Frames 0, 1, 4, 5 and 2, 3, 6, 7 in the halves, so that the pairs (input, delayed) of
    // each half come out as frames 0 to 3 and 4 to 7.
    const __m256i xs = _mm256_permute4x64_epi64(x, 0xD8);
    const __m256i ds = _mm256_permute4x64_epi64(d, 0xD8);
    const __m256i first =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xs, ds), w.output), 8);
    const __m256i second =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xs, ds), w.output), 8);
    // Every output sample fits 16 bits, so its low half is the sample itself.
    __m256i weighedFirst = _mm256_srai_epi32(_mm256_madd_epi16(first, w.gains), 14);
    __m256i weighedSecond = _mm256_srai_epi32(_mm256_madd_epi16(second, w.gains), 14);
    __m256i *at = reinterpret_cast<__m256i *>(mix);
    if (Accumulate) {
        weighedFirst = _mm256_add_epi32(weighedFirst, _mm256_loadu_si256(at));
        weighedSecond = _mm256_add_epi32(weighedSecond, _mm256_loadu_si256(at + 1));
    }
    _mm256_storeu_si256(at, weighedFirst);
    _mm256_storeu_si256(at + 1, weighedSecond);
    // The line frames fit 16 bits: left in the low half of each pair, right in the high half.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(written),
                        _mm256_blend_epi16(left, _mm256_slli_epi32(right, 16), 0xAA));
}

template <bool Accumulate>
void EchoGroupsPaired(const PairedWeights &w, const int16_t *in, const int16_t *delayed,
                      int16_t *written, int32_t *mix, int32_t groups) {
    for (int32_t g = 0; g < groups; g++)
        EchoEight<Accumulate>(w, in + 16 * g, delayed + 16 * g, written + 16 * g, mix + 16 * g);
}

} // namespace

void EchoMixGroupsAvx2(const Echo *echo, const int16_t *in, const int16_t *delayed,
                       int16_t *written, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                       int32_t groups, bool accumulate) {
    const int32_t is = echo->inputSame, ic = echo->inputCross;
    const int32_t fs = echo->feedbackSame, fc = echo->feedbackCross;
    if (is < 32768 && ic < 32768 && fs < 32768 && fc < 32768) {
        PairedWeights p;
        p.inputLeft = Pair(is, ic);
        p.inputRight = Pair(ic, is);
        p.feedbackLeft = Pair(fs, fc);
        p.feedbackRight = Pair(fc, fs);
        p.output = Pair(echo->dryGain, echo->wetGain);
        p.gains = _mm256_setr_epi32(uint16_t(gainLeft), uint16_t(gainRight), uint16_t(gainLeft),
                                    uint16_t(gainRight), uint16_t(gainLeft), uint16_t(gainRight),
                                    uint16_t(gainLeft), uint16_t(gainRight));
        if (accumulate) {
            EchoGroupsPaired<true>(p, in, delayed, written, mix, groups);
        } else {
            EchoGroupsPaired<false>(p, in, delayed, written, mix, groups);
        }
        return;
    }
    EchoWeights w;
    w.inputSame = _mm256_set1_epi32(echo->inputSame);
    w.inputCross = _mm256_set1_epi32(echo->inputCross);
    w.feedbackSame = _mm256_set1_epi32(echo->feedbackSame);
    w.feedbackCross = _mm256_set1_epi32(echo->feedbackCross);
    w.dry = _mm256_set1_epi32(echo->dryGain);
    w.wet = _mm256_set1_epi32(echo->wetGain);
    w.gains = _mm256_setr_epi32(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight,
                                gainLeft, gainRight);
    if (accumulate) {
        EchoGroups<true>(w, in, delayed, written, mix, groups);
    } else {
        EchoGroups<false>(w, in, delayed, written, mix, groups);
    }
}
#endif
