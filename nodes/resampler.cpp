// Resampler: plays its mono source at another pitch with linear interpolation, reading the
// source in large blocks through a work buffer.
#include "nodes/resampler.h"
#include "base/allocation.h"
#include "nodes/resample_kernels.h"

static Resampler *AsResampler(AudioNode *node) {
    return reinterpret_cast<Resampler *>(node);
}

// Writes frames mono frames into out, loading the window as the position reaches it; returns the
// result of the last pull from the predecessor in this call, or 1 when it made none. The frames
// between two loads of the window are interpolated in one run, so that the inner loop tests
// nothing.
__attribute__((noinline)) static int32_t ProcessWithLoads(Resampler *resampler, int16_t *out,
                                                          int32_t frames) {
    return ResampleInto(resampler, out, frames);
}

// Writes frames mono frames into out; returns the result of the last pull from the predecessor
// in this call, or 1 when it made none. Most calls need no load of the window and take the
// short way.
static int32_t ResamplerProcess(AudioNode *node, int16_t *out, int32_t frames) {
    Resampler *resampler = AsResampler(node);
    const uint32_t position = resampler->position;
    const uint32_t step = resampler->step;
    if (resampler->restart == 0 && frames > 0 &&
        position + uint64_t{step} * static_cast<uint32_t>(frames - 1) < RefillPosition) {
        const int16_t *window = resampler->buffer + ResamplerCarryFrames;
        Interpolate(window, position, step, out, frames);
        resampler->position = position + static_cast<uint32_t>(frames) * step;
        return 1;
    }
    return ProcessWithLoads(resampler, out, frames);
}

// Releases the work buffer, then the record.
static void ResamplerDispose(AudioNode *node) {
    Release(AsResampler(node)->buffer);
    Release(node);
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
    Resampler *resampler = static_cast<Resampler *>(AllocZeroed(1, sizeof(Resampler)));
    if (resampler == nullptr) return nullptr;
    resampler->buffer = static_cast<int16_t *>(AllocZeroed(ResamplerBufferFrames, sizeof(int16_t)));
    if (resampler->buffer == nullptr) {
        Release(resampler);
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
