// Releasing a module, complete or abandoned half-built by the loader.
#include "base/allocation.h"
#include "module/module_release.h"

void ReleaseInstrument(Instrument *instrument) {
    if (instrument == nullptr) return;
    Release(instrument->name);
    Release(instrument);
}

void ReleaseSample(Sample *sample) {
    if (sample == nullptr) return;
    Release(sample->data);
    Release(sample);
}

void ReleaseSong(Song *song) {
    if (song == nullptr) return;
    Release(song->name);
    Release(song->orders);
    Release(song);
}

void ReleasePattern(Pattern *pattern) {
    if (pattern == nullptr) return;
    Release(pattern->cells);
    Release(pattern);
}

void ReleaseInstrumentRecords(Module *module) {
    if (module->instruments == nullptr) return;
    for (uint32_t i = 0; i < module->instrumentCount; ++i) {
        ReleaseInstrument(module->instruments[i]);
        module->instruments[i] = nullptr;
    }
}

void ReleaseSampleRecords(Module *module) {
    if (module->samples == nullptr) return;
    for (uint32_t i = 0; i < module->sampleCount; ++i) {
        ReleaseSample(module->samples[i]);
        module->samples[i] = nullptr;
    }
}

void ReleaseSongRecords(Module *module) {
    if (module->songs == nullptr) return;
    for (uint32_t i = 0; i < module->songCount; ++i) {
        ReleaseSong(module->songs[i]);
        module->songs[i] = nullptr;
    }
}

void ReleasePatternRecords(Module *module) {
    if (module->patterns == nullptr) return;
    for (uint32_t i = 0; i < module->patternCount; ++i) {
        ReleasePattern(module->patterns[i]);
        module->patterns[i] = nullptr;
    }
}

void ReleaseCountedTables(Module *module) {
    ReleasePatternRecords(module);
    ReleaseSampleRecords(module);
    ReleaseInstrumentRecords(module);
    ReleaseSongRecords(module);
    Release(module->instruments);
    Release(module->samples);
    Release(module->songs);
    Release(module->patterns);
    Release(module->trackDspFlags);
    module->instruments = nullptr;
    module->samples = nullptr;
    module->songs = nullptr;
    module->patterns = nullptr;
    module->trackDspFlags = nullptr;
    module->instrumentCount = 0;
    module->sampleCount = 0;
    module->songCount = 0;
    module->patternCount = 0;
    module->trackCount = 0;
}

// Envelopes first, then patterns, samples, instruments and songs record by record, then the
// tables, the track flags, the name and the module itself. Absent entries, null members and
// tables never allocated are skipped, so a module abandoned at any point of a load is
// released exactly as far as it was built.
void FreeModule(Module *module) {
    if (module == nullptr) return;
    Release(module->volumeEnvelopes);
    Release(module->panningEnvelopes);
    ReleaseCountedTables(module);
    Release(module->name);
    Release(module);
}
