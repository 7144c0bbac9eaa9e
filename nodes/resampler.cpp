// Resampler: plays its mono source at another pitch with linear interpolation, reading the
// source in large blocks through a work buffer.
#include "nodes/resampler.h"

static constexpr uint32_t FracBits = 16;
static constexpr uint32_t FracMask = (1u << FracBits) - 1;
static constexpr uint32_t RefillPosition = uint32_t{ResamplerRefillFrames} << FracBits;
// Frames kept from the old buffer on a refill: the carry plus the window frames not yet used.
static constexpr int32_t KeptFrames = ResamplerBufferFrames - ResamplerRefillFrames;

static Resampler *AsResampler(AudioNode *node) {
    return reinterpret_cast<Resampler *>(node);
}

// Writes frames output frames into out, interpolating linearly in window from position (16.16)
// on, step by step. Every position lies below 1008.0, so both neighbours are inside the window.
static void Interpolate(const int16_t *window, uint32_t position, uint32_t step, int16_t *out,
                        int32_t frames) {
    for (int32_t k = 0; k < frames; k++) {
        uint32_t index = position >> FracBits;
        int64_t frac = position & FracMask;
        int32_t s0 = window[index];
        int32_t s1 = window[index + 1];
        // The product reaches 65535 * 65535, beyond 32 bits; the shift floors it.
        out[k] = static_cast<int16_t>(s0 + ((static_cast<int64_t>(s1 - s0) * frac) >> FracBits));
        position += step;
    }
}

// Writes frames mono frames into out; returns the result of the last pull from the predecessor
// in this call, or 1 when it made none. The frames between two loads of the window are
// interpolated in one run, so that the inner loop tests nothing.
static int32_t ResamplerProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Resampler *resampler = AsResampler(node);
    AudioNode *source = node->pred;
    int16_t *buffer = resampler->buffer;
    const int16_t *window = buffer + ResamplerCarryFrames;
    const uint32_t step = resampler->step;
    uint32_t position = resampler->position;
    int32_t alive = 1;
    int32_t done = 0;
    while (done < frames) {
        if (resampler->restart != 0) {
            memset(buffer, 0, ResamplerCarryFrames * sizeof(int16_t));
            alive = source->Process(source, buffer + ResamplerCarryFrames, ResamplerWindowFrames);
            position = 0;
            resampler->restart = 0;
        } else if (position >= RefillPosition) {
            memmove(buffer, buffer + ResamplerRefillFrames, KeptFrames * sizeof(int16_t));
            alive = source->Process(source, buffer + KeptFrames, ResamplerRefillFrames);
            position -= RefillPosition;
        }
        // The position is below 1008.0 now (the step never exceeds 1008 frames). The run ends
        // with the call or before the first frame whose position reaches 1008.0.
        int32_t run = frames - done;
        uint64_t last = position + uint64_t{step} * static_cast<uint32_t>(run - 1);
        if (last >= RefillPosition) {
            // step > 0 here, since the last position differs from the first.
            run = static_cast<int32_t>((RefillPosition - position + step - 1) / step);
        }
        Interpolate(window, position, step, out + done, run);
        position += static_cast<uint32_t>(run) * step;
        done += run;
    }
    resampler->position = position;
    return alive;
}

// Releases the work buffer, then the record.
static void ResamplerDispose(AudioNode *node) {
    free(AsResampler(node)->buffer);
    free(node);
}

// Accepts PitchStep (unsigned 16.16). A step above 1008 frames would carry the read past the
// buffer before the next refill, so it is limited to 1008 frames.
static void ResamplerSet(AudioNode *node, const TagItem *tags) {
    for (const TagItem *item = tags; item->tag != TagEnd; item++) {
        if (item->tag != PitchStep) continue;
        uint32_t step = static_cast<uint32_t>(item->value);
        AsResampler(node)->step = step > ResamplerMaxStep ? ResamplerMaxStep : step;
    }
}

// The resampler knows no attribute.
static int32_t ResamplerGet(AudioNode *, uint32_t, int32_t *) {
    return 0;
}

// Passes the reset to a real predecessor, then discards the window at the next Process.
static void ResamplerReset(AudioNode *node) {
    AudioNode *source = node->pred;
    if (source->pred != nullptr) source->Reset(source);
    AsResampler(node)->restart = 1;
}

// Returns a new resampler at step 1.0 that loads its window at the first Process, or null when
// memory runs out.
AudioNode *NewResampler() {
    Resampler *resampler = static_cast<Resampler *>(calloc(1, sizeof(Resampler)));
    if (resampler == nullptr) return nullptr;
    resampler->buffer = static_cast<int16_t *>(calloc(ResamplerBufferFrames, sizeof(int16_t)));
    if (resampler->buffer == nullptr) {
        free(resampler);
        return nullptr;
    }
    resampler->node.Process = ResamplerProcess;
    resampler->node.Dispose = ResamplerDispose;
    resampler->node.Set = ResamplerSet;
    resampler->node.Get = ResamplerGet;
    resampler->node.Reset = ResamplerReset;
    resampler->node.kind = NodeResampler;
    resampler->step = 65536;
    resampler->restart = 1;
    return &resampler->node;
}
