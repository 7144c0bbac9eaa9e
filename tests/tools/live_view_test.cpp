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

} // namespace
} // namespace dbmplaytest
