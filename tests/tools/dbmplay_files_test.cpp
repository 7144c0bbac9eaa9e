// The files a render writes: made beside their target and put into place only when complete,
// so that a failed write leaves a file that was there before as it was, removes only what
// dbmplay made (never a device it was given), and says "cannot write" with the file's name.
#include "tests/tools/dbmplay_harness.h"

#include <sys/stat.h>

namespace dbmplaytest {
namespace {

// Notes on every track, then the song stops; at 8000 Hz a second is 32000 bytes of WAV data.
ModuleSpec Song() {
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(
        16, {Note(0, 0, 2), Note(0, 1, 2), Note(4, 2, 1), Note(8, 3, 1), Effect(15, 0, 15, 0x00)})};
    return desc;
}

bool IsCharacterDevice(const char *path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

class Files : public DbmplayTest {
  protected:
    // Runs dbmplay through the shell with a limit on the size of each file it writes (in
    // 512-byte blocks, as POSIX counts them; SIGXFSZ ignored, so that a write beyond it fails
    // with EFBIG instead of ending the program).
    RunResult RunLimited(int blocks, const std::vector<std::string> &arguments) const {
        std::vector<std::string> words = {Quote(DBMPLAY_PROGRAM)};
        for (const std::string &argument : arguments)
            words.push_back(Quote(argument));
        words.push_back("</dev/null 2>" + Quote(Path("err.txt").string()));
        std::string command =
            "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec " + Command(words);
        std::string script = "sh -c " + Quote(command);
        int raw = std::system(script.c_str());
        RunResult result;
        if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        result.err = ReadText(Path("err.txt"));
        fs::remove(Path("err.txt"));
        return result;
    }
};

struct FullCase {
    const char *name;
    std::vector<std::string> arguments; // before the module
    bool needsSndfile = false;
};

void PrintTo(const FullCase &c, std::ostream *out) {
    *out << c.name;
}

class FullDevice : public Files, public ::testing::WithParamInterface<FullCase> {};

// /dev/full takes no byte: every format says so with the device's name and exits 1, and the
// device is written in place, never removed (the tests run as root, who could remove it).
TEST_P(FullDevice, SaysCannotWriteAndLeavesTheDevice) {
    const FullCase &c = GetParam();
#ifndef DBM_HAVE_SNDFILE
    if (c.needsSndfile) GTEST_SKIP() << "built without libsndfile";
#endif
    ASSERT_TRUE(IsCharacterDevice("/dev/full"));
    std::string module = Module(Song());
    std::vector<std::string> arguments = {"-q", "--rate", "8000"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back(module);
    RunResult run = Run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "dbmplay: " + module + ": cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(IsCharacterDevice("/dev/full"));
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Path("song.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Dbmplay, FullDevice,
    ::testing::Values(FullCase{"Wav", {"-o", "/dev/full"}},
                      FullCase{"Raw", {"--raw", "-o", "/dev/full"}},
                      FullCase{"Flac", {"--format", "flac", "-o", "/dev/full"}, true},
                      FullCase{"Ogg", {"--format", "ogg", "-o", "/dev/full"}, true},
                      FullCase{"Timeline", {"--render", "--timeline", "/dev/full"}}),
    [](const ::testing::TestParamInfo<FullCase> &info) { return info.param.name; });

TEST_F(Files, AFailedWriteLeavesTheFileThatWasThere) {
    std::string module = Module(Song());
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    WriteBytes(Path("out.wav"), earlier);
    // 20 blocks: 10 KiB, a third of a second at 8000 Hz.
    RunResult run =
        RunLimited(20, {"-q", "--rate", "8000", "-o", Path("out.wav").string(), module});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dbmplay: " + module + ": cannot write " + Path("out.wav").string() +
                           ": File too large\n");
    EXPECT_EQ(ReadBytes(Path("out.wav")), earlier);
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

#ifdef DBM_HAVE_SNDFILE
TEST_F(Files, StemsThatDoNotFitLeaveNothingBehind) {
    // The mix as FLAC is small; each stem, a WAV of the whole length, is not.
    std::string module = Module(Song());
    std::string folder = Path("d").string();
    RunResult probe = Run({"-q", "--rate", "8000", "-o", Path("probe.flac").string(), module});
    ASSERT_EQ(probe.status, 0) << probe.err;
    uintmax_t flacBlocks = fs::file_size(Path("probe.flac")) / 512 + 2;
    RunResult run = RunLimited(static_cast<int>(flacBlocks),
                               {"-q", "--rate", "8000", "--timeline", Path("rows.csv").string(),
                                "--stems", folder, "-o", folder + "/mix.flac", module});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "dbmplay: " + module + ": cannot write " + folder + "/track01.wav: File too large\n");
    EXPECT_FALSE(fs::exists(Path("d"))) << "the stem folder dbmplay made";
    EXPECT_FALSE(fs::exists(Path("rows.csv")));
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}
#endif

TEST_F(Files, TheStemFolderIsMadeBeforeTheMixIsWrittenIntoIt) {
    std::string module = Module(Song());
    std::string folder = Path("d").string();
    RunResult run =
        Run({"-q", "--rate", "8000", "--stems", folder, "-o", folder + "/mix.wav", module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav mix = ReadWav(Path("d/mix.wav"));
    Wav stem = ReadWav(Path("d/track01.wav"));
    EXPECT_GT(mix.frames(), 0u);
    EXPECT_EQ(stem.frames(), mix.frames());
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

TEST_F(Files, AFileIsReplacedWholeWhenTheRenderIsComplete) {
    std::string module = Module(Song());
    WriteBytes(Path("out.wav"), Bytes{'o', 'l', 'd'});
    fs::create_symlink(Path("out.wav"), Path("link.wav"));
    RunResult run = Run({"-q", "--rate", "8000", "-o", Path("link.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(Path("link.wav"))) << "the link stays a link";
    EXPECT_GT(ReadWav(Path("out.wav")).frames(), 0u);
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
}

TEST_F(Files, AReaderThatGoesAwayIsAFailedWriteToStandardOutput) {
    // Ten seconds of raw samples are more than a pipe holds; the reader takes 100 bytes.
    std::string module = Module(Song());
    std::string command = "{ " +
                          Command({Quote(DBMPLAY_PROGRAM), "-q", "--raw", "--seconds", "10", "-o",
                                   "-", Quote(module), "2>" + Quote(Path("err.txt").string()),
                                   "; echo $? >" + Quote(Path("status.txt").string())}) +
                          "; } | head -c 100 >/dev/null";
    std::string script = "sh -c " + Quote(command);
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(ReadText(Path("status.txt")), "1\n");
    EXPECT_EQ(ReadText(Path("err.txt")),
              "dbmplay: " + module + ": cannot write standard output: Broken pipe\n");
}

} // namespace
} // namespace dbmplaytest
