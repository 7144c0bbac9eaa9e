#include "host/dbmplay/options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace dbmplay {

namespace {

bool ParseInt(const std::string &text, long long low, long long high, long long &value) {
    const char *first = text.data();
    const char *last = first + text.size();
    auto [end, code] = std::from_chars(first, last, value);
    return code == std::errc() && end == last && !text.empty() && value >= low && value <= high;
}

bool ParseSeconds(const std::string &text, double low, double high, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value) &&
           value >= low && value <= high;
}

// The options that take a value, long form.
bool TakesValue(const std::string &name) {
    static const char *const kNames[] = {"output", "song",  "rate",    "amp",      "start", "tail",
                                         "fade",   "loops", "seconds", "timeline", "stems"};
    for (const char *known : kNames) {
        if (name == known) return true;
    }
    return false;
}

} // namespace

std::string UsageText() {
    return "Usage: dbmplay [OPTIONS] FILE...\n"
           "Render DigiBooster modules (DBM0, versions 2 and 3) to WAV, or show what is in them.\n"
           "\n"
           "Output (default: beside each input, song.dbm becomes song.wav):\n"
           "  -o FILE            write the audio of a single input to FILE; - is standard output\n"
           "  -o DIR/            write the audio of every input into the folder DIR\n"
           "      --raw          headerless signed 16-bit little-endian stereo instead of WAV\n"
           "      --stems DIR    also write one WAV per channel: DIR/track01.wav and so on\n"
           "      --timeline CSV also write the time, order, pattern and row of every row start\n"
           "\n"
           "Playback:\n"
           "      --song N       play song N, counted from 1 as --info lists them (1)\n"
           "      --start ORDER  start at this position of the order list, from 0 (0)\n"
           "      --rate HZ      sample rate, 8000 to 192000 (44100)\n"
           "      --amp DB       amplification in dB, -60 to 60 (16)\n"
           "\n"
           "Length:\n"
           "      --tail SECONDS longest ring-out after the song has stopped (10)\n"
           "      --fade SECONDS fade-out of a song that loops back to a row it played (3)\n"
           "      --loops N      passes of such a song before its fade-out (1)\n"
           "      --seconds S    render exactly S seconds instead, whatever the song does\n"
           "\n"
           "Information (nothing is rendered):\n"
           "      --info         module name, format, songs with durations, instruments, echo\n"
           "      --patterns     the patterns in tracker notation\n"
           "\n"
           "  -q, --quiet        no progress line\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Exit status: 0 when every file was handled, 1 when a file failed, 2 for a usage "
           "error.\n";
}

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error) {
    int index = 1;
    for (; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--") {
            ++index;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') break; // the first file ("-" too)

        std::string name;
        std::optional<std::string> value;
        if (argument.compare(0, 2, "--") == 0) {
            name = argument.substr(2);
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
        } else {
            // Short options: -o VALUE or -oVALUE, -q, -h, -V.
            char letter = argument[1];
            if (letter == 'o') {
                name = "output";
                if (argument.size() > 2) value = argument.substr(2);
            } else if (argument.size() == 2 && letter == 'q') {
                name = "quiet";
            } else if (argument.size() == 2 && letter == 'h') {
                name = "help";
            } else if (argument.size() == 2 && letter == 'V') {
                name = "version";
            } else {
                error = "unknown option '" + argument + "'";
                return ParseResult::UsageError;
            }
        }

        if (TakesValue(name)) {
            if (!value) {
                if (index + 1 >= argc) {
                    error = "option '" + argument + "' needs a value";
                    return ParseResult::UsageError;
                }
                value = argv[++index];
            }
        } else if (value) {
            error = "option '--" + name + "' takes no value";
            return ParseResult::UsageError;
        }

        long long number = 0;
        double seconds = 0;
        auto bad = [&](const char *what) {
            error = "invalid value '" + *value + "' for --" + name + ": " + what;
            return ParseResult::UsageError;
        };
        if (name == "help") return ParseResult::Help;
        if (name == "version") return ParseResult::Version;
        if (name == "quiet") {
            options.quiet = true;
        } else if (name == "raw") {
            options.raw = true;
        } else if (name == "info") {
            options.info = true;
        } else if (name == "patterns") {
            options.patterns = true;
        } else if (name == "output") {
            if (value->empty()) return bad("expected a file name");
            options.output = *value;
        } else if (name == "song") {
            if (!ParseInt(*value, 1, 255, number)) return bad("expected a song number 1 to 255");
            options.song = static_cast<int>(number);
        } else if (name == "start") {
            if (!ParseInt(*value, 0, 65535, number)) return bad("expected an order 0 to 65535");
            options.start = static_cast<int>(number);
        } else if (name == "rate") {
            if (!ParseInt(*value, 8000, 192000, number)) return bad("expected 8000 to 192000 Hz");
            options.rate = static_cast<uint32_t>(number);
        } else if (name == "amp") {
            if (!ParseInt(*value, kMinAmp, kMaxAmp, number)) return bad("expected -60 to 60 dB");
            options.amp = static_cast<int>(number);
        } else if (name == "loops") {
            if (!ParseInt(*value, 1, 1000, number)) return bad("expected 1 to 1000");
            options.loops = static_cast<int>(number);
        } else if (name == "tail") {
            if (!ParseSeconds(*value, 0, 3600, seconds)) return bad("expected 0 to 3600 seconds");
            options.tail = seconds;
        } else if (name == "fade") {
            if (!ParseSeconds(*value, 0, 3600, seconds)) return bad("expected 0 to 3600 seconds");
            options.fade = seconds;
        } else if (name == "seconds") {
            if (!ParseSeconds(*value, 0, kMaxSeconds, seconds) || seconds <= 0) {
                return bad("expected more than 0 and at most 14400 seconds");
            }
            options.seconds = seconds;
        } else if (name == "timeline") {
            if (value->empty()) return bad("expected a file name");
            options.timeline = *value;
        } else if (name == "stems") {
            if (value->empty()) return bad("expected a folder name");
            options.stems = *value;
        } else {
            error = "unknown option '" + argument + "'";
            return ParseResult::UsageError;
        }
    }
    for (; index < argc; ++index)
        options.files.emplace_back(argv[index]);

    if (options.files.empty()) {
        error = "no module file given";
        return ParseResult::UsageError;
    }
    bool several = options.files.size() > 1;
    bool toFolder = !options.output.empty() && options.output.back() == '/';
    if (several && !options.output.empty() && !toFolder) {
        error = "-o names the output of a single input; use -o DIR/ for several inputs";
        return ParseResult::UsageError;
    }
    if (several && !options.timeline.empty()) {
        error = "--timeline takes a single input";
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

} // namespace dbmplay
