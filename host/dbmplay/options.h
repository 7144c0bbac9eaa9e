// The command line of dbmplay: options come before the files; `--` ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbmplay {

struct Options {
    std::string output;            // -o: a file, "-" for standard output, or a folder ending in '/'
    bool raw = false;              // headerless signed 16-bit little-endian stereo
    int song = 1;                  // 1-based, as --info lists the songs
    uint32_t rate = 44100;         // Hz, 8000..192000
    int amp = 16;                  // master gain in dB
    int start = 0;                 // order to start at, 0-based
    double tail = 10.0;            // seconds, cap of the ring-out after the song has stopped
    double fade = 3.0;             // seconds of fade-out after a song that loops back
    int loops = 1;                 // passes of a looping song before its fade-out
    std::optional<double> seconds; // fixed length, overrides the song-end rules
    bool info = false;
    bool patterns = false;
    bool quiet = false;
    std::string timeline; // CSV of row starts
    std::string stems;    // folder for one WAV per channel
    std::vector<std::string> files;
};

enum class ParseResult { Run, Help, Version, UsageError };

// Reads argv into options. On UsageError, error holds a one-line reason.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// The text of --help.
std::string UsageText();

// Limits of the numeric options.
constexpr int kMinAmp = -60;
constexpr int kMaxAmp = 60;
constexpr double kMaxSeconds = 4.0 * 3600.0;

} // namespace dbmplay
