#include "host/dbmplay/options.h"
#include "host/dbmplay/keys.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <variant>

namespace dbmplay {

namespace {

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

// --- the table of the options ------------------------------------------------------------

// The field of Options an option sets.
using Field = std::variant<std::string Options::*, bool Options::*, int Options::*,
                           uint32_t Options::*, double Options::*, std::optional<int> Options::*,
                           std::optional<double> Options::*>;

// Inclusive limits of a numeric value; low above high: none.
struct Limits {
    double low = 1;
    double high = 0;
};

enum class Check {
    None,
    Name,     // a file or folder name: not empty
    Positive, // above 0 (and within the limits)
    Format,   // one of the format names
};

// One option: its names for CLI11, the name of its value in the help (null for a flag), the
// field it sets (whose initial value in Options is its default), its limits and its help.
struct OptionRow {
    const char *names;
    const char *value;
    Field field;
    Limits limits;
    Check check;
    const char *group;
    const char *help;
};

constexpr const char *kOutput = "Output (any of these renders to files instead of playing)";
constexpr const char *kPlayback = "Playback";
constexpr const char *kLength = "Length";
constexpr const char *kInformation = "Information (nothing is played or rendered)";
constexpr const char *kOther = "Other";

const OptionRow kOptionTable[] = {
    {"-o,--output",
     "FILE",
     &Options::output,
     {},
     Check::Name,
     kOutput,
     "write the audio of a single input to FILE (- is standard output), or of every input "
     "into the folder DIR/ when FILE ends in /"},
    {"--render",
     nullptr,
     &Options::render,
     {},
     Check::None,
     kOutput,
     "write each input beside it: song.dbm becomes song.wav"},
    {"--format",
     "F",
     &Options::formatName,
     {},
     Check::Format,
     kOutput,
     "wav, flac, ogg (Vorbis) or raw; otherwise the extension of -o FILE decides, and WAV is "
     "the default"},
    {"--raw",
     nullptr,
     &Options::raw,
     {},
     Check::None,
     kOutput,
     "headerless signed 16-bit little-endian stereo (--format raw)"},
    {"--stems",
     "DIR",
     &Options::stems,
     {},
     Check::Name,
     kOutput,
     "also write one WAV per channel: DIR/track01.wav and so on"},
    {"--timeline",
     "CSV",
     &Options::timeline,
     {},
     Check::Name,
     kOutput,
     "also write the time, order, pattern and row of every row start"},
    {"-j,--jobs",
     "N",
     &Options::jobs,
     {1, 256},
     Check::None,
     kOutput,
     "render N files at once (by default the number of processors)"},
    {"--song",
     "N",
     &Options::song,
     {1, 255},
     Check::None,
     kPlayback,
     "play song N, counted from 1 as --info lists them"},
    {"--start",
     "ORDER",
     &Options::start,
     {0, 65535},
     Check::None,
     kPlayback,
     "start at this position of the order list, from 0"},
    {"--rate", "HZ", &Options::rate, {8000, 192000}, Check::None, kPlayback, "sample rate"},
    {"--amp",
     "DB",
     &Options::amp,
     {-60, 60},
     Check::None,
     kPlayback,
     "amplification in dB, by default the library's for the module's track count"},
    {"--loop",
     nullptr,
     &Options::loop,
     {},
     Check::None,
     kPlayback,
     "play for ever (a render needs --seconds with it)"},
    {"--shuffle",
     nullptr,
     &Options::shuffle,
     {},
     Check::None,
     kPlayback,
     "play the files in a random order"},
    {"--tail",
     "SECONDS",
     &Options::tail,
     {0, 3600},
     Check::None,
     kLength,
     "longest ring-out after the song has stopped"},
    {"--fade",
     "SECONDS",
     &Options::fade,
     {0, 3600},
     Check::None,
     kLength,
     "fade-out of a song that loops back to a row it played"},
    {"--loops",
     "N",
     &Options::loops,
     {1, 1000},
     Check::None,
     kLength,
     "passes of such a song before its fade-out"},
    {"--seconds",
     "S",
     &Options::seconds,
     {0, 4 * 3600},
     Check::Positive,
     kLength,
     "render exactly S seconds instead, whatever the song does"},
    {"--info",
     nullptr,
     &Options::info,
     {},
     Check::None,
     kInformation,
     "module name, format, songs with durations, instruments, echo"},
    {"--patterns",
     nullptr,
     &Options::patterns,
     {},
     Check::None,
     kInformation,
     "the patterns in tracker notation"},
    {"-q,--quiet",
     nullptr,
     &Options::quiet,
     {},
     Check::None,
     kOther,
     "no progress line and no summary"},
};

// Refuses an empty name: an option that names a file needs one.
const CLI::Validator &NotEmpty() {
    static const CLI::Validator check(
        [](std::string &value) { return value.empty() ? std::string("a name is needed") : ""; }, "",
        "not empty");
    return check;
}

// text broken into lines of at most width characters, at spaces.
std::string Wrap(const std::string &text, size_t width) {
    std::string out;
    size_t lineStart = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end - lineStart > width && at > lineStart) {
            out.back() = '\n';
            lineStart = out.size();
        }
        out.append(text, at, end - at);
        if (end < text.size()) out.push_back(' ');
        at = end + 1;
    }
    return out;
}

// A number as the help shows it: whole numbers without a fraction.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

constexpr size_t kHelpNameColumns = 26; // the names and value of an option, in the help
constexpr size_t kHelpColumns = 80;

