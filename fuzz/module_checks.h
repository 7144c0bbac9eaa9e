// Oracles over loaded modules and running players, shared by the fuzz targets and the
// regression replay: they name the first broken invariant instead of trusting it.
#pragma once

#include "module/module.h"
#include "player/player.h"

#include <cstdint>
#include <string>

namespace dbmfuzz {

// Every invariant a module handed out by LoadModule must satisfy. Returns "" when all hold,
// otherwise a description of the first one that does not.
std::string CheckModuleInvariants(const Module *module);

// A digest of everything a module holds (counts, records, names, cells, sample data), so that
// two loads of one file can be compared.
uint64_t ModuleDigest(const Module *module);

// The state a player must be in between two RenderFrames calls: position inside the module,
// speed, tempo and limits in range, channel values clamped, node chains shaped as built.
// Returns "" or the first broken invariant.
std::string CheckPlayerInvariants(const Player *player);

} // namespace dbmfuzz
