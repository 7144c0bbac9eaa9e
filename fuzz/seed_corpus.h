// The seed corpus, made with the DBM writer: files for the loader and plugin targets that
// together hold every chunk kind, every effect command, envelopes, echo and several songs,
// and player inputs that put every effect command and sub-command into playback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbmfuzz {

struct Seed {
    std::string name; // file name in the corpus directory
    std::vector<uint8_t> bytes;
};

// DBM0 files (valid ones, and a few broken on purpose) for targets (a) and (b).
std::vector<Seed> ModuleSeeds();

// Inputs in the player scenario's layout for target (c).
std::vector<Seed> PlayerSeeds();

// Inputs in the library scenario's layout for target (d): scripts that use every call, on
// player inputs and on the module seeds as files.
std::vector<Seed> LibrarySeeds();

} // namespace dbmfuzz
