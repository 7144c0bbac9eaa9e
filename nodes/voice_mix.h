// The fused voice path: a VoiceChain (SampleSource, Resampler, StereoDelay) rendered straight
// into the mix in one pass over its frames, with the same output and node states as pulling
// the chain and mixing what it writes.
#pragma once

#include "nodes/audio_node.h"

// The vector paths of the render loop; each gives the same output. The baseline is SSE2 on
// x86-64 and NEON (with its table lookups) on AArch64; on x86-64 processors with SSSE3 the
// byte-shuffle path reads the neighbours of steps up to 2 with byte shuffles, and with AVX2 the
// voice loops go sixteen frames a step in 256-bit registers (the neighbours by byte shuffles, or
// gathered for steps above 2), and the echo and the conversion to 16 bits multiply in 32-bit
// lanes.
enum VectorPath : int32_t { VectorPathBaseline = 0, VectorPathByteShuffle = 1, VectorPathAvx2 = 2 };

// The widest VectorPath this processor runs.
int32_t BestVectorPath();

// True when voiceChain holds a Resampler followed by a StereoDelay at its end, which is what
// MixVoiceChain needs; an empty chain is not fused.
bool VoiceChainFusable(const NodeList *voiceChain);

// True when node is a VoiceTap whose VoiceChain is VoiceChainFusable.
bool VoiceTapFusable(const AudioNode *node);

// Renders frames stereo frames of voiceChain (VoiceChainFusable), weighs them by the gains
// (2.14) and adds them into mix (or, when accumulate is false, writes them there); the mix
// wraps in 32 bits. vectorPath is a VectorPath this processor runs (BestVectorPath or below).
// Returns what the chain's last node would return for a Process of frames frames, and leaves
// every node in the state that Process leaves.
int32_t MixVoiceChain(NodeList *voiceChain, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                      int32_t frames, bool accumulate, int32_t vectorPath);

// Writes frames stereo frames of voiceChain (VoiceChainFusable) into out, exactly what a Process
// of the chain's last node writes, on vectorPath (BestVectorPath or below). Returns what that
// Process returns and leaves every node in the state it leaves.
int32_t RenderVoiceChain(NodeList *voiceChain, int16_t *out, int32_t frames, int32_t vectorPath);
