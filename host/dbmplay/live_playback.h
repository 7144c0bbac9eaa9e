// Playing through the sound server: the files one after another (or shuffled), each rendered
// by the library's player (song end, ring-out, fade-out, --loops and --loop alike), with the
// interactive view and its keys when standard input and output are terminals.
#pragma once

#include "host/dbmplay/options.h"

namespace dbmplay {

// Plays options.files with options' song, start, rate, amplification and length rules (the
// files are checked as a render checks them). Every file is loaded and checked before the
// sound server is opened. Returns the exit status: 0 when the
// files played or the user quit, 1 when a file failed or there is no sound server (the message
// has been printed), 128 + the signal number after Ctrl-C and other signals that end a program.
int PlayLive(const Options &options);

} // namespace dbmplay
