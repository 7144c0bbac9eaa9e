// The render loop: ticks at their frames, every active channel pulled between them and mixed
// with its gains, and the mix converted to clipped 16-bit stereo.
#include "base/mix_kernels.h"
#include "nodes/echo.h"
#include "nodes/voice_mix.h"
#include "player/player_internal.h"

// Adds (Accumulate) or writes two channels at once, each weighted by its own gains: one pass
// over the mix instead of two. The sum wraps in 32 bits like two single additions, so the
// result is the same.
template <bool Accumulate>
static void AddTwo(int32_t *mix, const int16_t *first, const Channel *a, const int16_t *second,
                   const Channel *b, int32_t frames) {
    const Int16x8 aGains = GainLanes(a->gainLeft, a->gainRight);
    const Int16x8 bGains = GainLanes(b->gainLeft, b->gainRight);
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        Uint32x4 aFirst, aSecond, bFirst, bSecond;
        Weigh(LoadInt16x8(first + 2 * j), aGains, aFirst, aSecond);
        Weigh(LoadInt16x8(second + 2 * j), bGains, bFirst, bSecond);
        MixFour<Accumulate>(mix + 2 * j, aFirst + bFirst, aSecond + bSecond);
    }
    for (; j < frames; ++j) {
        const uint32_t left =
            WeighOne(first[2 * j], a->gainLeft) + WeighOne(second[2 * j], b->gainLeft);
        const uint32_t right =
            WeighOne(first[2 * j + 1], a->gainRight) + WeighOne(second[2 * j + 1], b->gainRight);
        MixOne<Accumulate>(mix + 2 * j, left, right);
    }
}

// How a channel goes into the mix in a slice.
enum FusedWayKind : int32_t {
    Chained = 0,    // its effect chain is pulled and the frames it writes are mixed
    FusedVoice = 1, // MixVoiceChain: the voice straight into the mix
    FusedEcho = 2,  // MixEchoTrack: the voice rendered by the path's kernels, then the echo
};

// How the channel goes into the mix in this slice: the fused ways only for an unmuted channel
// whose EffectChain holds nothing but the VoiceTap (FusedVoice) or ends in an Echo after it
// (FusedEcho), on a fusable VoiceChain, and never while the player forces the chains. This is
// the one place the choice is made for a channel; only peak metering (MixSlice) sends the whole
// slice down the chains.
static int32_t FusedWay(const Player *player, const Channel *channel) {
    if (player->forceChained != 0 || channel->muted != 0) return Chained;
    const AudioNode *last = channel->effectChain.tailPred;
    if (VoiceTapFusable(last)) return FusedVoice;
    return EchoTrackFusable(last) ? FusedEcho : Chained;
}

// MixChannel for every channel in track order over one slice, with the same sums: channels
// that can go a fused way are rendered straight into the mix (an echo track's voice through the
// free half of the channel buffer); the others are pulled in turn
// into one half of the channel buffer, and every second one is added together with the one
// before (one by one without room for two slices in the buffer). The first channel to reach
// the mix writes it instead of adding, so the mix is cleared only when no channel sounds.
// While peaks are measured every channel goes through MixChannel, which measures them, into
// a cleared mix: the same sums, so the same output.
static void MixSlice(Player *player, int32_t mixPosition, int32_t frames) {
    const int32_t tracks = player->module->trackCount;
    int32_t *mix = player->mixBuffer + size_t(mixPosition) * 2;
    if (player->peakMetering != 0) {
        memset(mix, 0, size_t(frames) * 2 * sizeof(int32_t));
        for (int32_t i = 0; i < tracks; ++i)
            MixChannel(player, i, mixPosition, frames);
        return;
    }
    const bool pairs = uint64_t(frames) * 2 <= player->bufferFrames;
    int16_t *halves[2] = {player->channelBuffer,
                          player->channelBuffer + (pairs ? size_t(frames) * 2 : 0)};
    int32_t into = 0;
    bool written = false;             // the mix holds a channel's frames
    const Channel *waiting = nullptr; // pulled and audible, not yet added; in halves[1 - into]
    for (int32_t i = 0; i < tracks; ++i) {
        Channel *channel = &player->channels[i];
        if (channel->active == 0 || NodeListIsEmpty(&channel->effectChain)) continue;
        AudioNode *last = channel->effectChain.tailPred;
        const int32_t fused = FusedWay(player, channel);
        if (fused == FusedVoice) {
            channel->active =
                MixVoiceChain(&channel->voiceChain, channel->gainLeft, channel->gainRight, mix,
                              frames, written, player->vectorPath);
            written = written || frames > 0;
            continue;
        }
        if (fused == FusedEcho) {
            channel->active = MixEchoTrack(last, channel->gainLeft, channel->gainRight, mix, frames,
                                           written, player->vectorPath, halves[into]);
            written = written || frames > 0;
            continue;
        }
        channel->active = last->Process(last, halves[into], frames);
        if (channel->muted != 0 || frames == 0) continue;
        if (!pairs) {
            if (written) {
                MixStereo<true>(mix, halves[0], channel->gainLeft, channel->gainRight, frames);
            } else {
                MixStereo<false>(mix, halves[0], channel->gainLeft, channel->gainRight, frames);
            }
            written = true;
        } else if (waiting == nullptr) {
            waiting = channel;
            into = 1 - into;
        } else {
            if (written) {
                AddTwo<true>(mix, halves[1 - into], waiting, halves[into], channel, frames);
            } else {
                AddTwo<false>(mix, halves[1 - into], waiting, halves[into], channel, frames);
            }
            written = true;
            waiting = nullptr;
        }
    }
    if (waiting != nullptr) {
        if (written) {
            MixStereo<true>(mix, halves[1 - into], waiting->gainLeft, waiting->gainRight, frames);
        } else {
            MixStereo<false>(mix, halves[1 - into], waiting->gainLeft, waiting->gainRight, frames);
        }
        written = true;
    }
    if (!written) memset(mix, 0, size_t(frames) * 2 * sizeof(int32_t));
}

