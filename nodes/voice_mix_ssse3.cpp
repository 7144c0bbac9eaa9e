// The fused voice path's loops compiled for SSSE3 (the build gives this file -mssse3 on
// x86-64): the byte-shuffle path, which the render loop takes only where the player found
// SSSE3 on the processor; and the same resampling of mono frames for the voices of echo tracks.
#if defined(__x86_64__)
#if !defined(__SSSE3__)
#error "voice_mix_ssse3.cpp must be compiled with -mssse3"
#endif
#include "nodes/voice_mix_kernels.h"

BlockMixer BlockMixerSsse3(const StereoDelay *delay, bool accumulate) {
    return BlockMixerFor<true>(delay, accumulate);
}

int32_t ResampleSsse3(Resampler *resampler, int16_t *out, int32_t frames) {
    return ResampleInto(resampler, out, frames);
}
#endif
