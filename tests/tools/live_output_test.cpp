// dbmplay playing through a real PulseAudio server that the test starts itself: what the
// server's null sink receives, recorded from its monitor with parec, is the rendered stream
// sample for sample.
#include "tests/tools/live_harness.h"

namespace dbmplaytest {
namespace {

class LiveOutput : public DbmplayTest {
  protected:
    // Runs dbmplay with PULSE_SERVER naming a socket where no server listens; the variable
    // is put back as it was afterwards.
    RunResult RunWithoutServer(const std::vector<std::string> &arguments) {
        const char *saved = std::getenv("PULSE_SERVER");
        const std::optional<std::string> previous =
            saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("PULSE_SERVER", ("unix:" + Path("no-server-here").string()).c_str(), 1);
        RunResult run = Run(arguments);
        if (previous) {
            setenv("PULSE_SERVER", previous->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
        return run;
    }
};

TEST_F(LiveOutput, TheServerReceivesTheRenderedStreamSampleForSample) {
    REQUIRE_LIVE_BUILD();
    if (!OnPath("parec")) SKIP_UNLESS_CI("parec (Debian package pulseaudio-utils) is needed");
    SoundServer server;
    std::string why;
    if (!server.Start(Path("pulse"), why)) SKIP_UNLESS_CI(why);

    // 24 rows (2.9 s) and the ring-out of the last notes.
    std::string module = Module(NoiseModule(1, 24, true));
    RunResult render = Run({"-q", "-o", Path("reference.wav").string(), module});
    ASSERT_EQ(render.status, 0) << render.err;
    Wav reference = ReadWav(Path("reference.wav"));
    ASSERT_TRUE(reference.valid);
    ASSERT_GT(reference.frames(), 2u * 44100u);

    Background recorder;
    ASSERT_TRUE(recorder.Start({"parec", "--device=dbmtest.monitor", "--rate=44100",
                                "--format=s16le", "--channels=2", "--latency-msec=20", "--raw",
                                Path("recorded.raw").string()},
                               Path("parec.log")));
    // The recording runs once the server lists it.
    for (int i = 0; i < 100 && server.Pactl("list short source-outputs | grep -q .") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    RunResult play = Run({"-q", module});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder.Stop(SIGINT);
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(play.out, "");

    std::vector<int16_t> recorded = ReadRaw(Path("recorded.raw"));
    ASSERT_GT(recorded.size(), 2u * 44100u) << ReadText(Path("parec.log"));
    size_t first = 0;
    while (first < recorded.size() / 2 && recorded[2 * first] == 0 && recorded[2 * first + 1] == 0)
        ++first;
    ASSERT_LT(first + 4096, recorded.size() / 2) << "the recording holds no sound";

    // Align on a stretch a little after the first sound recorded, then compare all that both
    // hold: the server drops the start of a stream (about 170 ms), the rest must be there.
    const size_t at = first + 64;
    const int64_t start = FindFrames(reference.samples, recorded, at, 512);
    ASSERT_GE(start, 0) << "the recorded sound is nowhere in the rendered stream";
    const int64_t shift = static_cast<int64_t>(at) - start; // recorded frame of reference 0
    const int64_t from = std::max<int64_t>(0, -shift);      // first reference frame recorded
    const int64_t frames = static_cast<int64_t>(reference.frames());
    ASSERT_LE(from, 44100 / 2) << "more than half a second of the start is missing";
    ASSERT_LE(shift + frames, static_cast<int64_t>(recorded.size() / 2))
        << "the recording ends before the stream";
    int64_t differences = 0;
    for (int64_t f = from; f < frames; ++f) {
        for (int side = 0; side < 2; ++side) {
            if (recorded[2 * (f + shift) + side] != reference.samples[2 * f + side]) ++differences;
        }
    }
    EXPECT_EQ(differences, 0) << "of " << 2 * (frames - from) << " samples from frame " << from;
    // Before and after the stream the sink is silent.
    for (int64_t f = shift + frames; f < static_cast<int64_t>(recorded.size() / 2); ++f) {
        ASSERT_EQ(recorded[2 * f], 0) << "after the stream, frame " << f - shift - frames;
    }
}

TEST_F(LiveOutput, AFileThatFailsWhenItsTurnComesIsSkippedAndCounts) {
    REQUIRE_LIVE_BUILD();
    SoundServer server;
    std::string why;
    if (!server.Start(Path("pulse"), why)) SKIP_UNLESS_CI(why);
    // Each file is checked before playing starts and loaded again when its turn comes: the
    // second is removed once the server plays dbmplay's stream (the first file, 16 rows, 1.9
    // s), so it is gone by then; the third still plays.
    std::string first = Module(NoiseModule(1, 16, true), "first.dbm");
    std::string second = Module(NoiseModule(1, 4, true), "second.dbm");
    std::string third = Module(NoiseModule(1, 4, true), "third.dbm");
    bool removedWhilePlaying = false;
    std::thread remover([&] {
        for (int i = 0; i < 200; ++i) {
            if (server.Pactl("list short sink-inputs | grep -q .") == 0) {
                removedWhilePlaying = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fs::remove(second);
    });
    RunResult run = Run({"-q", first, second, third});
    remover.join();
    // The file was there when the files were checked, so the message came after playing
    // started.
    ASSERT_TRUE(removedWhilePlaying) << "the server never showed dbmplay's stream; " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("second.dbm: cannot be opened"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("first.dbm"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("third.dbm"), std::string::npos) << run.err;
}

TEST_F(LiveOutput, WithoutASoundServerTheMessageSaysWhyAndWhatToDoInstead) {
    REQUIRE_LIVE_BUILD();
    std::string module = Module(NoiseModule(1, 8, true));
    RunResult run = RunWithoutServer({module});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no sound server"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--render"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-o"), std::string::npos) << run.err;
}

TEST_F(LiveOutput, AServerThatRefusesTheStreamIsNotCalledMissing) {
    REQUIRE_LIVE_BUILD();
    SoundServer server;
    std::string why;
    if (!server.Start(Path("pulse"), why)) SKIP_UNLESS_CI(why);
    // The server runs but has no sink to play to.
    ASSERT_EQ(server.Pactl("unload-module module-null-sink"), 0);
    RunResult run = Run({Module(NoiseModule(1, 8, true))});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the sound server refused the stream: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("no sound server"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--render"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-o"), std::string::npos) << run.err;
}

TEST_F(LiveOutput, FileErrorsComeBeforeTheSoundServerIsOpened) {
    REQUIRE_LIVE_BUILD();
    // No server either: the file's fault is reported, and nothing about a sound server.
    WriteBytes(Path("bad.dbm"), Bytes{'D', 'B', 'M', '1', 0, 0, 0, 0});
    RunResult run = RunWithoutServer({Path("bad.dbm").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("bad.dbm"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("sound server"), std::string::npos) << run.err;
}

} // namespace
} // namespace dbmplaytest
