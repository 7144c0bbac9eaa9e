// 128-bit integer vectors for the render path. GCC and Clang compile these generic vector types
// to SSE2 on x86-64, to NEON on AArch64 and to WebAssembly's 128-bit SIMD where it is enabled
// (-msimd128), and to plain scalar code on other targets, so the inner loops are written once.
// The few operations that the generic types cannot say cheaply on SSE2 or WebAssembly SIMD
// (pairwise multiply-add, widening and high halves of products, saturating narrowing, byte
// shuffles) use their instructions there.
#pragma once

#include "base/c_library.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// The render path reads a pair of 16-bit samples as one 32-bit lane, the earlier sample in the
// low half, and a 16.16 position as its fraction followed by its integer part.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the vector code assumes little endian");

typedef int16_t Int16x8 __attribute__((vector_size(16)));
typedef int16_t Int16x4 __attribute__((vector_size(8)));
typedef uint16_t Uint16x8 __attribute__((vector_size(16)));
typedef int32_t Int32x4 __attribute__((vector_size(16)));
typedef uint32_t Uint32x4 __attribute__((vector_size(16)));
typedef uint8_t Uint8x16 __attribute__((vector_size(16)));

// Every helper here has internal linkage: a file compiled for a wider instruction set (the
// SSSE3 path) keeps its own copies, which the linker never hands to code of the baseline.

// Eight samples from memory of any alignment.
static inline Int16x8 LoadInt16x8(const int16_t *from) {
    Int16x8 value;
    memcpy(&value, from, sizeof value);
    return value;
}

// Eight samples to memory of any alignment.
static inline void StoreInt16x8(int16_t *to, Int16x8 value) {
    memcpy(to, &value, sizeof value);
}

static inline Int32x4 LoadInt32x4(const int32_t *from) {
    Int32x4 value;
    memcpy(&value, from, sizeof value);
    return value;
}

static inline void StoreInt32x4(int32_t *to, Int32x4 value) {
    memcpy(to, &value, sizeof value);
}

// Lane i of the result is a[2i] * b[2i] + a[2i + 1] * b[2i + 1], exact in 32 bits unless all
// four factors are -32768.
static inline Int32x4 MultiplyAddPairs(Int16x8 a, Int16x8 b) {
#if defined(__SSE2__)
    return reinterpret_cast<Int32x4>(__builtin_ia32_pmaddwd128(a, b));
#elif defined(__wasm_simd128__)
    // Wraps as the sum below does when all four factors are -32768.
    return reinterpret_cast<Int32x4>(
        wasm_i32x4_dot_i16x8(reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(b)));
#else
    Int32x4 a32 = reinterpret_cast<Int32x4>(a);
    Int32x4 b32 = reinterpret_cast<Int32x4>(b);
    Int32x4 low = ((a32 << 16) >> 16) * ((b32 << 16) >> 16);
    Int32x4 high = (a32 >> 16) * (b32 >> 16);
    return reinterpret_cast<Int32x4>(reinterpret_cast<Uint32x4>(low) +
                                     reinterpret_cast<Uint32x4>(high));
#endif
}

// The eight products a[i] * b[i] in 32 bits: lanes 0 to 3 in low, lanes 4 to 7 in high.
static inline void MultiplyWide(Int16x8 a, Int16x8 b, Int32x4 &low, Int32x4 &high) {
#if defined(__SSE2__)
    // The low halves of the products wrap; unsigned lanes say so.
    Int16x8 lowHalves =
        reinterpret_cast<Int16x8>(reinterpret_cast<Uint16x8>(a) * reinterpret_cast<Uint16x8>(b));
    Int16x8 highHalves = __builtin_ia32_pmulhw128(a, b);
    low = reinterpret_cast<Int32x4>(
        __builtin_shufflevector(lowHalves, highHalves, 0, 8, 1, 9, 2, 10, 3, 11));
    high = reinterpret_cast<Int32x4>(
        __builtin_shufflevector(lowHalves, highHalves, 4, 12, 5, 13, 6, 14, 7, 15));
#elif defined(__wasm_simd128__)
    const v128_t x = reinterpret_cast<v128_t>(a);
    const v128_t y = reinterpret_cast<v128_t>(b);
    low = reinterpret_cast<Int32x4>(wasm_i32x4_extmul_low_i16x8(x, y));
    high = reinterpret_cast<Int32x4>(wasm_i32x4_extmul_high_i16x8(x, y));
#else
    low = __builtin_convertvector(__builtin_shufflevector(a, a, 0, 1, 2, 3), Int32x4) *
          __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1, 2, 3), Int32x4);
    high = __builtin_convertvector(__builtin_shufflevector(a, a, 4, 5, 6, 7), Int32x4) *
           __builtin_convertvector(__builtin_shufflevector(b, b, 4, 5, 6, 7), Int32x4);
