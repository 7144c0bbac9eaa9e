// The interactive view through a real terminal: dbmplay in a pane of a tmux server of the
// test's own (a private socket), playing to the test's own PulseAudio server. Keys go in with
// send-keys, the screen comes out with capture-pane.
#include "tests/tools/live_harness.h"

namespace dbmplaytest {
namespace {

using LiveView = LiveTerminalTest;

TEST_F(LiveView, RowsAdvanceSpacePausesArrowsMoveAndQQuitsRestoringTheTerminal) {
    // Three orders of 64 rows: 7.7 s each.
    std::string module = Module(NoiseModule(3, 64, false));
    Start({module});

    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 2; })) << Screen();
    EXPECT_EQ(Tmux("display-message -p -t view '#{alternate_on}'"), "1\n");
    std::string screen = Screen();
    EXPECT_NE(screen.find("live fixture"), std::string::npos) << screen;
    EXPECT_NE(screen.find("File 1 of 1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Song 1 of 1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("C-4 01"), std::string::npos) << screen; // the pattern rows
    EXPECT_EQ(Number("Order"), 0);

    // The row advances while it plays.
    const int row = Number("Row");
    ASSERT_TRUE(Within(3, [&] { return Number("Row") > row; })) << Screen();

    // Space stops it where it is heard.
    Keys("Space");
    ASSERT_TRUE(Within(2, [&] { return Screen().find("[paused]") != std::string::npos; }));
    const int paused = Number("Row");
    Wait(0.8);
    EXPECT_EQ(Number("Row"), paused);
    Keys("Space");
    ASSERT_TRUE(Within(3, [&] { return Number("Row") > paused; })) << Screen();
    EXPECT_EQ(Screen().find("[paused]"), std::string::npos);

    // Right arrow: the next order, as the terminal sends it and as both escape sequences.
    Keys("Right");
    EXPECT_TRUE(Within(3, [&] { return Number("Order") == 1; })) << Screen();
    Keys("-H 1b 4f 43"); // ESC O C
    EXPECT_TRUE(Within(3, [&] { return Number("Order") == 2; })) << Screen();
    Keys("-H 1b 5b 44"); // ESC [ D: back
    EXPECT_TRUE(Within(3, [&] { return Number("Order") == 1; })) << Screen();

    // Ctrl-S is a key like any other: it does not stop the terminal's output, and with it
    // the view and the sound.
    Keys("C-s");
    Wait(0.2);
    const int before = Number("Row");
    EXPECT_TRUE(Within(3, [&] { return Number("Row") != before; })) << Screen();

    Keys("q");
    ExpectEndsCleanly(5);
}

TEST_F(LiveView, NGoesToTheNextFileAndTheLastPlaysToItsEnd) {
    // The first plays 15 s, the second 12 rows (1.4 s) and its ring-out.
    std::string first = Module(NoiseModule(2, 64, true), "first.dbm");
    std::string second = Module(NoiseModule(1, 12, true), "second.dbm");
    Start({first, second});
    ASSERT_TRUE(Within(10, [&] { return Shows("File 1 of 2: first.dbm"); })) << Screen();
    Keys("n");
    ASSERT_TRUE(Within(3, [&] { return Shows("File 2 of 2: second.dbm"); })) << Screen();
    ExpectEndsCleanly(8);
}

TEST_F(LiveView, CtrlCStopsAtOnceAndRestoresTheTerminal) {
    Start({Module(NoiseModule(2, 64, true))});
    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 1; })) << Screen();
    Keys("C-c");
    // 128 + SIGINT. It stops at once; the shell's stty -g after it, through tmux on a busy
    // machine, may take a while.
    ExpectEndsCleanly(5, "130");
}

TEST_F(LiveView, AFileThatFailsWhenItsTurnComesIsReportedAfterTheViewAndQSaysSo) {
    // The first plays 12 rows (1.4 s); the second is gone by its turn; the third plays 15 s.
    std::string first = Module(NoiseModule(1, 12, true), "first.dbm");
    std::string second = Module(NoiseModule(1, 4, true), "second.dbm");
    std::string third = Module(NoiseModule(2, 64, true), "third.dbm");
    Start({first, second, third});
    ASSERT_TRUE(Within(10, [&] { return Shows("File 1 of 3: first.dbm"); })) << Screen();
    fs::remove(second);
    ASSERT_TRUE(Within(5, [&] { return Shows("File 3 of 3: third.dbm"); })) << Screen();
    EXPECT_FALSE(Shows("cannot be opened")) << Screen(); // not over the view
    Keys("q");
    ExpectEndsCleanly(5, "1"); // a file failed, though q ended playing
    // The message is on the shell's screen once the view is gone (with the scrollback: the
    // message may have scrolled it; its path may be longer than a line: the lines are joined).
    const std::string shell = Tmux("capture-pane -p -J -S - -t view");
    EXPECT_NE(shell.find("second.dbm: cannot be opened"), std::string::npos) << shell;
}