static void ConvertRange(const Player *player, const int32_t *mix, size_t samples, int16_t *output);

// Renders up to frames stereo frames into output (clamped to the buffer size given at
// creation; nothing beyond the clamped count is written). Returns the frames rendered, which
// is less than asked only when the player is stopped: the frames after the returned count are
// silence. A request for 0 frames does nothing.
uint32_t RenderFrames(Player *player, uint32_t frames, int16_t *output) {
    if (frames == 0) return 0;
    if (frames > player->bufferFrames) frames = player->bufferFrames;
    if (player->peakMetering != 0) {
        for (int32_t i = 0; i < player->module->trackCount; ++i)
            player->channels[i].peak = 0;
    }
    uint32_t rendered = 0;
    uint32_t remaining = frames;
    for (;;) {
        int32_t stop = 0;
        const uint32_t slice = NextSlice(player, rendered, remaining, &stop);
        // Each slice is mixed and converted while its part of the mix is in the cache; the
        // slices do not overlap, so this is the same as clearing the whole mix first and
        // converting it at the end.
        int32_t *mix = player->mixBuffer + size_t(rendered) * 2;
        MixSlice(player, int32_t(rendered), int32_t(slice));
        ConvertRange(player, mix, size_t(slice) * 2, output + size_t(rendered) * 2);
        player->framesToTick -= int32_t(slice);
        rendered += slice;
        remaining -= slice;
        if (remaining == 0 || stop != 0) break;
    }
    if (rendered < frames) {
        // The frames a stopped player leaves out: a silent mix converts to silence, written
        // straight into the output (the mix does not outlive the call).
        memset(output + size_t(rendered) * 2, 0, size_t(frames - rendered) * 2 * sizeof(int16_t));
    }
    return rendered;
}

