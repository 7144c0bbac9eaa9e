// The fused voice path: a VoiceChain (SampleSource, Resampler, StereoDelay) rendered straight
// into the mix in one pass over its frames, with the same output and node states as pulling
// the chain and mixing what it writes.
#pragma once

#include "nodes/audio_node.h"

// True when voiceChain holds a Resampler followed by a StereoDelay at its end, which is what
// MixVoiceChain needs; an empty chain is not fused.
bool VoiceChainFusable(const NodeList *voiceChain);

// True when node is a VoiceTap whose VoiceChain is VoiceChainFusable.
bool VoiceTapFusable(const AudioNode *node);

// Renders frames stereo frames of voiceChain (VoiceChainFusable), weighs them by the gains
// (2.14) and adds them into mix (or, when accumulate is false, writes them there); the mix
// wraps in 32 bits. Returns what the chain's last node would return for a Process of frames
// frames, and leaves every node in the state that Process leaves.
int32_t MixVoiceChain(NodeList *voiceChain, int16_t gainLeft, int16_t gainRight, int32_t *mix,
                      int32_t frames, bool accumulate);
