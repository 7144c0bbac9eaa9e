#include "host/dbmplay/options.h"
#include "host/dbmplay/keys.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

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

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each format by its --format name, its name in messages and the extension of its files.
struct FormatNames {
    FileFormat format;
    const char *name;
    const char *title;
    const char *extension;
};

constexpr FormatNames kFormats[] = {
    {FileFormat::Wav, "wav", "WAV", ".wav"},
    {FileFormat::Flac, "flac", "FLAC", ".flac"},
    {FileFormat::Ogg, "ogg", "Ogg Vorbis", ".ogg"},
    {FileFormat::Raw, "raw", "raw", ".raw"},
};

const FormatNames &NamesOf(FileFormat format) {
    for (const FormatNames &names : kFormats) {
        if (names.format == format) return names;
    }
    return kFormats[0];
}

// A format by its name (--format) or by a file extension without the dot (".oga" is Ogg too).
std::optional<FileFormat> FormatNamed(const std::string &name) {
    std::string lower = Lower(name);
    if (lower == "oga") return FileFormat::Ogg;
    for (const FormatNames &names : kFormats) {
        if (lower == names.name) return names.format;
    }
    return std::nullopt;
}

const char *FormatTitle(FileFormat format) {
    return NamesOf(format).title;
}

// The options as CLI11 collects them: every value as the text given, checked afterwards so
// that the messages name the value and the accepted range in our words.
struct Collected {
    std::string output, format, jobs, song, rate, amp, start, tail, fade, loops, seconds;
    std::string timeline, stems;
    bool raw = false, render = false, info = false, patterns = false, quiet = false;
    bool help = false, version = false;
    std::vector<std::string> files;
};

// The options that take a value: the variable, the names for CLI11, and the long name the
// messages use.
struct ValueOption {
    std::string Collected::*field;
    const char *names;
    const char *longName;
};

constexpr ValueOption kValueOptions[] = {
    {&Collected::output, "-o,--output", "output"}, {&Collected::format, "--format", "format"},
    {&Collected::jobs, "-j,--jobs", "jobs"},       {&Collected::song, "--song", "song"},
    {&Collected::rate, "--rate", "rate"},          {&Collected::amp, "--amp", "amp"},
    {&Collected::start, "--start", "start"},       {&Collected::tail, "--tail", "tail"},
    {&Collected::fade, "--fade", "fade"},          {&Collected::loops, "--loops", "loops"},
    {&Collected::seconds, "--seconds", "seconds"}, {&Collected::timeline, "--timeline", "timeline"},
    {&Collected::stems, "--stems", "stems"},
};

// The message for an error CLI11 found itself: a flag given a value, or an option whose
// value is missing (only the last argument can lack one: an option takes the next argument
// whatever it looks like).
std::string ExplainParseError(const CLI::ParseError &failure, int argc, char **argv) {
    std::string what = failure.what();
    const std::string override = " was given a disallowed flag override";
    size_t at = what.find(override);
    if (at != std::string::npos) return "option '--" + what.substr(0, at) + "' takes no value";
    if (argc > 1 && what.find("required") != std::string::npos) {
        return "option '" + std::string(argv[argc - 1]) + "' needs a value";
    }
    return what;
}