// The largest magnitude of frames stereo frames weighted by the gains (2.14), as the mix
// receives them (WeighOne); the products are at most 2^30, so the magnitudes fit 32 bits.
static int32_t WeightedPeak(const int16_t *in, int16_t left, int16_t right, int32_t frames) {
    int32_t peak = 0;
    for (int32_t j = 0; j < frames; ++j) {
        const int32_t l = int32_t(WeighOne(in[2 * j], left));
        const int32_t r = int32_t(WeighOne(in[2 * j + 1], right));
        const int32_t magnitude = l > r ? (l > -r ? l : -r) : (r > -l ? r : -l);
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

// Pulls frames stereo frames from the end of the channel's effect chain (its result becomes
// the channel's active flag) and, unless the channel is muted, adds them weighted by its
// gains into the mix from frame mixPosition on; while peaks are measured, raises the
// channel's peak to the largest of them. Inactive channels are not pulled.
void MixChannel(Player *player, int32_t channelIndex, int32_t mixPosition, int32_t frames) {
    Channel *channel = &player->channels[channelIndex];
    if (channel->active == 0 || NodeListIsEmpty(&channel->effectChain)) return;
    AudioNode *last = channel->effectChain.tailPred;
    channel->active = last->Process(last, player->channelBuffer, frames);
    if (frames == 0 || channel->muted != 0) return;
    if (player->peakMetering != 0) {
        const int32_t peak =
            WeightedPeak(player->channelBuffer, channel->gainLeft, channel->gainRight, frames);
        if (peak > channel->peak) channel->peak = peak;
    }
    MixStereo<true>(player->mixBuffer + size_t(mixPosition) * 2, player->channelBuffer,
                    channel->gainLeft, channel->gainRight, frames);
}

#if defined(__SSE2__)
// Eight mix samples (two vectors of four) converted to 16 bits with the gain. SSE2 multiplies
// 16-bit lanes only: for a sample x within the threshold the product x g fits 32 bits, so its
// bits 16 to 31 are the result, and with x = 65536 xh + xl and g = 65536 gh + gl they are,
// modulo 65536, xh gl + xl gh + floor(xl gl / 65536): three 16-bit multiplications. Samples
// beyond the threshold are replaced by 32767 or -32767.
__attribute__((always_inline)) static inline Int16x8 ConvertEight(Int32x4 first, Int32x4 second,
                                                                  int32_t threshold, int32_t gain) {
    const Uint16x8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const Uint16x8 gainHigh = zero + uint16_t(uint32_t(gain) >> 16);
    const Uint16x8 gainLow = zero + uint16_t(uint32_t(gain) & 0xFFFF);
    const Uint16x8 high = reinterpret_cast<Uint16x8>(Narrow(first >> 16, second >> 16));
    const Uint16x8 low =
        reinterpret_cast<Uint16x8>(Narrow((first << 16) >> 16, (second << 16) >> 16));
    const Uint16x8 product = high * gainLow + low * gainHigh + MultiplyHighUnsigned(low, gainLow);
    // All ones where the sample clips high or low.
    const Int16x8 clipsHigh = Narrow(first > threshold, second > threshold);
    const Int16x8 clipsLow = Narrow(first < -threshold, second < -threshold);
    const Int16x8 kept = reinterpret_cast<Int16x8>(product) & ~(clipsHigh | clipsLow);
    return kept | (clipsHigh & 32767) | (clipsLow & -32767);
}
#else
// Four mix samples converted with a real 32-bit product (NEON multiplies 32-bit lanes): within
// the threshold bits 16 to 31 of x g (the product wraps only where it is not used), beyond it
// 32767 or -32767.
__attribute__((always_inline)) static inline Int32x4 ConvertFour(Int32x4 x, int32_t threshold,
                                                                 int32_t gain) {
    const Int32x4 product =
        reinterpret_cast<Int32x4>(reinterpret_cast<Uint32x4>(x) * static_cast<uint32_t>(gain)) >>
        16;
    const Int32x4 clipsHigh = x > threshold;
    const Int32x4 clipsLow = x < -threshold;
    return (product & ~(clipsHigh | clipsLow)) | (clipsHigh & 32767) | (clipsLow & -32767);
}

__attribute__((always_inline)) static inline Int16x8 ConvertEight(Int32x4 first, Int32x4 second,
                                                                  int32_t threshold, int32_t gain) {
    return Narrow(ConvertFour(first, threshold, gain), ConvertFour(second, threshold, gain));
}
#endif

// Converts samples mix samples with the player's output gain into 16-bit samples; beyond the
// clip threshold the result is 32767 or -32767. On the AVX2 path sixteen samples go at a time,
// else eight, in vector lanes; the rest one by one. Kept out of line (one call per slice), so
// that a profile shows the conversion's own cost.
__attribute__((noinline)) static void ConvertRange(const Player *player, const int32_t *mix,
                                                   size_t samples, int16_t *output) {
    const int32_t threshold = player->clipThreshold;
    const int32_t gain = player->gain;
    size_t i = 0;
#if defined(__x86_64__)
    if (player->vectorPath == VectorPathAvx2)
        i = ConvertRangeAvx2(mix, samples, output, gain, threshold);
#endif
    for (; i + 8 <= samples; i += 8) {
        StoreInt16x8(output + i,
                     ConvertEight(LoadInt32x4(mix + i), LoadInt32x4(mix + i + 4), threshold, gain));
    }
    for (; i < samples; ++i) {
        const int32_t x = mix[i];
        if (x > threshold) {
            output[i] = 32767;
        } else if (x < -threshold) {
            output[i] = -32767;
        } else {
            output[i] = int16_t((x * gain) >> 16);
        }
    }
}

// Converts frames stereo frames of the mix with the output gain into 16-bit samples; beyond
// the clip threshold the result is 32767 or -32767.
void ConvertMix(const Player *player, uint32_t frames, int16_t *output) {
    ConvertRange(player, player->mixBuffer, size_t(frames) * 2, output);
}

// Starts (enabled not 0) or stops measuring every channel's peak in RenderFrames. While it
// is on, the channels are mixed one at a time; the output is the same either way.
void SetPeakMetering(Player *player, int32_t enabled) {
    player->peakMetering = enabled != 0 ? 1 : 0;
    for (int32_t i = 0; i < player->module->trackCount; ++i)
        player->channels[i].peak = 0;
}

// The largest magnitude of the channel's weighted samples (mix units, 16384 gain = 1.0, so a
// full-scale sample at full gain is 32768) over the last RenderFrames call since peaks are
// measured; 0 for a muted, silent or inactive channel, and while peaks are not measured.
// channelIndex must be below the module's track count.
int32_t ChannelPeak(const Player *player, int32_t channelIndex) {
    return player->channels[channelIndex].peak;
}
