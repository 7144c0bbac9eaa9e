// The fused voice path's loops compiled for AVX2 (the build gives this file -mavx2 on x86-64):
// the byte-shuffle path with the three-operand encoding of the same 128-bit operations, which the
// render loop takes only where the player found AVX2 on the processor (and the system saves its
// registers).
#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "voice_mix_avx2.cpp must be compiled with -mavx2"
#endif
#include "nodes/voice_mix_kernels.h"

BlockMixer BlockMixerAvx2(const StereoDelay *delay, bool accumulate) {
    return BlockMixerFor<true>(delay, accumulate);
}
#endif
