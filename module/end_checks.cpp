// The checks made when the chunks are over: every cross-reference between chunks, which only
// then can be tested, and the links from instruments to their envelopes.
#include "module/load_context.h"

namespace {

// Clamps the sample number, and tests the loop against the sample and the frequency range.
LoadError CheckInstrument(const Module *module, Instrument *instrument) {
    if (instrument->sampleNumber >= module->sampleCount) instrument->sampleNumber = 0;
    const Sample *sample = module->samples[instrument->sampleNumber];
    if (sample == nullptr) return LoadBadData;
    if (sample->frameCount == 0) {
        instrument->loopStart = 0;
        instrument->loopLength = 0;
        instrument->flags &= static_cast<uint16_t>(~3u);
    } else {
        const uint64_t frames = uint64_t(sample->frameCount);
        if (instrument->loopStart >= frames) return LoadBadData;
        if (uint64_t(instrument->loopStart) + instrument->loopLength > frames) return LoadBadData;
    }
    if (instrument->c3Frequency < 2000 || instrument->c3Frequency > 192000) return LoadBadData;
    return LoadOk;
}

// Points each named instrument at the envelope of the given kind that names it last.
LoadError LinkEnvelopes(Module *module, const Envelope *envelopes, uint16_t count, bool panning) {
    for (uint32_t e = 0; e < count; ++e) {
        const uint16_t owner = envelopes[e].instrument;
        if (owner == 0xFFFF) continue;
        if (owner == 0 || owner > module->instrumentCount) return LoadBadData;
        Instrument *instrument = module->instruments[owner - 1];
        if (panning) {
            instrument->panningEnvelope = static_cast<uint16_t>(e);
        } else {
            instrument->volumeEnvelope = static_cast<uint16_t>(e);
        }
    }
    return LoadOk;
}

} // namespace

LoadError CheckLoadedModule(Module *module) {
    for (uint32_t i = 0; i < module->instrumentCount; ++i) {
        if (module->instruments[i] == nullptr) return LoadBadData;
    }
    for (uint32_t i = 0; i < module->instrumentCount; ++i) {
        Instrument *instrument = module->instruments[i];
        if (instrument->kind != 1) continue;
        const LoadError result = CheckInstrument(module, instrument);
        if (result != LoadOk) return result;
    }
    // The SMPL chunk stores every sample or fails, so this only keeps the guarantee that
    // every sample is present from resting on that.
    for (uint32_t i = 0; i < module->sampleCount; ++i) {
        if (module->samples[i] == nullptr) return LoadBadData;
    }
    for (uint32_t i = 0; i < module->patternCount; ++i) {
        if (module->patterns[i] == nullptr) return LoadBadData;
    }
    for (uint32_t i = 0; i < module->songCount; ++i) {
        if (module->songs[i] == nullptr) return LoadBadData;
    }
    for (uint32_t i = 0; i < module->songCount; ++i) {
        const Song *song = module->songs[i];
        for (uint32_t order = 0; order < song->orderCount; ++order) {
            if (song->orders[order] >= module->patternCount) return LoadBadData;
        }
    }
    const LoadError volume =
        LinkEnvelopes(module, module->volumeEnvelopes, module->volumeEnvelopeCount, false);
    if (volume != LoadOk) return volume;
    return LinkEnvelopes(module, module->panningEnvelopes, module->panningEnvelopeCount, true);
}
