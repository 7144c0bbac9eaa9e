// Render mode: every input to its files (audio, and the timeline and stems asked for), several
// at once under -j.
#pragma once

#include "host/dbmplay/options.h"

#include <functional>

namespace dbmplay {

// The number of the signal that stopped the work; 0 while none has. Any thread may ask.
using StopQuery = std::function<int()>;

// Renders options.files; stopped is asked between two blocks of every render. Returns the
// exit status: 0 when every file was written, 1 when one failed (its message printed), 128
// plus the number of a signal that stopped it. A file that failed or was stopped leaves
// nothing behind: a file there before stays as it was.
int RenderFiles(const Options &options, const StopQuery &stopped);

} // namespace dbmplay