// Turns the collected texts into options; false with error set for a value out of range.
bool Convert(const Collected &in, const CLI::App &app, Options &options, std::string &error) {
    auto given = [&](const char *name) { return app.count(std::string("--") + name) > 0; };
    auto bad = [&](const std::string &value, const char *name, const std::string &what) {
        error = "invalid value '" + value + "' for --" + name + ": " + what;
        return false;
    };
    long long number = 0;
    double seconds = 0;
    if (given("output")) {
        if (in.output.empty()) return bad(in.output, "output", "expected a file name");
        options.output = in.output;
    }
    if (given("song")) {
        if (!ParseInt(in.song, 1, 255, number)) {
            return bad(in.song, "song", "expected a song number 1 to 255");
        }
        options.song = static_cast<int>(number);
    }
    if (given("start")) {
        if (!ParseInt(in.start, 0, 65535, number)) {
            return bad(in.start, "start", "expected an order 0 to 65535");
        }
        options.start = static_cast<int>(number);
    }
    if (given("rate")) {
        if (!ParseInt(in.rate, 8000, 192000, number)) {
            return bad(in.rate, "rate", "expected 8000 to 192000 Hz");
        }
        options.rate = static_cast<uint32_t>(number);
    }
    if (given("amp")) {
        if (!ParseInt(in.amp, kMinAmp, kMaxAmp, number)) {
            return bad(in.amp, "amp", "expected -60 to 60 dB");
        }
        options.amp = static_cast<int>(number);
    }
    if (given("loops")) {
        if (!ParseInt(in.loops, 1, 1000, number))
            return bad(in.loops, "loops", "expected 1 to 1000");
        options.loops = static_cast<int>(number);
    }
    if (given("jobs")) {
        if (!ParseInt(in.jobs, 1, kMaxJobs, number))
            return bad(in.jobs, "jobs", "expected 1 to 256");
        options.jobs = static_cast<int>(number);
    }
    if (given("tail")) {
        if (!ParseSeconds(in.tail, 0, 3600, seconds)) {
            return bad(in.tail, "tail", "expected 0 to 3600 seconds");
        }
        options.tail = seconds;
    }
    if (given("fade")) {
        if (!ParseSeconds(in.fade, 0, 3600, seconds)) {
            return bad(in.fade, "fade", "expected 0 to 3600 seconds");
        }
        options.fade = seconds;
    }
    if (given("seconds")) {
        if (!ParseSeconds(in.seconds, 0, kMaxSeconds, seconds) || seconds <= 0) {
            return bad(in.seconds, "seconds", "expected more than 0 and at most 14400 seconds");
        }
        options.seconds = seconds;
    }
    if (given("timeline")) {
        if (in.timeline.empty()) return bad(in.timeline, "timeline", "expected a file name");
        options.timeline = in.timeline;
    }
    if (given("stems")) {
        if (in.stems.empty()) return bad(in.stems, "stems", "expected a folder name");
        options.stems = in.stems;
    }
    options.info = in.info;
    options.patterns = in.patterns;
    options.quiet = in.quiet;
    options.files = in.files;
    return true;
}

// Settles the format: --format or --raw, else the extension of -o FILE, else WAV. False
// with error set for a name or a combination that cannot be written.
bool ChooseFormat(const Collected &in, const CLI::App &app, Options &options, std::string &error) {
    bool named = app.count("--format") > 0;
    if (named) {
        std::optional<FileFormat> format = FormatNamed(in.format);
        if (!format) {
            error =
                "invalid value '" + in.format + "' for --format: expected wav, flac, ogg or raw";
            return false;
        }
        if (in.raw && *format != FileFormat::Raw) {
            error = "--raw and --format " + in.format + " ask for different formats";
            return false;
        }
        options.format = *format;
    } else if (in.raw) {
        options.format = FileFormat::Raw;
    } else if (!options.output.empty() && options.output != "-" && !NamesFolder(options.output)) {
        std::string extension = std::filesystem::path(options.output).extension().string();
        // An output that is one of the inputs is refused when that file comes to be
        // rendered, with a message that says so.
        bool isInput =
            std::any_of(options.files.begin(), options.files.end(), [&](const std::string &input) {
                std::error_code code;
                return std::filesystem::equivalent(options.output, input, code);
            });
        if (!extension.empty() && !isInput) {
            std::optional<FileFormat> format = FormatNamed(extension.substr(1));
            if (!format) {
                error = "cannot tell the format of '" + options.output +
                        "' from its extension: use .wav, .flac, .ogg or .raw, or --format "
                        "wav|flac|ogg|raw";
                return false;
            }
            options.format = *format;
        }
    }
    if (!FormatAvailable(options.format)) {
        error = std::string("this dbmplay is built without ") + FormatTitle(options.format) +
                " output (it needs libsndfile)";
        return false;
    }
    if (options.output == "-" && options.format != FileFormat::Wav &&
        options.format != FileFormat::Raw) {
        error = std::string(FormatTitle(options.format)) +
                " cannot be written to standard output; use -o FILE, or WAV or raw";
        return false;
    }
    return true;
}

} // namespace

bool NamesFolder(const std::string &output) {
    std::error_code code;
    return !output.empty() && (output.back() == '/' || std::filesystem::is_directory(output, code));
}

const char *FormatExtension(FileFormat format) {
    return NamesOf(format).extension;
}

bool FormatAvailable(FileFormat format) {
#ifdef DBM_HAVE_SNDFILE
    (void)format;
    return true;
#else
    return format == FileFormat::Wav || format == FileFormat::Raw;
#endif
}

