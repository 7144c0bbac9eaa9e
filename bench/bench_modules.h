// Modules for the benchmarks, built with the DBM writer: busy modules in which every channel
// plays a looped sample with effects, and a large module for the loader.
#pragma once

#include "module/module.h"
#include "tests/support/dbm_writer.h"

#include <cstdint>
#include <memory>

namespace dbmbench {

// Every channel plays one of four looped instruments (forward and ping-pong loops, volume and
// panning envelopes that loop) at a pitch step between 0.25 and 4 source frames per output
// frame, with a new note every 16 rows and on every row one of vibrato, arpeggio, portamento,
// volume slide, panning slide or tone portamento. Only the first `busyTracks` tracks (all when
// 0) play; the others stay silent. With `echo`, every track starts with the shared echo.
dbmtest::ModuleSpec BusyModule(uint16_t tracks, bool echo, uint16_t busyTracks = 0);

// A large module for the loader: 64 tracks, 128 full patterns of 64 rows, 64 instruments on
// 64 samples of 32768 frames (half of them 8-bit), envelopes and a DSPE chunk.
dbmtest::ModuleSpec LargeModule();

struct ModuleRelease {
    void operator()(Module *module) const { FreeModule(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleRelease>;

// Loads the bytes through the in-memory host stand-in; aborts when the loader refuses them.
ModulePtr LoadFromBytes(const dbmtest::Bytes &bytes);

// Bytes the loaded module itself needs for sound: its sample data and pattern cells.
uint64_t ModuleDataBytes(const Module &module);

} // namespace dbmbench
