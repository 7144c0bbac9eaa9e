// Where a render writes: the audio file and stem folder of each input, and the check that no
// two inputs would write the same one.
#pragma once

#include "host/dbmplay/options.h"

#include <string>

namespace dbmplay {

// Where the audio of input goes: "-" for standard output.
std::string OutputPathFor(const Options &options, const std::string &input);

// The folder of the stems of input: --stems itself, or a folder in it named after the input
// when there are several.
std::string StemFolderFor(const Options &options, const std::string &input);

// True when both names lead to one existing file.
bool SameFile(const std::string &a, const std::string &b);

// Why two inputs would write the same file or stem folder, as a usage message; empty when
// every input has targets of its own.
std::string TargetClash(const Options &options);

} // namespace dbmplay