std::string UsageText() {
    return "Usage: dbmplay [OPTIONS] FILE...\n"
           "Play DigiBooster modules (DBM0, versions 2 and 3), render them to audio files, or\n"
           "show what is in them. Options may come before or after the files.\n"
           "\n"
           "Without output options the files are played one after another through the sound\n"
           "server; any of -o, --render, --stems, --timeline, --format or --raw renders them\n"
           "instead:\n"
           "  -o FILE            write the audio of a single input to FILE; - is standard output\n"
           "  -o DIR/            write the audio of every input into the folder DIR\n"
           "      --render       write each input beside it: song.dbm becomes song.wav\n"
           "      --format F     wav, flac, ogg (Vorbis) or raw; otherwise the extension of\n"
           "                     -o FILE decides, and WAV is the default\n"
           "      --raw          headerless signed 16-bit little-endian stereo (--format raw)\n"
           "      --stems DIR    also write one WAV per channel: DIR/track01.wav and so on\n"
           "      --timeline CSV also write the time, order, pattern and row of every row start\n"
           "  -j, --jobs N       render N files at once (default: the number of processors)\n"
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
           "Information (nothing is played or rendered):\n"
           "      --info         module name, format, songs with durations, instruments, echo\n"
           "      --patterns     the patterns in tracker notation\n"
           "\n"
           "  -q, --quiet        no progress line and no summary\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n" +
           KeyUsageText() +
           "\n"
           "Exit status: 0 when every file was handled, 1 when a file failed (even if q ended\n"
           "playing) or there is no sound server to play to, 2 for a usage error, 130 after\n"
           "Ctrl-C.\n";
}

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras(); // unknown options are reported below, in our words
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Collected in;
    for (const ValueOption &option : kValueOptions)
        app.add_option(option.names, in.*option.field);
    app.add_flag("--raw", in.raw)->disable_flag_override();
    app.add_flag("--render", in.render)->disable_flag_override();
    app.add_flag("--info", in.info)->disable_flag_override();
    app.add_flag("--patterns", in.patterns)->disable_flag_override();
    app.add_flag("-q,--quiet", in.quiet)->disable_flag_override();
    app.add_flag("-h,--help", in.help)->disable_flag_override();
    app.add_flag("-V,--version", in.version)->disable_flag_override();
    app.add_option("files", in.files);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &failure) {
        error = ExplainParseError(failure, argc, argv);
        return ParseResult::UsageError;
    }
    if (in.help) return ParseResult::Help;
    if (in.version) return ParseResult::Version;
    for (const std::string &extra : app.remaining()) {
        if (extra == "--") continue;
        error = "unknown option '" + extra + "'";
        return ParseResult::UsageError;
    }
    if (!Convert(in, app, options, error)) return ParseResult::UsageError;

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
    if (!ChooseFormat(in, app, options, error)) return ParseResult::UsageError;
    if ((options.info || options.patterns) && !options.output.empty()) {
        error = std::string(options.info ? "--info" : "--patterns") +
                " writes no audio; it cannot be combined with -o";
        return ParseResult::UsageError;
    }

    bool formatGiven = app.count("--format") > 0 || in.raw;
    if (options.info || options.patterns) {
        options.mode = Mode::Info;
    } else if (!options.output.empty() || in.render || !options.stems.empty() ||
               !options.timeline.empty() || formatGiven) {
        options.mode = Mode::Render;
    } else {
        options.mode = Mode::Play;
    }
    return ParseResult::Run;
}

std::string SongChoiceProblem(const Options &options, const Module &module) {
    if (options.song > module.songCount) {
        return "there is no song " + std::to_string(options.song) + " (the module has " +
               std::to_string(module.songCount) + ")";
    }
    const Song &song = *module.songs[options.song - 1];
    if (options.start >= song.orderCount) {
        return "song " + std::to_string(options.song) + " has only " +
               std::to_string(song.orderCount) + " orders (0 to " +
               std::to_string(song.orderCount - 1) + ")";
    }
    return {};
}

RenderSettings RenderSettingsFor(const Options &options) {
    RenderSettings settings;
    settings.rate = options.rate;
    settings.amp = options.amp;
    settings.song = options.song - 1;
    settings.start = options.start;
    settings.tail = options.tail;
    settings.fade = options.fade;
    settings.loops = options.loops;
    settings.seconds = options.seconds;
    return settings;
}

} // namespace dbmplay