TEST_F(LiveView, InTheBackgroundItPlaysWithoutTheViewAndWritesNothing) {
    // A job of its own in the background may not take the terminal over: it plays to its end
    // (12 rows, 1.4 s) without the view instead of being stopped, and writes no progress line
    // over what the shell shows.
    Start({Module(NoiseModule(1, 12, true), "background.dbm")}, true);
    ASSERT_TRUE(
        Within(10, [&] { return server_.Pactl("list short sink-inputs | grep -q .") == 0; }));
    EXPECT_FALSE(AlternateScreen());
    ExpectEndsCleanly(8);
    EXPECT_FALSE(Shows("background.dbm  0:")) << Screen();
}

TEST_F(LiveView, At80ColumnsTheTracksScrollToThePickedOneAndAnyTrackMutes) {
    // 14 tracks: three fit at 80 columns.
    ModuleSpec desc = NoiseModule(3, 64, false);
    desc.trackCount = 14;
    Start({Module(desc)}, false, "", 80, 30);
    ASSERT_TRUE(Within(10, [&] { return Shows("Tracks 1-3 of 14"); })) << Screen();
    for (int i = 0; i < 11; ++i)
        Keys("Down");
    // Track 12 is picked: its page of tracks is shown, its meter marked; m mutes it.
    ASSERT_TRUE(Within(3, [&] { return Shows("Tracks 10-12 of 14"); })) << Screen();
    EXPECT_TRUE(Shows(">12 ")) << Screen();
    Keys("m");
    ASSERT_TRUE(Within(3, [&] { return Shows(">12  (muted)"); })) << Screen();
    Keys("m");
    ASSERT_TRUE(Within(3, [&] { return !Shows("(muted)"); })) << Screen();
    Keys("Up");
    Keys("Up");
    Keys("Up");
    EXPECT_TRUE(Within(3, [&] { return Shows("Tracks 7-9 of 14"); })) << Screen();
    Keys("q");
    ExpectEndsCleanly(5);
}

TEST_F(LiveView, At40By10TheStateLineComesFirstAndWhole) {
    Start({Module(NoiseModule(3, 64, false))}, false, "", 40, 10);
    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 1; })) << Screen();
    Keys("Space");
    ASSERT_TRUE(Within(3, [&] { return Shows("[paused]"); })) << Screen();
    const std::string screen = Screen();
    const std::string first = screen.substr(0, screen.find('\n'));
    EXPECT_NE(first.find("[paused]  Volume 100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Order 0/2"), std::string::npos) << screen;
    Keys("q");
    ExpectEndsCleanly(5);
}

TEST_F(LiveView, TheHelpKeyListsTheKeys) {
    Start({Module(NoiseModule(3, 64, false))});
    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 0; })) << Screen();
    Keys("h");
    ASSERT_TRUE(Within(3, [&] { return Shows("show or hide the list of keys"); })) << Screen();
    EXPECT_TRUE(Shows("ten seconds back, forward")) << Screen();
    Keys("?");
    ASSERT_TRUE(Within(3, [&] { return !Shows("show or hide the list of keys"); })) << Screen();
    Keys("q");
    ExpectEndsCleanly(5);
}

TEST_F(LiveView, AStartOrderShowsThatOrdersTime) {
    // Orders of 64 rows, 7.7 s each: --start 2 begins at 0:15 of the song.
    Start({"--start", "2", Module(NoiseModule(3, 64, false))});
    ASSERT_TRUE(Within(10, [&] { return Number("Order") == 2; })) << Screen();
    EXPECT_TRUE(Within(3, [&] { return Shows("0:15 / 0:23") || Shows("0:16 / 0:23"); }))
        << Screen();
    Keys("q");
    ExpectEndsCleanly(5);
}

// orders of rowsPerPattern rows, one note of noise on each track at the first row (at two
// pitches, so that the mix repeats nowhere), sounding to the stop on the last row and a little
// after.
ModuleSpec UniqueNoiseModule(int orders, uint16_t rowsPerPattern) {
    ModuleSpec desc = NoiseModule(orders, rowsPerPattern, true);
    const int64_t songFrames = int64_t(orders) * rowsPerPattern * kRowFrames;
    desc.instruments[0].c3Frequency = 11025; // C-4 plays 22050 frames of it a second
    dbmtest::SampleSpec &noise = desc.samples[0];
    noise.frames.clear();
    uint32_t state = 54321;
    for (int64_t i = 0; i < songFrames * 3 / 5 + 2000; ++i) {
        state = state * 1103515245u + 12345u;
        noise.frames.push_back(static_cast<int32_t>((state >> 16) % 16001) - 8000);
    }
    for (int o = 0; o < orders; ++o) {
        std::vector<CellSpec> cells;
        if (o == 0) cells = {Note(0, 0, 1, 0), Note(0, 1, 1, 2)};
        if (o + 1 == orders) {
            cells.push_back(Effect(static_cast<uint16_t>(rowsPerPattern - 1), 1, 15, 0x00));
        }
        desc.patterns[static_cast<size_t>(o)] = PatternOf(rowsPerPattern, cells);
    }
    return desc;
}

