// The parts of the live view that need no terminal: the layout of the view (what comes first
// in a small terminal, the tracks shown, the names, the list of keys) and the painter that
// rewrites only the lines that changed.
#include "host/dbmplay/keys.h"
#include "host/dbmplay/live_view.h"
#include "tests/tools/dbmplay_harness.h"

namespace dbmplaytest {
namespace {

// Four tracks, two orders over patterns of 8 and 16 rows, a name with bytes a terminal must
// not see.
ModuleSpec ViewModule() {
    ModuleSpec desc = BaseModule();
    // The escape byte and 0xE9 must each come out as one question mark while the printable "[2J"
    // between them stays, so the view shows "Tune?[2J?".
    desc.name = "Tune\x1b[2J\xe9";
    desc.songs = {{"first", {0, 1}, std::nullopt}};
    // Rows and tracks count from 0 here. The note on row 5, track 1 appears in the second column
    // as "G-4 02", and the effect on row 6, track 2 appears in the third as 0F07, since 15 is 0F
    // in hex.
    desc.patterns = {PatternOf(8, {}), PatternOf(16, {Note(5, 1, 2, 7), Effect(6, 2, 15, 0x07)})};
    return desc;
}

// Lets unique_ptr free the module through the library's own call, so giving module_ a new module
// also frees the old one.
struct Release {
    void operator()(dbmod_module *module) const { dbmod_module_free(module); }
};
using LoadedModule = std::unique_ptr<dbmod_module, Release>;

// A failed load is only recorded here, because a fatal assertion cannot be used in a function that
// returns a value. Callers must check the result before they lay out a view with it.
LoadedModule Load(const ModuleSpec &desc) {
    const Bytes bytes = dbmtest::BuildModule(desc);
    int error = 0;
    LoadedModule module(dbmod_load_memory(bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(module) << dbmod_error_string(error);
    return module;
}

// Each line ends in a newline, the last one too, so a search for a line plus "\n" also proves that
// nothing follows it on that line.
std::string Text(const dbmplay::Screen &screen) {
    std::string text;
    for (const std::string &line : screen.lines)
        text += line + "\n";
    return text;
}

// Every line fits, and holds printable ASCII only.
void ExpectFits(const dbmplay::Screen &screen, int columns, int rows) {
    EXPECT_LE(screen.lines.size(), static_cast<size_t>(rows));
    for (const std::string &line : screen.lines) {
        // Strictly less: the last column stays free, so 80 columns allow at most 79 characters.
        EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
        // Bytes above 0x7F fail whether char is signed or not: as negative values they miss the
        // lower bound, otherwise the upper one.
        for (char c : line)
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
}

class LiveLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = Load(ViewModule());
        ASSERT_TRUE(module_);
        state_.fileName = "song.dbm";
        state_.file = 2;
        state_.files = 3;
        // 75.4 s is shown as 1:15, the fraction dropped, and 3723 s as 1:02:03.
        state_.elapsed = 75.4;
        state_.total = 3723.0;
        // Order and row count from 0 and are shown against the last index, not the count: order 1
        // of two gives "1/1", row 5 of sixteen gives "5/15".
        state_.order = 1;
        state_.pattern = 1;
        state_.row = 5;
        state_.speed = 7;
        state_.tempo = 140;
        // Only three values for four tracks: the fourth meter must still be drawn, empty. The bars
        // are not proportional, as 1000 of 32768 still fills two of the ten marks.
        state_.peaks = {32768, 0, 1000};
        state_.muted = {false, true, false};
        state_.volume = 85;
    }
    // Reads module_ and state_ afresh on each call, so a test changes either one and lays out
    // again.
    dbmplay::Screen Lay(int columns, int rows) {
        return dbmplay::LayOutView(module_.get(), state_, columns, rows);
    }

    LoadedModule module_;
    dbmplay::ViewState state_;
};

TEST_F(LiveLayout, ShowsWhatPlaysInPlainAscii) {
    const dbmplay::Screen screen = Lay(80, 24);
    const std::string text = Text(screen);
    EXPECT_EQ(screen.lines[0], "1:15 / 1:02:03  Volume 85%");
    EXPECT_EQ(screen.lines[1], "Order 1/1  Pattern 1  Row 5/15  Speed 7  Tempo 140");
    EXPECT_EQ(screen.lines[2], "Module  \"Tune?[2J?\"");
    EXPECT_EQ(screen.lines[3], "Song 1 of 1  \"first\"");
    EXPECT_EQ(screen.lines[4], "File 2 of 3: song.dbm");
    EXPECT_NE(text.find("> 1 ##########    2  (muted)      3 ##........    4 .........."),
              std::string::npos)
        << text;
    // At 80 columns the four meters fit, but the pattern has room for only three tracks.
    EXPECT_NE(text.find("Tracks 1-3 of 4"), std::string::npos) << text;
    EXPECT_NE(text.find("> 05 | --- .. .... .... | G-4 02 .... .... | --- .. .... ...."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  06 | --- .. .... .... | --- .. .... .... | --- .. 0F07 ...."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("space pause"), std::string::npos) << text;
    // Checked before it is used as an index into the lines.
    ASSERT_GE(screen.highlight, 0);
    EXPECT_EQ(screen.lines[screen.highlight].substr(0, 4), "> 05");
    ASSERT_EQ(screen.lines.size(), 24u);
    ExpectFits(screen, 80, 24);
}

TEST_F(LiveLayout, ThePausedStateAndTheEndAreSaid) {
    state_.paused = true;
    EXPECT_EQ(Lay(80, 24).lines[0], "1:15 / 1:02:03  [paused]  Volume 85%");
    state_.paused = false;
    state_.ending = true;
    state_.loops = true;
    EXPECT_EQ(Lay(80, 24).lines[0], "1:15 / 1:02:03 (loops)  [ending]  Volume 85%");
    // loops is still set here, so this also shows that "(for ever)" takes the place of "(loops)".
    state_.forever = true;
    EXPECT_EQ(Lay(80, 24).lines[0], "1:15 / 1:02:03 (for ever)  [ending]  Volume 85%");
}

// In a small terminal the lines that matter most come first and stay whole.
struct SizeCase {
    int columns;
    int rows;
    std::vector<std::string> first; // the screen's first lines
    bool pattern;                   // the row heard is shown
};

// LiveLayout is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class LiveLayoutSizes : public LiveLayout, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LiveLayoutSizes, TheMostImportantLinesComeFirstAndWhole) {
    const SizeCase &c = GetParam();
    state_.paused = true;
    const dbmplay::Screen screen = Lay(c.columns, c.rows);
    ExpectFits(screen, c.columns, c.rows);
    ASSERT_GE(screen.lines.size(), c.first.size()) << Text(screen);
    for (size_t i = 0; i < c.first.size(); ++i)
        EXPECT_EQ(screen.lines[i], c.first[i]) << Text(screen);
    // Compared with the flag in both directions: the row heard must be absent where the case says
    // there is no room for it.
    EXPECT_EQ(Text(screen).find("> 05 |") != std::string::npos, c.pattern) << Text(screen);
}

// Lines break between whole items. At 40 columns the order line up to "Speed 7" takes 39
// characters, just the limit, so the tempo moves down. At 30, adding "Row 5/15" to the 20
// characters before it would make 30, one too many. At 20, the times take 14 and "[paused]" needs
// 10 more, so it gets its own line.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LiveLayoutSizes,
    ::testing::Values(SizeCase{40,
                               10,
                               {"1:15 / 1:02:03  [paused]  Volume 85%",
                                "Order 1/1  Pattern 1  Row 5/15  Speed 7", "Tempo 140",
                                "Module  \"Tune?[2J?\"", "Song 1 of 1  \"first\"",
                                "File 2 of 3: song.dbm"},
                               true},
                      SizeCase{30,
                               4,
                               {"1:15 / 1:02:03  [paused]", "Volume 85%", "Order 1/1  Pattern 1",
                                "Row 5/15  Speed 7  Tempo 140"},
                               false},
                      SizeCase{20, 2, {"1:15 / 1:02:03", "[paused]"}, false},
                      SizeCase{80, 12, {"1:15 / 1:02:03  [paused]  Volume 85%"}, true}));

TEST_F(LiveLayout, ThePatternShowsThePageOfTracksThatHoldsThePickedOne) {
    ModuleSpec desc = ViewModule();
    desc.trackCount = 14;
    desc.patterns = {PatternOf(8, {}), PatternOf(16, {Note(5, 12, 2, 7)})};
    module_ = Load(desc);
    ASSERT_TRUE(module_);
    // Pages hold three tracks and picked counts from 0: 12 falls on the page starting at index 12,
    // shown as 13-14 because the tracks end there. Further down, 4 falls on the page starting at
    // index 3, shown as 4-6.
    state_.picked = 12;
    const std::string text = Text(Lay(80, 30));
    EXPECT_NE(text.find("Tracks 13-14 of 14"), std::string::npos) << text;
    EXPECT_NE(text.find("> 05 | G-4 02 .... .... | --- .. .... ...."), std::string::npos) << text;
    EXPECT_NE(text.find(">13 "), std::string::npos) << text; // the cursor on its meter
    state_.picked = 4;
    EXPECT_NE(Text(Lay(80, 30)).find("Tracks 4-6 of 14"), std::string::npos);
}

TEST_F(LiveLayout, TheHelpKeyShowsTheListOfKeysInsteadOfTheMetersAndThePattern) {
    state_.help = true;
    const dbmplay::Screen screen = Lay(80, 30);
    const std::string text = Text(screen);
    // 79 is the 80 columns less the one kept free; another width could break the lines differently
    // and the search would miss them.
    for (const std::string &line : dbmplay::KeyHelpLines(79))
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    EXPECT_EQ(text.find("> 05 |"), std::string::npos) << text;
    ExpectFits(screen, 80, 30);
}

struct NameCase {
    const char *stored;
    const char *shown;
};

class DisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNames, ArePrintableAndUnpadded) {
    EXPECT_EQ(dbmplay::DisplayName(GetParam().stored), GetParam().shown);
}

// Only outer spaces are trimmed; the double space inside "two  words" stays. A tab and 0x7F become
// one question mark each.
INSTANTIATE_TEST_SUITE_P(Names, DisplayNames,
                         ::testing::Values(NameCase{"Tune", "Tune"}, NameCase{"", ""},
                                           NameCase{"      ", ""}, NameCase{"  Pad  ", "Pad"},
                                           NameCase{"a\tb\x7f", "a?b?"},
                                           NameCase{"two  words ", "two  words"}));

TEST_F(LiveLayout, AnEmptyOrPaddedNameShowsSensibly) {
    ModuleSpec desc = ViewModule();
    desc.name = "    ";
    desc.songs = {{"", {0, 1}, std::nullopt}};
    module_ = Load(desc);
    ASSERT_TRUE(module_);
    const dbmplay::Screen screen = Lay(80, 24);
    EXPECT_EQ(screen.lines[2], "Module  (no name)");
    EXPECT_EQ(screen.lines[3], "Song 1 of 1");
    desc.name = "  Padded  ";
    // Changing desc does not touch the module already loaded, so it is built and loaded again.
    module_ = Load(desc);
    ASSERT_TRUE(module_);
    EXPECT_EQ(Lay(80, 24).lines[2], "Module  \"Padded\"");
}

TEST_F(LiveLayout, ThePainterRewritesOnlyTheLinesThatChanged) {
    dbmplay::ScreenPainter painter;
    const std::string first = painter.Update(Lay(80, 24));
    EXPECT_NE(first.find("\033[1;1H"), std::string::npos);
    EXPECT_NE(first.find("\033[24;1H"), std::string::npos);
    // The painter remembers what it last wrote, so an equal screen gives an empty string and the
    // terminal gets nothing.
    EXPECT_EQ(painter.Update(Lay(80, 24)), "");

    state_.volume = 90; // the status line alone
    // Move to row 1, write the whole line, then clear to its end, which removes what a longer old
    // line would leave behind.
    EXPECT_EQ(painter.Update(Lay(80, 24)), "\033[1;1H1:15 / 1:02:03  Volume 90%\033[K");

    painter.Invalidate();
    // After Invalidate all lines are written again. Sizes are compared because the text differs
    // from the first by the volume, and 85 and 90 have the same number of digits.
    EXPECT_EQ(painter.Update(Lay(80, 24)).size(), first.size());
}

} // namespace
} // namespace dbmplaytest
