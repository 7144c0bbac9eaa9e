// Helpers of the live playback tests: a PulseAudio server of the test's own (a null sink at
// 44100 Hz, reached through a socket in the test's folder, with its own runtime and home
// folders, so that no other server on the machine is involved), programs started in the
// background by process id, and the rule for a missing sound server: the test is skipped,
// and says so, outside CI, and fails under CI.
#pragma once

#include "tests/tools/dbmplay_harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <thread>

namespace dbmplaytest {

// Skips the test with the reason, or fails it when CI is set: CI has every part installed.
#define SKIP_UNLESS_CI(reason)                                                                     \
    do {                                                                                           \
        if (std::getenv("CI") != nullptr) FAIL() << (reason) << " (CI is set: this is a failure)"; \
        GTEST_SKIP() << (reason) << " (skipped outside CI; under CI this fails)";                  \
    } while (0)

// Skips or fails the test when dbmplay was built without live playback (without libpulse).
#ifdef DBMPLAY_LIVE
#define REQUIRE_LIVE_BUILD() ((void)0)
#else
#define REQUIRE_LIVE_BUILD() SKIP_UNLESS_CI("dbmplay was built without libpulse (libpulse-dev)")
#endif

// True when a program of that name is on the PATH.
inline bool OnPath(const std::string &program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program running in the background, stopped by its process id.
class Background {
  public:
    // Starts words[0] (searched on the PATH) with the rest as arguments, its standard
    // output and error into the file log.
    bool Start(const std::vector<std::string> &words, const fs::path &log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        for (const std::string &word : words)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) pid_ = -1;
        return pid_ > 0;
    }
    // Sends the signal and waits for the program; returns its exit status (-1 when it did
    // not exit normally).
    int Stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Background() { Stop(SIGKILL); }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A PulseAudio server for one test. Debian's server runs as root too, with warnings.
class SoundServer {
  public:
    // Starts the server with its folders under dir and points this process's environment
    // (and so every program the test starts) at it. False with why set when it cannot.
    bool Start(const fs::path &dir, std::string &why) {
        if (!OnPath("pulseaudio") || !OnPath("pactl")) {
            why = "pulseaudio and pactl (Debian packages pulseaudio, pulseaudio-utils) are needed";
            return false;
        }
        dir_ = dir;
        fs::create_directories(dir / "runtime");
        fs::create_directories(dir / "home");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        Set("XDG_RUNTIME_DIR", (dir / "runtime").string());
        Set("HOME", (dir / "home").string());
        const std::string socket = (dir / "native").string();
        Set("PULSE_SERVER", "unix:" + socket);
        bool started = server_.Start(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr",
             // Without rewinds, so that its monitor records what the streams played: a sink
             // that rewinds takes back what it had read ahead when a stream pauses or starts,
             // after its monitor has passed it on.
             "-L",
             "module-null-sink sink_name=dbmtest rate=44100 format=s16le channels=2 norewinds=1",
             "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
            dir / "pulseaudio.log");
        if (!started) {
            why = "pulseaudio does not start";
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (Pactl("info") == 0) {
                return Pactl("set-sink-volume dbmtest 100%") == 0 ||
                       (why = "the null sink's volume cannot be set", false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "the test's pulseaudio server does not answer; its log: " +
              ReadText(dir / "pulseaudio.log");
        return false;
    }
    // Stops the server as kill -STOP does, or continues it.
    void Freeze() {
        if (server_.pid() > 0) kill(server_.pid(), SIGSTOP);
    }
    void Thaw() {
        if (server_.pid() > 0) kill(server_.pid(), SIGCONT);
    }
    int Pactl(const std::string &arguments) const {
        return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str());
    }
    ~SoundServer() {
        Thaw(); // a stopped server would not end
        server_.Stop();
        for (auto &[name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    void Set(const std::string &name, const std::string &value) {
        const char *old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path dir_;
    Background server_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every test has a PulseAudio server of its own and a tmux server on a private socket.
class LiveTerminalTest : public DbmplayTest {
  protected:
    void SetUp() override {
        DbmplayTest::SetUp();
        REQUIRE_LIVE_BUILD();
        if (!OnPath("tmux")) SKIP_UNLESS_CI("tmux (Debian package tmux) is needed");
        std::string why;
        if (!server_.Start(Path("pulse"), why)) SKIP_UNLESS_CI(why);
    }
    void TearDown() override {
        if (started_) Tmux("kill-server");
        DbmplayTest::TearDown();
    }

    // Runs tmux on the test's socket; returns its standard output.
    std::string Tmux(const std::string &arguments) {
        const fs::path out = Path(".tmux-out");
        std::system(
            ("tmux -L " + socket_ + " " + arguments + " >" + Quote(out.string()) + " 2>/dev/null")
                .c_str());
        std::string text = ReadText(out);
        fs::remove(out);
        return text;
    }
    // Starts an interactive shell (bash, without start-up files, prompt "$ ") in a pane of 100
    // x 40 characters, for commands typed with Type; the pane's environment is the test's
    // (the sound server's among it).
    void StartShell() {
        socket_ = "dbmplay-test-" + std::to_string(getpid());
        started_ = true;
        Tmux("-f /dev/null new-session -d -s view -x 100 -y 40 " +
             Quote("env PS1='$ ' bash --norc --noprofile -i"));
        Tmux("set-option -t view remain-on-exit on");
        Within(5, [&] { return Screen().find("$ ") != std::string::npos; });
    }
    // Types a command line into the shell, and Enter.
    void Type(const std::string &line) {
        Tmux("send-keys -t view -l " + Quote(line));
        Tmux("send-keys -t view Enter");
    }
    // dbmplay with the arguments as words of a command line.
    static std::string DbmplayCommand(const std::vector<std::string> &arguments) {
        std::vector<std::string> words = {Quote(DBMPLAY_PROGRAM)};
        for (const std::string &argument : arguments)
            words.push_back(Quote(argument));
        return Command(words);
    }
    bool AlternateScreen() { return Tmux("display-message -p -t view '#{alternate_on}'") == "1\n"; }

    // Starts dbmplay with the arguments in a pane of columns x rows characters, with the terminal's
    // settings (stty -g) saved before and after, and its exit status; background: as a job
    // of its own in the background (dbmplay song.dbm &), waited for.
    // environment: variables to set for it, as "NAME=value ...".
    void Start(const std::vector<std::string> &arguments, bool background = false,
               const std::string &environment = "", int columns = 100, int rows = 40) {
        socket_ = "dbmplay-test-" + std::to_string(getpid());
        started_ = true;
        std::vector<std::string> words;
        if (!environment.empty()) words = {"env", environment};
        words.push_back(Quote(DBMPLAY_PROGRAM));
        for (const std::string &argument : arguments)
            words.push_back(Quote(argument));
        const std::string run =
            // A shell that is not interactive starts its jobs with SIGTTOU ignored; env puts
            // it back as an interactive shell leaves it, so that a job in the background is
            // stopped when it sets the terminal's modes.
            background ? "set -m; env --default-signal " + Command(words) + " & wait $!"
                       : Command(words);
        const std::string command = "stty -g >" + Quote(Path("stty-before").string()) + "; " + run +
                                    "; echo $? >" + Quote(Path("status").string()) + "; stty -g >" +
                                    Quote(Path("stty-after").string());
        Tmux("-f /dev/null new-session -d -s view -x " + std::to_string(columns) + " -y " +
             std::to_string(rows) + " " + Quote(command));
        Tmux("set-option -t view remain-on-exit on");
    }
    // Waits for dbmplay to end; checks that it exited with the status and left the terminal
    // as it found it: the same settings, the alternate screen left.
    void ExpectEndsCleanly(double seconds, const std::string &status = "0") {
        ASSERT_TRUE(Within(seconds, [&] { return fs::exists(Path("stty-after")); })) << Screen();
        Wait(0.1);
        EXPECT_EQ(ReadText(Path("status")), status + "\n");
        EXPECT_FALSE(ReadText(Path("stty-before")).empty());
        EXPECT_EQ(ReadText(Path("stty-before")), ReadText(Path("stty-after")));
        EXPECT_EQ(Tmux("display-message -p -t view '#{alternate_on}'"), "0\n");
    }
    bool Shows(const std::string &text) { return Screen().find(text) != std::string::npos; }
    std::string Screen() { return Tmux("capture-pane -p -t view"); }
    void Keys(const std::string &keys) { Tmux("send-keys -t view " + keys); }

    // The number after `label` on the screen, -1 when it is not there.
    int Number(const std::string &label) {
        const std::string screen = Screen();
        for (size_t at = screen.find(label + " "); at != std::string::npos;
             at = screen.find(label + " ", at + 1)) {
            size_t digit = at + label.size() + 1;
            int value = 0;
            bool any = false;
            for (; digit < screen.size() && screen[digit] >= '0' && screen[digit] <= '9'; ++digit) {
                value = value * 10 + (screen[digit] - '0');
                any = true;
            }
            if (any && digit < screen.size() && screen[digit] == '/') return value;
        }
        return -1;
    }
    // Waits up to seconds for the condition.
    template <typename Condition>
    bool Within(double seconds, Condition condition) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }
    static void Wait(double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

    SoundServer server_;
    std::string socket_;
    bool started_ = false;
};

// The interleaved samples of a raw 16-bit little-endian recording.
inline std::vector<int16_t> ReadRaw(const fs::path &path) {
    Bytes bytes = ReadBytes(path);
    std::vector<int16_t> samples;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        samples.push_back(static_cast<int16_t>(Little(bytes, at, 2)));
    return samples;
}

// The frame of `reference` at which `window` frames of `recorded` from frame `at` appear;
// -1 when they appear nowhere.
inline int64_t FindFrames(const std::vector<int16_t> &reference,
                          const std::vector<int16_t> &recorded, size_t at, size_t window) {
    const size_t frames = reference.size() / 2;
    for (size_t start = 0; start + window <= frames; ++start) {
        if (std::equal(recorded.begin() + 2 * at, recorded.begin() + 2 * (at + window),
                       reference.begin() + 2 * start)) {
            return static_cast<int64_t>(start);
        }
    }
    return -1;
}

// parec recording the test server's null sink (its monitor) into a raw file.
class Recorder {
  public:
    // Starts recording and returns once the server lists the recording.
    bool Start(const SoundServer &server, const fs::path &raw, const fs::path &log) {
        if (!process_.Start({"parec", "--device=dbmtest.monitor", "--rate=44100", "--format=s16le",
                             "--channels=2", "--latency-msec=20", "--raw", raw.string()},
                            log)) {
            return false;
        }
        for (int i = 0; i < 100 && server.Pactl("list short source-outputs | grep -q .") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    void Stop() { process_.Stop(SIGINT); }

  private:
    Background process_;
};

// A stretch of a recording found in the reference render: its first frame there and its
// frames.
struct Stretch {
    int64_t at = 0;
    int64_t frames = 0;
};

// "at+frames ..." for a failure's message.
inline std::string Describe(const std::vector<Stretch> &stretches) {
    std::string text;
    for (const Stretch &each : stretches)
        text += std::to_string(each.at) + "+" + std::to_string(each.frames) + " ";
    return text;
}

// The recording (silent frames left out: the pauses) as stretches of the reference (whose
// silent frames are left out too: their numbers are the reference's own), each as long as it
// goes on matching; a stretch is looked for afresh where one stops matching. Empty when the
// recording holds no sound; a recorded stretch found nowhere ends the list with at = -1.
inline std::vector<Stretch> RecordedStretches(const std::vector<int16_t> &reference,
                                              const std::vector<int16_t> &recorded) {
    std::vector<int16_t> sound;  // the reference's frames that are not silent
    std::vector<int64_t> number; // their frame numbers in the reference
    for (size_t f = 0; f + 1 < reference.size(); f += 2) {
        if (reference[f] == 0 && reference[f + 1] == 0) continue;
        sound.insert(sound.end(), {reference[f], reference[f + 1]});
        number.push_back(static_cast<int64_t>(f / 2));
    }
    std::vector<int16_t> heard;
    for (size_t f = 0; f + 1 < recorded.size(); f += 2) {
        if (recorded[f] != 0 || recorded[f + 1] != 0)
            heard.insert(heard.end(), {recorded[f], recorded[f + 1]});
    }
    std::vector<Stretch> stretches;
    const size_t frames = heard.size() / 2;
    constexpr size_t kWindow = 256;
    for (size_t at = 0; at + kWindow <= frames;) {
        const int64_t start = FindFrames(sound, heard, at, kWindow);
        if (start < 0) {
            stretches.push_back({-1, 0});
            break;
        }
        size_t length = 0;
        while (at + length < frames && size_t(start) + length < sound.size() / 2 &&
               heard[2 * (at + length)] == sound[2 * (size_t(start) + length)] &&
               heard[2 * (at + length) + 1] == sound[2 * (size_t(start) + length) + 1]) {
            ++length;
        }
        stretches.push_back({number[size_t(start)], static_cast<int64_t>(length)});
        at += length;
    }
    return stretches;
}

// A module of 2 tracks whose instrument is noise, so that any stretch of the output is found
// in one place only; orders over patterns of rowsPerPattern rows with a note every 4 rows on
// both tracks, and F00 on the last row of the last order when stop is set.
inline ModuleSpec NoiseModule(int orders, uint16_t rowsPerPattern, bool stop) {
    ModuleSpec desc = BaseModule();
    desc.name = "live fixture";
    desc.trackCount = 2;
    dbmtest::SampleSpec noise;
    noise.flags = 2;
    uint32_t state = 12345;
    for (int i = 0; i < 30000; ++i) {
        state = state * 1103515245u + 12345u;
        noise.frames.push_back(static_cast<int32_t>((state >> 16) % 16001) - 8000);
    }
    desc.samples = {noise};
    desc.instruments.resize(1);
    desc.instruments[0].name = "noise";
    std::vector<uint16_t> list;
    desc.patterns.clear();
    for (int o = 0; o < orders; ++o) {
        std::vector<CellSpec> cells;
        for (uint16_t row = 0; row < rowsPerPattern; row += 4) {
            cells.push_back(Note(row, 0, 1, static_cast<uint8_t>((row / 4 + o) % 12)));
            cells.push_back(Note(row, 1, 1, static_cast<uint8_t>((row / 4 + 7) % 12)));
        }
        if (stop && o + 1 == orders) {
            cells.push_back(Effect(static_cast<uint16_t>(rowsPerPattern - 1), 1, 15, 0x00));
        }
        desc.patterns.push_back(PatternOf(rowsPerPattern, cells));
        list.push_back(static_cast<uint16_t>(o));
    }
    desc.songs = {{"main", list, std::nullopt}};
    return desc;
}

} // namespace dbmplaytest
