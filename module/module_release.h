// Internal to the loader: releasing parts of a module, for FreeModule and for chunks that
// replace what an earlier chunk of the same kind loaded.
#pragma once

#include "module/module.h"

// Each releases the record and everything it owns; null is ignored.
void ReleaseInstrument(Instrument *instrument);
void ReleaseSample(Sample *sample);
void ReleaseSong(Song *song);
void ReleasePattern(Pattern *pattern);

// Each releases every record of one table and clears its slots; the table itself stays.
void ReleaseInstrumentRecords(Module *module);
void ReleaseSampleRecords(Module *module);
void ReleaseSongRecords(Module *module);
void ReleasePatternRecords(Module *module);

// Releases every table whose size comes from the INFO chunk (with its records) and the
// track flags, and clears those counts.
void ReleaseCountedTables(Module *module);
