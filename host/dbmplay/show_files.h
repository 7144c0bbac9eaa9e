// Information mode: --info and --patterns print what the inputs hold; nothing is played.
#pragma once

#include "host/dbmplay/options.h"

namespace dbmplay {

// Prints --info and --patterns for every input, one after another, on standard output.
// Returns the exit status: 0 when every input could be read, else 1 (the message printed).
int ShowFiles(const Options &options);

} // namespace dbmplay
