// oxphost, the host stand-in program: what it registers, and that the WAV file it writes holds
// exactly the frames the plugin streams.
#include "tests/plugin/plugin_fixture.h"

// Built without the command-line programs, there is no oxphost to run.
#ifdef OXPHOST_PATH

#include <sys/wait.h>

#include <fstream>
#include <iterator>

namespace plugintest {
namespace {

struct ProgramRun {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string output;
};

// Runs oxphost with arguments (already quoted where needed), capturing standard output.
ProgramRun RunOxphost(const std::string &arguments) {
    std::string command = std::string(DBM_TEST_EMULATOR) + " " + OXPHOST_PATH + " " + arguments;
    ProgramRun run;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
    int status = pclose(pipe);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string Quoted(const std::string &text) {
    return "'" + text + "'";
}

uint32_t U32At(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint16_t U16At(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The samples of a 16-bit stereo 44100 Hz WAV file, checking its header on the way.
std::vector<int16_t> WavSamples(const std::string &bytes) {
    std::vector<int16_t> samples;
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return samples;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32At(bytes, 16), 16u);
    EXPECT_EQ(U16At(bytes, 20), 1); // PCM
    EXPECT_EQ(U16At(bytes, 22), 2); // channels
    EXPECT_EQ(U32At(bytes, 24), 44100u);
    EXPECT_EQ(U32At(bytes, 28), 44100u * 4);
    EXPECT_EQ(U16At(bytes, 32), 4);
    EXPECT_EQ(U16At(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(U32At(bytes, 40), bytes.size() - 44);
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<int16_t>(U16At(bytes, at)));
    }
    return samples;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OxphostTest : public PluginTest {
  protected:
    void TearDown() override {
        PluginTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(wavPath, ignored);
    }

    // The first frames of the module's stream, pulled through the plugin in this process.
    std::vector<int16_t> Reference(uint32_t frames) {
        Init();
        StreamState *stream = Open(module.path());
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr) return {};
        std::vector<int16_t> samples = PullAll(stream, frames, 4096);
        Close(stream);
        return samples;
    }

    dbmtest::TempFile module{SimpleModuleBytes()};
    std::string wavPath = module.path() + ".wav";
};

TEST_F(OxphostTest, WritesTheFramesAskedForAsThePluginStreamsThem) {
    ProgramRun run = RunOxphost("-q -f 30000 -o " + Quoted(wavPath) + " " + DBM_PLUGIN_PATH + " " +
                                Quoted(module.path()));
    ASSERT_EQ(run.status, 0);
    std::vector<int16_t> samples = WavSamples(ReadFile(wavPath));
    EXPECT_EQ(samples.size(), 30000u * 2);
    EXPECT_EQ(samples, Reference(30000));
}

TEST_F(OxphostTest, SecondsAndStandardOutput) {
    ProgramRun run =
        RunOxphost("-q -s 1 -o - " + std::string(DBM_PLUGIN_PATH) + " " + Quoted(module.path()));
    ASSERT_EQ(run.status, 0);
    std::vector<int16_t> samples = WavSamples(run.output);
    EXPECT_EQ(samples.size(), 44100u * 2);
    EXPECT_EQ(samples, Reference(44100));
}

TEST_F(OxphostTest, SeekRewindsToTheStart) {
    ProgramRun run = RunOxphost("-q -f 12000 --seek-at 5000 -o " + Quoted(wavPath) + " " +
                                DBM_PLUGIN_PATH + " " + Quoted(module.path()));
    ASSERT_EQ(run.status, 0);
    std::vector<int16_t> samples = WavSamples(ReadFile(wavPath));
    std::vector<int16_t> start = Reference(7000);
    std::vector<int16_t> expected(start.begin(), start.begin() + 5000 * 2);
    expected.insert(expected.end(), start.begin(), start.end());
    EXPECT_EQ(samples, expected);
}

TEST_F(OxphostTest, ShowsWhatThePluginRegistered) {
    ProgramRun run = RunOxphost(DBM_PLUGIN_PATH);
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("InitPlugin: 1"), std::string::npos);
    EXPECT_NE(run.output.find("name           DigiBooster"), std::string::npos);
    EXPECT_NE(run.output.find("RegisterFileType: type 2, name DigiBooster, extension dbm"),
              std::string::npos);

    ProgramRun old = RunOxphost("--host-version 5.2 " + std::string(DBM_PLUGIN_PATH));
    ASSERT_EQ(old.status, 0);
    EXPECT_NE(old.output.find("RegisterFileType: not called"), std::string::npos);
}

TEST_F(OxphostTest, FailuresAndUsageErrorsHaveTheirExitStatus) {
    EXPECT_EQ(RunOxphost("2>/dev/null").status, 2);
    EXPECT_EQ(RunOxphost("--frames x " + std::string(DBM_PLUGIN_PATH) + " 2>/dev/null").status, 2);
    EXPECT_EQ(RunOxphost(Quoted(module.path()) + " 2>/dev/null").status, 1); // not a plugin
    EXPECT_EQ(RunOxphost("-q " + std::string(DBM_PLUGIN_PATH) +
                         " /nonexistent/digibooster.dbm 2>/dev/null")
                  .status,
              1);
}

} // namespace
} // namespace plugintest

#endif
