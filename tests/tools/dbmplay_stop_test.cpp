// A render stopped by a signal: whatever it had begun to write is removed, files of other
// inputs in flight with it too, a file that was there before stays as it was, and the exit
// status is 128 plus the signal's number.
#include "tests/tools/dbmplay_harness.h"

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <thread>

extern char **environ; // NOLINT(readability-redundant-declaration)

namespace dbmplaytest {
namespace {

// A song that never ends: looped notes on every track, so that each stem has sound.
ModuleSpec EndlessModule() {
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(4, {Note(0, 0, 2), Note(0, 1, 2), Note(0, 2, 2), Note(0, 3, 2)})};
    return desc;
}

struct StopCase {
    const char *name;
    std::vector<std::string> arguments; // before the inputs; OUT/ stands for the test's folder
    int inputs;                         // a.dbm, b.dbm, ...
    const char *startedWhen;            // this file is begun: the signal is sent
    std::vector<const char *> gone;     // none of these may remain
    const char *before = nullptr;       // a file there before the render, which must stay
};

// True when dbmplay has begun to write target: it writes under a temporary name beside it
// (".NAME.dbmplay-...") until the file is complete.
bool Begun(const fs::path &target) {
    std::error_code code;
    std::string prefix = "." + target.filename().string() + ".dbmplay-";
    for (const fs::directory_entry &entry : fs::directory_iterator(target.parent_path(), code)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

void PrintTo(const StopCase &c, std::ostream *out) {
    *out << c.name;
}

class Stop : public DbmplayTest, public ::testing::WithParamInterface<StopCase> {
  protected:
    std::string Expand(const std::string &word) const {
        return word.rfind("OUT/", 0) == 0 ? Path(word.substr(4)).string() : word;
    }
};

TEST_P(Stop, ASignalLeavesNoPartialFileAndExitsWith128PlusIt) {
    const StopCase &c = GetParam();
#ifndef DBM_HAVE_SNDFILE
    if (std::string(c.name) == "Flac") GTEST_SKIP() << "built without libsndfile";
#endif
    std::vector<std::string> words = {Quote(DBMPLAY_PROGRAM), "-q", "--rate", "8000"};
    for (const std::string &argument : c.arguments)
        words.push_back(Quote(Expand(argument)));
    for (int i = 0; i < c.inputs; ++i) {
        std::string name = std::string(1, static_cast<char>('a' + i)) + ".dbm";
        words.push_back(Quote(Module(EndlessModule(), name)));
    }
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    if (c.before != nullptr) WriteBytes(Expand(c.before), earlier);
    words.push_back("</dev/null >/dev/null 2>" + Quote(Path("err.txt").string()));
    std::string command = "exec " + Command(words);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ),
              0);

    fs::path started = Expand(c.startedWhen);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Begun(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(Begun(started)) << "the render did not begin " << c.startedWhen;
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << ReadText(Path("err.txt"));
    EXPECT_EQ(ReadText(Path("err.txt")), "");
    for (const char *name : c.gone)
        EXPECT_FALSE(fs::exists(Expand(name))) << name;
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
    if (c.before != nullptr) {
        EXPECT_EQ(ReadBytes(Expand(c.before)), earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dbmplay, Stop,
    ::testing::Values(
        StopCase{
            "Wav", {"--seconds", "3000", "-o", "OUT/big.wav"}, 1, "OUT/big.wav", {"OUT/big.wav"}},
        StopCase{"AFileThereBeforeStays",
                 {"--seconds", "3000", "-o", "OUT/kept.wav"},
                 1,
                 "OUT/kept.wav",
                 {},
                 "OUT/kept.wav"},
        StopCase{"Flac",
                 {"--seconds", "3000", "-o", "OUT/big.flac"},
                 1,
                 "OUT/big.flac",
                 {"OUT/big.flac"}},
        StopCase{"SeveralInFlight",
                 {"--seconds", "3000", "-j", "2", "-o", "OUT/out/"},
                 2,
                 "OUT/out/a.wav",
                 {"OUT/out/a.wav", "OUT/out/b.wav"}},
        // Stopped while the stems are written: the audio file and the timeline, finished
        // already, go with them, and the stem folder dbmplay made.
        StopCase{"TimelineAndStems",
                 {"--seconds", "1500", "--timeline", "OUT/rows.csv", "--stems", "OUT/st", "-o",
                  "OUT/big.wav"},
                 1,
                 "OUT/st/track01.wav",
                 {"OUT/big.wav", "OUT/rows.csv", "OUT/st"}}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

} // namespace
} // namespace dbmplaytest
