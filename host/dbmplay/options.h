// The command line of dbmplay. Options and files may come in any order; `--` ends the
// options. What the options ask for decides the mode: play, render to files, or show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbmplay {

// What a run of dbmplay does with its files.
enum class Mode {
    Play,   // through the sound server, one file after another; nothing is written
    Render, // to files (-o, --render, --stems, --timeline, --format): never plays
    Info,   // --info and --patterns: text only
};

// The kinds of audio file dbmplay writes.
enum class FileFormat { Wav, Flac, Ogg, Raw };

// Every option's default is the initial value of its field here; the table of the options
// (options.cpp) names each field once with its names, limits and help.
struct Options {
    Mode mode = Mode::Play;
    std::string output; // -o: a file, "-" for standard output, or a folder ending in '/'
    FileFormat format = FileFormat::Wav; // --format or --raw, else by the extension of -o FILE
    std::string formatName;              // --format as given; empty when not given
    bool raw = false;                    // --raw
    bool render = false;                 // --render: each output beside its input
    int jobs = 0;                        // -j: files rendered at once; 0 the number of cores
    int song = 1;                        // 1-based, as --info lists the songs
    uint32_t rate = 44100;               // Hz
    std::optional<int> amp;              // dB; unset: the library's default for the module
    int start = 0;                       // order to start at, 0-based
    double tail = 10.0;                  // seconds, cap of the ring-out after the song has stopped
    double fade = 3.0;                   // seconds of fade-out after a song that loops back
    int loops = 1;                       // passes of a looping song before its fade-out
    std::optional<double> seconds;       // fixed length, overrides the song-end rules
    bool loop = false;                   // play for ever (a render needs --seconds with it)
    bool shuffle = false;                // play the files in a random order
    bool info = false;
    bool patterns = false;
    bool quiet = false;
    std::string timeline; // CSV of row starts
    std::string stems;    // folder for one WAV per channel
    std::vector<std::string> files;
};

enum class ParseResult { Run, Help, Version, UsageError };

// Reads argv into options. On UsageError, error holds a one-line reason; on Help, error holds
// the text of --help.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// True when -o names a folder: written with a trailing '/', or an existing folder.
bool NamesFolder(const std::string &output);

// The extension of the files of a format, with its dot: ".wav", ".flac", ".ogg", ".raw".
const char *FormatExtension(FileFormat format);

// True when this build of dbmplay can write the format (FLAC and Ogg need libsndfile).
bool FormatAvailable(FileFormat format);

} // namespace dbmplay
