// dbmplay: plays DigiBooster modules, renders them to WAV, FLAC, Ogg Vorbis or raw PCM, or
// shows what is inside them.
#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/options.h"
#include "host/dbmplay/output_paths.h"
#include "host/dbmplay/play_files.h"
#include "host/dbmplay/render_files.h"
#include "host/dbmplay/show_files.h"
#include "host/dbmplay/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace dbmplay {

namespace {

constexpr const char *kVersion = "dbmplay 1.1";

// Reports a usage error; returns the exit status for it.
int UsageError(const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s\nTry 'dbmplay --help' for more information.\n",
                 message.c_str());
    return 2;
}

int Main(int argc, char **argv) {
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(error.c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case ParseResult::UsageError:
        return UsageError(error);
    case ParseResult::Run:
        break;
    }
    if (options.mode == Mode::Render && options.output == "-" && isatty(STDOUT_FILENO) != 0) {
        return UsageError("refusing to write audio to a terminal; redirect it or use -o FILE");
    }
    if (options.mode == Mode::Render && options.format == FileFormat::Wav && options.seconds &&
        *options.seconds * options.rate > static_cast<double>(kMaxWavFrames)) {
        return UsageError("--seconds is too long for a WAV file at this rate; use --raw");
    }
    if (options.mode == Mode::Render) {
        std::string clash = TargetClash(options);
        if (!clash.empty()) return UsageError(clash);
    }
    // A reader that goes away is a failed write with its reason, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);

    switch (options.mode) {
    case Mode::Play:
        return PlayFiles(options);
    case Mode::Render: {
        // Taken by a watcher thread, so that the workers see the stop between two blocks and
        // remove what they had begun to write.
        StopSignals stop(StopSignals::Watch::Thread);
        return RenderFiles(options, [&stop] { return stop.Taken(); });
    }
    case Mode::Info:
        return ShowFiles(options);
    }
    return 0;
}

} // namespace

} // namespace dbmplay

int main(int argc, char **argv) {
    return dbmplay::Main(argc, argv);
}