#endif
}

// Lane i of the result is bits 16 to 31 of the unsigned product a[i] * b[i].
static inline Uint16x8 MultiplyHighUnsigned(Uint16x8 a, Uint16x8 b) {
#if defined(__SSE2__)
    return reinterpret_cast<Uint16x8>(
        __builtin_ia32_pmulhuw128(reinterpret_cast<Int16x8>(a), reinterpret_cast<Int16x8>(b)));
#elif defined(__wasm_simd128__)
    const v128_t x = reinterpret_cast<v128_t>(a);
    const v128_t y = reinterpret_cast<v128_t>(b);
    const v128_t low = wasm_u32x4_extmul_low_u16x8(x, y);
    const v128_t high = wasm_u32x4_extmul_high_u16x8(x, y);
    // The high half of each 32-bit product is its odd 16-bit lane.
    return reinterpret_cast<Uint16x8>(wasm_i16x8_shuffle(low, high, 1, 3, 5, 7, 9, 11, 13, 15));
#else
    typedef uint16_t Uint16x4 __attribute__((vector_size(8)));
    typedef uint32_t Uint32x4Wide __attribute__((vector_size(16)));
    Uint16x4 aLow = __builtin_shufflevector(a, a, 0, 1, 2, 3);
    Uint16x4 aHigh = __builtin_shufflevector(a, a, 4, 5, 6, 7);
    Uint16x4 bLow = __builtin_shufflevector(b, b, 0, 1, 2, 3);
    Uint16x4 bHigh = __builtin_shufflevector(b, b, 4, 5, 6, 7);
    Uint32x4Wide low =
        __builtin_convertvector(aLow, Uint32x4Wide) * __builtin_convertvector(bLow, Uint32x4Wide);
    Uint32x4Wide high =
        __builtin_convertvector(aHigh, Uint32x4Wide) * __builtin_convertvector(bHigh, Uint32x4Wide);
    Uint16x4 lowHalf = __builtin_convertvector(low >> 16, Uint16x4);
    Uint16x4 highHalf = __builtin_convertvector(high >> 16, Uint16x4);
    return __builtin_shufflevector(lowHalf, highHalf, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// The lanes of a, then those of b, as 16-bit lanes. Every lane must lie in -32768..32767.
static inline Int16x8 Narrow(Int32x4 a, Int32x4 b) {
#if defined(__SSE2__)
    // Saturating, which changes nothing for values in range.
    return __builtin_ia32_packssdw128(a, b);
#elif defined(__wasm_simd128__)
    // Saturating too.
    return reinterpret_cast<Int16x8>(
        wasm_i16x8_narrow_i32x4(reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(b)));
#else
    Int16x4 low = __builtin_convertvector(a, Int16x4);
    Int16x4 high = __builtin_convertvector(b, Int16x4);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// Two weights of 0..65536 for the two samples of each 16-bit pair, held as this platform
// multiplies best: where pairs of 16-bit lanes multiply and add in one instruction (SSE2,
// WebAssembly SIMD) a weight w is kept whole (when below 32768) and as 256 wh + wl; elsewhere
// in 32-bit lanes.
#if defined(__SSE2__) || defined(__wasm_simd128__)
#define DBM_PAIR_WEIGHTS_16 1
#endif
struct PairWeights {
#if defined(DBM_PAIR_WEIGHTS_16)
    Int16x8 whole, high, low;
#else
    Int32x4 first, second;
#endif
};

static inline PairWeights MakePairWeights(int32_t first, int32_t second) {
    PairWeights weights;
#if defined(DBM_PAIR_WEIGHTS_16)
    auto lanes = [](int32_t a, int32_t b) {
        return Int16x8{int16_t(a), int16_t(b), int16_t(a), int16_t(b),
                       int16_t(a), int16_t(b), int16_t(a), int16_t(b)};
    };
    weights.whole = lanes(first, second);
    weights.high = lanes(first >> 8, second >> 8);
    weights.low = lanes(first & 255, second & 255);
#else
    const Int32x4 zero = {0, 0, 0, 0};
    weights.first = zero + first;
    weights.second = zero + second;
#endif
    return weights;
}

// Whether WeighPairs may take its Whole way for weights a, b, c, d (each 0..65536): with 16-bit
// weights when each is below 32768 and they add up to at most 65536.
static inline bool PairWeightsWhole(int32_t a, int32_t b, int32_t c, int32_t d) {
#if defined(DBM_PAIR_WEIGHTS_16)
    return a < 32768 && b < 32768 && c < 32768 && d < 32768 && int64_t{a} + b + c + d <= 65536;
#else
    (void)a, (void)b, (void)c, (void)d;
    return false;
#endif
}

// Lane i: floor((x[2i] wx0 + x[2i+1] wx1 + y[2i] wy0 + y[2i+1] wy1) / 65536), for weights whose
// four values add up to at most 65536 (so that the sum fits 32 bits). Whole selects the way for
// weights that PairWeightsWhole accepts.
template <bool Whole>
__attribute__((always_inline)) static inline Int32x4 WeighPairs(Int16x8 x, const PairWeights &wx,
                                                                Int16x8 y, const PairWeights &wy) {
#if defined(DBM_PAIR_WEIGHTS_16)
    if (Whole) return (MultiplyAddPairs(x, wx.whole) + MultiplyAddPairs(y, wy.whole)) >> 16;
    // With each sum taken as 256 h + l (h and l the sums with the wh and the wl),
    // floor(s / 65536) = floor((h + floor(l / 256)) / 256).
    const Int32x4 high = MultiplyAddPairs(x, wx.high) + MultiplyAddPairs(y, wy.high);
    const Int32x4 low = MultiplyAddPairs(x, wx.low) + MultiplyAddPairs(y, wy.low);
    return (high + (low >> 8)) >> 8;
#else
    const Int32x4 x32 = reinterpret_cast<Int32x4>(x);
    const Int32x4 y32 = reinterpret_cast<Int32x4>(y);
    return (wx.first * ((x32 << 16) >> 16) + wx.second * (x32 >> 16) +
            wy.first * ((y32 << 16) >> 16) + wy.second * (y32 >> 16)) >>
           16;
#endif
}

// Byte shuffles with indices from a vector: NEON's table lookup on AArch64, SSSE3's byte
// shuffle on x86-64 in files compiled for it, WebAssembly's swizzle with SIMD. DBM_BYTE_SHUFFLE
// says whether this file has them.
#if defined(__aarch64__) || defined(__SSSE3__) || defined(__wasm_simd128__)
#define DBM_BYTE_SHUFFLE 1
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

// Byte i of the result is byte indices[i] (0..15) of table.
__attribute__((always_inline)) static inline Uint8x16 ShuffleBytes(Uint8x16 table,
                                                                   Uint8x16 indices) {
#if defined(__aarch64__)
    return (Uint8x16)vqtbl1q_u8((uint8x16_t)table, (uint8x16_t)indices);
#elif defined(__wasm_simd128__)
    return reinterpret_cast<Uint8x16>(
        wasm_i8x16_swizzle(reinterpret_cast<v128_t>(table), reinterpret_cast<v128_t>(indices)));
#else
    typedef char Char8x16 __attribute__((vector_size(16)));
    return (Uint8x16)__builtin_ia32_pshufb128((Char8x16)table, (Char8x16)indices);
#endif
}
#endif
