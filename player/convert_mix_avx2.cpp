// The conversion of the mix to 16 bits compiled for AVX2 (the build gives this file -mavx2 on
// x86-64), which the render loop takes only where the player found AVX2 on the processor: the
// products are real 32-bit multiplications, eight samples at a time.
#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "convert_mix_avx2.cpp must be compiled with -mavx2"
#endif
#include "player/player_internal.h"

#include <immintrin.h>

namespace {

// Eight samples x, with t the threshold and g the gain: a sample within the threshold gives
// bits 16 to 31 of x g, which fits 32 bits there; one beyond it gives 32767 or -32767.
// ByMinimum (for gains of 2 to 65536): x > t is taken down to t, whose product t g then lies
// between 0x7FFF0000 and 0x7FFFFFFF, so it gives 32767 itself; and t stays below 2^30, so
// min(x, t) + t is negative exactly where x < -t, and its sign bit picks -32767 there (a select
// by the sign bit of each 32-bit lane: no floating-point arithmetic, whatever its name says).
// Otherwise both sides are compared.
template <bool ByMinimum>
__attribute__((always_inline)) inline __m256i ConvertLanes(const int32_t *mix, __m256i threshold,
                                                           __m256i negative, __m256i gain) {
    const __m256i high = _mm256_set1_epi32(32767), low = _mm256_set1_epi32(-32767);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mix));
    if (ByMinimum) {
        const __m256i kept = _mm256_min_epi32(x, threshold);
        const __m256i product = _mm256_srai_epi32(_mm256_mullo_epi32(kept, gain), 16);
        const __m256 below = _mm256_castsi256_ps(_mm256_add_epi32(kept, threshold));
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(product), _mm256_castsi256_ps(low), below));
    }
    const __m256i product = _mm256_srai_epi32(_mm256_mullo_epi32(x, gain), 16);
    const __m256i clipped = _mm256_blendv_epi8(product, high, _mm256_cmpgt_epi32(x, threshold));
    return _mm256_blendv_epi8(clipped, low, _mm256_cmpgt_epi32(negative, x));
}

// Sixteen samples: two groups of eight, narrowed (every value fits 16 bits) and put back in
// order (the narrowing works within each half of the register).
template <bool ByMinimum>
__attribute__((always_inline)) inline void ConvertSixteen(const int32_t *mix, int16_t *output,
                                                          __m256i threshold, __m256i negative,
                                                          __m256i gain) {
    const __m256i first = ConvertLanes<ByMinimum>(mix, threshold, negative, gain);
    const __m256i second = ConvertLanes<ByMinimum>(mix + 8, threshold, negative, gain);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(output),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8));
}

template <bool ByMinimum>
size_t ConvertBlocks(const int32_t *mix, size_t samples, int16_t *output, int32_t gain,
                     int32_t threshold) {
    const __m256i t = _mm256_set1_epi32(threshold);
    const __m256i negative = _mm256_set1_epi32(-threshold);
    const __m256i g = _mm256_set1_epi32(gain);
    size_t i = 0;
    for (; i + 64 <= samples; i += 64) {
        for (size_t j = 0; j < 64; j += 16)
            ConvertSixteen<ByMinimum>(mix + i + j, output + i + j, t, negative, g);
    }
    for (; i + 16 <= samples; i += 16)
        ConvertSixteen<ByMinimum>(mix + i, output + i, t, negative, g);
    // The last samples as the last sixteen, overlapping samples already converted: converting
    // a sample again writes the same value.
    if (i < samples && samples >= 16) {
        ConvertSixteen<ByMinimum>(mix + samples - 16, output + samples - 16, t, negative, g);
        i = samples;
    }
    return i;
}

} // namespace

// Takes the player's gain and its clip threshold; converts the samples in blocks of sixteen and
// returns how many it converted: all of them from 16 samples on, else none.
size_t ConvertRangeAvx2(const int32_t *mix, size_t samples, int16_t *output, int32_t gain,
                        int32_t threshold) {
    if (gain >= 2 && gain <= 65536 && threshold == 0x7FFFFFFF / gain)
        return ConvertBlocks<true>(mix, samples, output, gain, threshold);
    return ConvertBlocks<false>(mix, samples, output, gain, threshold);
}
#endif
