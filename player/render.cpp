// The render loop: ticks at their frames, every active channel pulled between them and mixed
// with its gains, and the mix converted to clipped 16-bit stereo.
#include "player/player.h"

// Renders up to frames stereo frames into output (clamped to the buffer size given at
// creation; nothing beyond the clamped count is written). Returns the frames rendered, which
// is less than asked only when the player is stopped: the frames after the returned count are
// silence. A request for 0 frames does nothing.
uint32_t RenderFrames(Player *player, uint32_t frames, int16_t *output) {
    if (frames == 0) return 0;
    if (frames > player->bufferFrames) frames = player->bufferFrames;
    memset(player->mixBuffer, 0, size_t(frames) * 2 * sizeof(int32_t));
    uint32_t rendered = 0;
    uint32_t remaining = frames;
    for (;;) {
        int32_t stop = 0;
        if (player->framesToTick == 0) stop = RunTick(player, int32_t(rendered));
        const uint32_t ticking = uint32_t(player->framesToTick);
        const uint32_t slice = ticking < remaining ? ticking : remaining;
        for (int32_t i = 0; i < player->module->trackCount; ++i) {
            MixChannel(player, i, int32_t(rendered), int32_t(slice));
        }
        player->framesToTick -= int32_t(slice);
        rendered += slice;
        remaining -= slice;
        if (remaining == 0 || stop != 0) break;
    }
    ConvertMix(player, frames, output);
    return rendered;
}

// Pulls frames stereo frames from the end of the channel's effect chain (its result becomes
// the channel's active flag) and, unless the channel is muted, adds them weighted by its
// gains into the mix from frame mixPosition on. Inactive channels are not pulled.
void MixChannel(Player *player, int32_t channelIndex, int32_t mixPosition, int32_t frames) {
    Channel *channel = &player->channels[channelIndex];
    if (channel->active == 0 || NodeListIsEmpty(&channel->effectChain)) return;
    AudioNode *last = channel->effectChain.tailPred;
    channel->active = last->Process(last, player->channelBuffer, frames);
    if (frames == 0 || channel->muted != 0) return;
    const int16_t *in = player->channelBuffer;
    int32_t *mix = player->mixBuffer + size_t(mixPosition) * 2;
    const int32_t left = channel->gainLeft;
    const int32_t right = channel->gainRight;
    for (int32_t j = 0; j < frames; ++j) {
        // The mix wraps in 32 bits rather than overflow.
        mix[2 * j] = int32_t(uint32_t(mix[2 * j]) + uint32_t((in[2 * j] * left) >> 14));
        mix[2 * j + 1] =
            int32_t(uint32_t(mix[2 * j + 1]) + uint32_t((in[2 * j + 1] * right) >> 14));
    }
}

// Converts frames stereo frames of the mix with the output gain into 16-bit samples; beyond
// the clip threshold the result is 32767 or -32767.
void ConvertMix(const Player *player, uint32_t frames, int16_t *output) {
    const int32_t threshold = player->clipThreshold;
    const int64_t gain = player->gain;
    const size_t samples = size_t(frames) * 2;
    for (size_t i = 0; i < samples; ++i) {
        const int32_t x = player->mixBuffer[i];
        if (x > threshold) {
            output[i] = 32767;
        } else if (x < -threshold) {
            output[i] = -32767;
        } else {
            output[i] = int16_t((x * gain) >> 16);
        }
    }
}
