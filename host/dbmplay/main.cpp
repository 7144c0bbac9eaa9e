// dbmplay: plays DigiBooster modules, renders them to WAV, FLAC, Ogg Vorbis or raw PCM, or
// shows what is inside them.
#include "host/dbmplay/audio_output.h"
#include "host/dbmplay/options.h"
#include "host/dbmplay/output_paths.h"
#include "host/dbmplay/play_files.h"
#include "host/dbmplay/render_files.h"
#include "host/dbmplay/show_files.h"
#include "host/standin/host_standin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace dbmplay {

namespace {

constexpr const char *kVersion = "dbmplay 1.1";

// The signals that stop a render (Ctrl-C, kill, a closed terminal). While one lives they
// are blocked in every thread and taken by a watcher thread of its own, so that the workers
// see the stop between two blocks and remove what they had begun to write.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &saved_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~StopSignals() {
        done_ = true;
        watcher_.join();
        // A signal taken ends the program; another one pending would end it by that signal.
        if (Taken() == 0) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The number of the signal that stopped the render; 0 while none has come.
    int Taken() const { return signal_.load(std::memory_order_relaxed); }

  private:
    void Watch() {
        const struct timespec wait { 0, 20'000'000 }; // how soon the end of the batch is seen
        while (!done_) {
            int number = sigtimedwait(&set_, nullptr, &wait);
            if (number > 0) {
                signal_ = number;
                return;
            }
        }
    }

    sigset_t set_{};
    sigset_t saved_{};
    std::atomic<bool> done_{false};
    std::atomic<int> signal_{0};
    std::thread watcher_;
};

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
    case Mode::Play: {
        // The live player reads the engine's records, loaded through the host stand-in.
        standin::HostStandIn host;
        standin::ScopedHost installed(host);
        return PlayFiles(options);
    }
    case Mode::Render: {
        StopSignals stop;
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
