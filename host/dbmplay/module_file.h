// Opening a module file for dbmplay through the library: the load report's words for what is
// wrong with a file, the warning for one that loads cut short, the stored width of each
// sample, and the check of the song and start order the options ask for.
#pragma once

#include "host/dbmplay/dbmod_handles.h"
#include "host/dbmplay/options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

// Loads the module at path. Returns null with error set to a sentence a user understands
// (the library's report). A file that loads although it ends inside a chunk (the missing
// bytes play as zeros) gets warning set. sampleWidths receives the bits per stored sample
// (8, 16 or 32) of the entries of the file's SMPL chunk, in order, up to the first empty
// entry that names no width.
ModuleHandle ReadModuleFile(const std::string &path, std::string &error, std::string &warning,
                            std::vector<int> &sampleWidths);

// Why the song and start order the options ask for are not in module, as a sentence for the
// user; empty when they are.
std::string SongChoiceProblem(const Options &options, const dbmod_module *module);

// Says a problem with one input: its path and a message (an error, or "warning: ...").
using Complaint = std::function<void(const std::string &path, const std::string &message)>;

// Loads path as ReadModuleFile does and checks the song and start order of options; says the
// warning and the error (when there are) through say. Returns null when it failed.
// sampleWidths may be null. Loads may run on several threads at once.
ModuleHandle OpenModule(const Options &options, const std::string &path, const Complaint &say,
                        std::vector<int> *sampleWidths = nullptr);

} // namespace dbmplay
