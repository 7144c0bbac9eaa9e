// Opening a module file for dbmplay: the load through the engine's loader, whose report tells
// a user in words what is wrong with a file, and the facts the module does not keep (the
// stored width of each sample).
#pragma once

#include "host/dbmplay/options.h"
#include "module/module.h"

#include <functional>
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
// gets warning set. sampleWidths receives the bits per stored sample (8, 16 or 32) of the
// entries of the file's SMPL chunk, in order, up to the first empty entry that names no
// width (the module keeps only 16-bit data).
ModulePtr LoadModuleFile(const std::string &path, std::string &error, std::string &warning,
                         std::vector<int> &sampleWidths);

// Loads path as LoadModuleFile does and checks that the song and start order options ask
// for are in it. Returns null with error set (a sentence for the user) when either fails;
// warning and sampleWidths as LoadModuleFile sets them. Prints nothing.
ModulePtr LoadModuleFor(const Options &options, const std::string &path, std::string &error,
                        std::string &warning, std::vector<int> &sampleWidths);

// Why the song and start order the options ask for are not in module, as a sentence for the
// user; empty when they are.
std::string SongChoiceProblem(const Options &options, const Module &module);

// Says a problem with one input: its path and a message (an error, or "warning: ...").
using Complaint = std::function<void(const std::string &path, const std::string &message)>;

// Loads path as LoadModuleFor does and says the warning and the error (when there are) through
// say. Returns null when it failed. sampleWidths may be null.
ModulePtr OpenModule(const Options &options, const std::string &path, const Complaint &say,
                     std::vector<int> *sampleWidths = nullptr);

// The message for a loader result code (LoadError); exposed for the tests of the wording.
std::string LoadErrorText(int32_t code);

} // namespace dbmplay