// Frames the null sink's monitor may lose where a stream stops (it records what the sink
// rendered, which can end a few frames before what the stream says it played).
constexpr int64_t kMonitorSlack = 64;

// What the server played, recorded from its monitor while the keys act: the stretches of the
// rendered stream it holds, each exactly as rendered.
class LiveViewHeard : public LiveTerminalTest {
  protected:
    void SetUp() override {
        LiveTerminalTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!OnPath("parec")) SKIP_UNLESS_CI("parec (Debian package pulseaudio-utils) is needed");
    }
    // Renders the module as the reference and starts recording.
    void Prepare(const std::string &module) {
        RunResult render = Run({"-q", "--raw", "-o", Path("reference.raw").string(), module});
        ASSERT_EQ(render.status, 0) << render.err;
        reference_ = ReadRaw(Path("reference.raw"));
        ASSERT_TRUE(recorder_.Start(server_, Path("recorded.raw"), Path("parec.log")));
    }
    std::vector<Stretch> Heard() {
        Wait(0.3);
        recorder_.Stop();
        return RecordedStretches(reference_, ReadRaw(Path("recorded.raw")));
    }
    // The frame after the reference's last sound.
    int64_t SoundEnd() const {
        size_t end = reference_.size() / 2;
        while (end > 0 && reference_[2 * end - 2] == 0 && reference_[2 * end - 1] == 0)
            --end;
        return static_cast<int64_t>(end);
    }

    std::vector<int16_t> reference_;
    Recorder recorder_;
};

TEST_F(LiveViewHeard, PauseAndResumeGoOnExactlyWhereTheSoundStopped) {
    // 24 rows (2.9 s) and the ring-out of the last notes, paused twice on the way.
    const std::string module = Module(UniqueNoiseModule(1, 24));
    Prepare(module);
    Start({module});
    for (int row : {4, 12}) {
        ASSERT_TRUE(Within(10, [&] { return Number("Row") >= row; })) << Screen();
        Keys("Space");
        ASSERT_TRUE(Within(3, [&] { return Shows("[paused]"); })) << Screen();
        Wait(0.4);
        Keys("Space");
        ASSERT_TRUE(Within(3, [&] { return !Shows("[paused]"); })) << Screen();
    }
    ExpectEndsCleanly(15);
    const std::vector<Stretch> heard = Heard();
    // Nothing heard twice, nothing left out, to the end of the sound: one stretch, or stretches
    // that follow each other but for the few frames the monitor may lose where a stream stops
    // (the old pause repeated 3 to 22 ms, 130 to 970 frames).
    ASSERT_GE(heard.size(), 1u);
    SCOPED_TRACE(Describe(heard));
    EXPECT_LE(heard[0].at, kMonitorSlack);
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_GE(heard[i].at, heard[i - 1].at + heard[i - 1].frames) << "heard twice";
        EXPECT_LE(heard[i].at, heard[i - 1].at + heard[i - 1].frames + kMonitorSlack);
    }
    // The monitor may not pass on the last few milliseconds a stream plays before it ends.
    EXPECT_GE(heard.back().at + heard.back().frames, SoundEnd() - 4 * kMonitorSlack);
}

TEST_F(LiveViewHeard, TenSecondsForwardAndBackAreExact) {
    // Three orders of 64 rows: 23 s.
    const std::string module = Module(UniqueNoiseModule(3, 64));
    Prepare(module);
    Start({module});
    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 8; })) << Screen();
    Keys(".");
    ASSERT_TRUE(Within(3, [&] { return Shows("0:1"); })) << Screen(); // 0:1x of the song
    Wait(1.0);
    Keys(",");
    ASSERT_TRUE(Within(3, [&] { return Shows("0:0"); })) << Screen();
    Wait(1.0);
    Keys("q");
    ExpectEndsCleanly(5);
    const std::vector<Stretch> heard = Heard();
    // What was heard, then from ten seconds after it, then from ten seconds before the end of
    // that.
    ASSERT_EQ(heard.size(), 3u) << Describe(heard);
    SCOPED_TRACE(Describe(heard));
    // Exactly ten seconds from the frame heard, but for the few frames the monitor may lose
    // where a stream stops.
    EXPECT_NEAR(heard[1].at, heard[0].at + heard[0].frames + 441000, kMonitorSlack);
    EXPECT_NEAR(heard[2].at, heard[1].at + heard[1].frames - 441000, kMonitorSlack);
    EXPECT_GT(heard[2].frames, 0);
}

} // namespace
} // namespace dbmplaytest
