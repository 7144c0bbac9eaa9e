// The live player as a user meets it in a shell: Ctrl-Z and fg, a player started in the
// background, a sound server that stops answering, and a terminal that cannot show the view.
// dbmplay runs in a pane of the test's own tmux server, playing to the test's own PulseAudio
// server.
#include "tests/tools/live_harness.h"

namespace dbmplaytest {
namespace {

using LiveJobs = LiveTerminalTest;

// Three orders of 64 rows: 23 s, longer than any of these tests.
ModuleSpec LongModule() {
    return NoiseModule(3, 64, false);
}

TEST_F(LiveJobs, CtrlZPutsTheTerminalBackAndFgBringsTheViewBack) {
    const std::string module = Module(LongModule());
    StartShell();
    Type("stty -g >" + Quote(Path("stty-before").string()));
    Type(DbmplayCommand({module}));
    ASSERT_TRUE(Within(10, [&] { return AlternateScreen() && Number("Row") >= 1; })) << Screen();

    Keys("C-z");
    // Stopped, with the shell's screen and the shell's terminal modes back.
    ASSERT_TRUE(Within(5, [&] { return !AlternateScreen() && Shows("Stopped"); })) << Screen();
    Type("stty -g >" + Quote(Path("stty-stopped").string()));
    ASSERT_TRUE(Within(5, [&] { return fs::exists(Path("stty-stopped")); }));
    Wait(0.1);
    EXPECT_EQ(ReadText(Path("stty-stopped")), ReadText(Path("stty-before")));

    // fg: the view again, playing on, and its keys act.
    Type("fg");
    ASSERT_TRUE(Within(5, [&] { return AlternateScreen() && Number("Row") >= 0; })) << Screen();
    const int row = Number("Row");
    ASSERT_TRUE(Within(5, [&] { return Number("Row") != row; })) << Screen();
    Keys("Space");
    EXPECT_TRUE(Within(3, [&] { return Shows("[paused]"); })) << Screen();
    Keys("q");
    ASSERT_TRUE(Within(5, [&] { return !AlternateScreen(); })) << Screen();
    Type("echo $? >" + Quote(Path("status").string()) + "; stty -g >" +
         Quote(Path("stty-after").string()));
    ASSERT_TRUE(Within(5, [&] { return fs::exists(Path("stty-after")); }));
    Wait(0.1);
    EXPECT_EQ(ReadText(Path("status")), "0\n");
    EXPECT_EQ(ReadText(Path("stty-after")), ReadText(Path("stty-before")));
}

TEST_F(LiveJobs, InTheBackgroundItWritesNothingOverThePromptAndFgBringsTheView) {
    const std::string module = Module(LongModule(), "background.dbm");
    StartShell();
    Type(DbmplayCommand({module}) + " &");
    // It plays (the server lists its stream) without taking the terminal or writing on it.
    ASSERT_TRUE(
        Within(10, [&] { return server_.Pactl("list short sink-inputs | grep -q .") == 0; }));
    Wait(1.0);
    Type("echo typed-after");
    ASSERT_TRUE(Within(5, [&] { return Shows("\n$ \n") || Shows("typed-after\n$"); })) << Screen();
    EXPECT_FALSE(AlternateScreen());
    EXPECT_FALSE(Shows("background.dbm  0:")) << Screen(); // no progress line
    EXPECT_FALSE(Shows("Row")) << Screen();

    // fg: the view and its keys.
    Type("fg");
    ASSERT_TRUE(Within(5, [&] { return AlternateScreen() && Number("Row") >= 0; })) << Screen();
    Keys("Space");
    EXPECT_TRUE(Within(3, [&] { return Shows("[paused]"); })) << Screen();
    Keys("q");
    ASSERT_TRUE(Within(5, [&] { return !AlternateScreen(); })) << Screen();
    Type("echo $? >" + Quote(Path("status").string()));
    ASSERT_TRUE(Within(5, [&] { return fs::exists(Path("status")); }));
    Wait(0.1);
    EXPECT_EQ(ReadText(Path("status")), "0\n");
}

// How the player is asked to end while the server does not answer.
struct EndCase {
    const char *name;
    const char *keys; // tmux send-keys
    const char *status;
};

void PrintTo(const EndCase &c, std::ostream *out) {
    *out << c.name;
}

class LiveJobsEnding : public LiveTerminalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LiveJobsEnding, AStoppedSoundServerHoldsUpNeitherTheViewNorTheEnd) {
    Start({Module(LongModule())});
    ASSERT_TRUE(Within(10, [&] { return Number("Row") >= 1; })) << Screen();
    server_.Freeze();
    // The server's buffer fills and stays full: the player waits for room, watching the keys.
    Wait(0.5);
    Keys("Space");
    EXPECT_TRUE(Within(3, [&] { return Shows("[paused]"); })) << Screen();
    Keys(GetParam().keys);
    // With the server still stopped. (It used to wait for the server for as long as it was
    // stopped.)
    ExpectEndsCleanly(5, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Ways, LiveJobsEnding,
                         ::testing::Values(EndCase{"Q", "q", "0"}, EndCase{"CtrlC", "C-c", "130"}));

TEST_F(LiveJobs, ADumbTerminalGetsNoViewAndNoEscapeSequences) {
    Start({Module(NoiseModule(1, 12, true), "dumb.dbm")}, false, "TERM=dumb");
    ASSERT_TRUE(Within(10, [&] { return Shows("dumb.dbm  0:0"); })) << Screen();
    EXPECT_FALSE(AlternateScreen());
    EXPECT_FALSE(Shows("Row")) << Screen();
    ExpectEndsCleanly(10);
    // What it wrote is plain text and carriage returns.
    const std::string shell = Tmux("capture-pane -p -e -t view");
    EXPECT_EQ(shell.find("\033[K"), std::string::npos) << shell;
}

} // namespace
} // namespace dbmplaytest