// The help of row: its words, the limits and the default (the field's initial value, shown
// when it is within the limits: a default outside them stands for "not set").
template <typename Value>
std::string HelpOf(const OptionRow &row, const Value &initial) {
    std::string text = row.help;
    bool limited = row.limits.low <= row.limits.high;
    if (limited && row.check == Check::Positive) {
        text += ": more than " + NumberText(row.limits.low) + ", at most " +
                NumberText(row.limits.high);
    } else if (limited) {
        text += ": " + NumberText(row.limits.low) + " to " + NumberText(row.limits.high);
    }
    if constexpr (std::is_arithmetic_v<Value> && !std::is_same_v<Value, bool>) {
        double value = static_cast<double>(initial);
        if (limited && value >= row.limits.low && value <= row.limits.high) {
            text += " (default " + NumberText(value) + ")";
        }
    }
    return Wrap(text, kHelpColumns - kHelpNameColumns);
}

// Adds row to app, bound to its field of options.
void AddRow(CLI::App &app, Options &options, const OptionRow &row) {
    std::visit(
        [&](auto field) {
            using Value = std::remove_reference_t<decltype(options.*field)>;
            std::string help = HelpOf(row, options.*field);
            CLI::Option *option = nullptr;
            if constexpr (std::is_same_v<Value, bool>) {
                option = app.add_flag(row.names, options.*field, help);
                option->disable_flag_override();
            } else {
                option = app.add_option(row.names, options.*field, help);
                option->option_text(row.value);
            }
            if (row.limits.low <= row.limits.high) {
                if constexpr ((std::is_integral_v<Value> && !std::is_same_v<Value, bool>) ||
                              std::is_same_v<Value, std::optional<int>>) {
                    option->check(CLI::Range(static_cast<int64_t>(row.limits.low),
                                             static_cast<int64_t>(row.limits.high)));
                } else {
                    option->check(CLI::Range(row.limits.low, row.limits.high));
                }
            }
            switch (row.check) {
            case Check::None:
                break;
            case Check::Name:
                option->check(NotEmpty());
                break;
            case Check::Positive:
                option->check(CLI::PositiveNumber);
                break;
            case Check::Format:
                option->check(CLI::IsMember({"wav", "flac", "ogg", "raw"}, CLI::ignore_case));
                break;
            }
            option->group(row.group);
        },
        row.field);
}

// The help's layout: the usage line names the files, which need no section of their own.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *, std::string) const override {
        return "Usage: dbmplay [OPTIONS] FILE...\n";
    }
    std::string make_positionals(const CLI::App *) const override { return {}; }
};

constexpr const char *kDescription =
    "Play DigiBooster modules (DBM0, versions 2 and 3), render them to audio files, or show\n"
    "what is in them. Options may come before or after the files. Without output options the\n"
    "files are played one after another through the sound server.\n";

// After the options: the keys (from the key table), then the exit status.
constexpr const char *kExitStatus =
    "Exit status: 0 when every file was handled, 1 when a file failed (even if q ended\n"
    "playing) or there is no sound server to play to, 2 for a usage error, 128 plus the\n"
    "signal's number after a stop signal (130 after Ctrl-C).";

// Settles the format: --format or --raw, else the extension of -o FILE, else WAV. False
// with error set for a name or a combination that cannot be written.
bool ChooseFormat(Options &options, std::string &error) {
    if (!options.formatName.empty()) {
        FileFormat format = FormatNamed(options.formatName).value_or(FileFormat::Wav);
        if (options.raw && format != FileFormat::Raw) {
            error = "--raw and --format " + options.formatName + " ask for different formats";
            return false;
        }
        options.format = format;
    } else if (options.raw) {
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

// The rules between options that CLI11 does not know; false with error set.
bool CheckCombinations(Options &options, std::string &error) {
    if (options.files.empty()) {
        error = "no module file given";
        return false;
    }
    bool several = options.files.size() > 1;
    bool toFolder = !options.output.empty() && options.output.back() == '/';
    if (several && !options.output.empty() && !toFolder) {
        error = "-o names the output of a single input; use -o DIR/ for several inputs";
        return false;
    }
    if (several && !options.timeline.empty()) {
        error = "--timeline takes a single input";
        return false;
    }
    if (!ChooseFormat(options, error)) return false;
    if ((options.info || options.patterns) && !options.output.empty()) {
        error = std::string(options.info ? "--info" : "--patterns") +
                " writes no audio; it cannot be combined with -o";
        return false;
    }
    bool formatGiven = !options.formatName.empty() || options.raw;
    if (options.info || options.patterns) {
        options.mode = Mode::Info;
    } else if (!options.output.empty() || options.render || !options.stems.empty() ||
               !options.timeline.empty() || formatGiven) {
        options.mode = Mode::Render;
    } else {
        options.mode = Mode::Play;
    }
    if (options.mode == Mode::Render && options.loop && !options.seconds) {
        error = "--loop renders for ever; give --seconds for the length of the file";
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

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error) {
    CLI::App app(kDescription, "dbmplay");
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(kHelpNameColumns);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const OptionRow &row : kOptionTable)
        AddRow(app, options, row);
    app.set_help_flag("-h,--help", "show this help and exit")->group(kOther);
    bool version = false;
    app.add_flag("-V,--version", version, "show the version and exit")->group(kOther);
    app.add_option("FILE", options.files, "the modules");
    app.footer(KeyUsageText() + "\n" + kExitStatus);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        error = app.help();
        return ParseResult::Help;
    } catch (const CLI::ParseError &failure) {
        error = failure.what();
        return ParseResult::UsageError;
    }
    if (version) return ParseResult::Version;
    return CheckCombinations(options, error) ? ParseResult::Run : ParseResult::UsageError;
}

} // namespace dbmplay
