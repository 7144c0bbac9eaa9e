// A player of the library with the song, start, rate, amplification and length rules the
// options ask for: the one place where the options become the library's settings.
#pragma once

#include "host/dbmplay/dbmod_handles.h"
#include "host/dbmplay/options.h"

#include <cstdint>
#include <string>

namespace dbmplay {

// A player of module at options.rate for song (0-based) from order start, with --amp (or the
// library's default for the module), --loops, --fade, --tail, --loop and --seconds. Returns
// null with error set ("out of memory (cannot create the player)").
PlayerHandle MakePlayer(const dbmod_module *module, const Options &options, int song, int start,
                        std::string &error);

// The player of options.song from options.start, as MakePlayer makes it.
PlayerHandle MakePlayer(const dbmod_module *module, const Options &options, std::string &error);

// The frames of seconds at rate, rounded to the nearest frame.
int64_t SecondsToFrames(double seconds, uint32_t rate);

} // namespace dbmplay
