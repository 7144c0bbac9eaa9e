// Opening a module file for dbmplay: a probe of the file's own bytes that tells a user in
// words what is wrong with it, the load through the engine's loader, and the facts the
// engine does not keep (the stored width of each sample).
#pragma once

#include "module/module.h"

#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

struct ModuleDeleter {
    void operator()(Module *module) const { FreeModule(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// Loads the module at path through the engine's loader (over the host stand-in, which
// must be installed). Returns null with error set to a sentence a user understands. A file
// that loads although it ends inside a chunk (the loader plays the missing bytes as zeros)
// gets warning set.
ModulePtr LoadModuleFile(const std::string &path, std::string &error, std::string &warning);

// The message for a loader result code (LoadError); exposed for the tests of the wording.
std::string LoadErrorText(int32_t code);

// Bits per stored sample (8, 16 or 32) of each sample entry of the file's SMPL chunk, in
// order; empty when the file cannot be read. The module keeps only 16-bit data.
std::vector<int> ReadSampleWidths(const std::string &path);

} // namespace dbmplay
