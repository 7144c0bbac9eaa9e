// Playing mode: `dbmplay FILE...` without output options plays the files one after another
// through the sound server and writes nothing.
#pragma once

#include "host/dbmplay/options.h"

namespace dbmplay {

// Plays options.files in order with options' song, start, rate, amplification and length
// rules (the host stand-in is installed). Returns the exit status: 0 when every file played,
// 1 when a file failed or there is no sound server (the message has been printed).
int PlayFiles(const Options &options);

} // namespace dbmplay
