// The text of --info and --patterns: what a module holds, in words and tables, asked of the
// library.
#pragma once

#include "host/dbmplay/text_format.h"
#include "host/dbmplay/time_format.h"
#include "lib/dbmod.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dbmplay {

// The length of a song and how it ends (dbmod_song_length).
struct SongLengthInfo {
    int64_t frames = 0;
    int end = DBMOD_SONG_STOPS; // a dbmod_song_end
};

// Prints the module's name, format, tracks, songs with their order lists and durations
// (songLengths[i] for song i, frames at rate), instruments, envelope and pattern counts and
// the echo settings. sampleWidths holds the stored bits of each sample (may be empty).
void PrintModuleInfo(std::ostream &out, const std::string &path, const dbmod_module *module,
                     const std::vector<int> &sampleWidths,
                     const std::vector<SongLengthInfo> &songLengths, uint32_t rate);

// One row of a pattern in tracker notation, as --patterns prints it: the row number, then the
// cells of `tracks` tracks from track `first` (0-based) on, as far as the module has tracks.
std::string PatternRowText(const dbmod_module *module, int pattern, int row, int first, int tracks);

// Prints every pattern, one line per row: per track the note and octave (OFF for a key-off,
// --- for none), the instrument and both effect columns in hexadecimal.
void PrintPatterns(std::ostream &out, const dbmod_module *module);

} // namespace dbmplay
