// The parts of the live view that need no terminal: the layout of the view and the painter
// that rewrites only the lines that changed.
#include "host/dbmplay/live_view.h"
#include "tests/tools/dbmplay_harness.h"

namespace dbmplaytest {
namespace {

// Four tracks, two orders over patterns of 8 and 16 rows, a name with bytes a terminal must
// not see.
ModuleSpec ViewModule() {
    ModuleSpec desc = BaseModule();
    desc.name = "Tune\x1b[2J\xe9";
    desc.songs = {{"first", {0, 1}, std::nullopt}};
    desc.patterns = {PatternOf(8, {}), PatternOf(16, {Note(5, 1, 2, 7), Effect(6, 2, 15, 0x07)})};
    return desc;
}

class LiveLayout : public DbmplayTest {
  protected:
    void SetUp() override {
        DbmplayTest::SetUp();
        standin::HostStandIn host;
        host.SetRealFilesAllowed(false);
        host.AddFile("view.dbm", dbmtest::BuildModule(ViewModule()));
        standin::ScopedHost installed(host);
        int32_t error = 0;
        module_.reset(LoadModule("view.dbm", &error, nullptr));
        ASSERT_TRUE(module_) << "LoadError " << error;
        state_.fileName = "song.dbm";
        state_.file = 2;
        state_.files = 3;
        state_.elapsed = 75.4;
        state_.total = 3723.0;
        state_.order = 1;
        state_.pattern = 1;
        state_.row = 5;
        state_.speed = 7;
        state_.tempo = 140;
        state_.peaks = {32768, 0, 1000};
        state_.muted = {false, true, false};
        state_.volume = 85;
    }
    std::string Text(const dbmplay::Screen &screen) {
        std::string text;
        for (const std::string &line : screen.lines)
            text += line + "\n";
        return text;
    }

    struct Release {
        void operator()(::Module *module) const { FreeModule(module); }
    };
    std::unique_ptr<::Module, Release> module_;
    dbmplay::ViewState state_;
};

TEST_F(LiveLayout, ShowsWhatPlaysInPlainAscii) {
    const dbmplay::Screen screen = dbmplay::LayOutView(*module_, state_, 80, 24);
    const std::string text = Text(screen);
    EXPECT_NE(text.find("Tracks 1-3 of 4"), std::string::npos) << text;
    EXPECT_NE(text.find("file 2 of 3: song.dbm"), std::string::npos) << text;
    EXPECT_NE(text.find("Module  \"Tune?[2J?\""), std::string::npos) << text;
    EXPECT_NE(text.find("Song 1 of 1  \"first\"  1:15 / 1:02:03"), std::string::npos) << text;
    EXPECT_NE(text.find("Order 1/1  Pattern 1  Row 5/15  Speed 7  Tempo 140  Volume 85%"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" 1 ##########   2  (muted)     3 ##"), std::string::npos) << text;
    EXPECT_NE(text.find("> 05 | --- .. .... .... | G-4 02 .... .... | --- .. .... ...."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  06 | --- .. .... .... | --- .. .... .... | --- .. 0F07 ...."),
              std::string::npos)
        << text;
    ASSERT_GE(screen.highlight, 0);
    EXPECT_EQ(screen.lines[screen.highlight].substr(0, 4), "> 05");
    ASSERT_EQ(screen.lines.size(), 24u);
    for (const std::string &line : screen.lines) {
        EXPECT_LT(line.size(), 80u) << line;
        for (char c : line)
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
}

TEST_F(LiveLayout, NarrowAndShortTerminalsGetWhatFits) {
    const dbmplay::Screen screen = dbmplay::LayOutView(*module_, state_, 40, 12);
    EXPECT_LE(screen.lines.size(), 12u);
    for (const std::string &line : screen.lines)
        EXPECT_LT(line.size(), 40u) << line;
    EXPECT_NE(Text(screen).find("Tracks 1-1 of 4"), std::string::npos) << Text(screen);
    EXPECT_NE(Text(screen).find("> 05 | --- .. .... ...."), std::string::npos) << Text(screen);
}

TEST_F(LiveLayout, ThePainterRewritesOnlyTheLinesThatChanged) {
    dbmplay::ScreenPainter painter;
    const std::string first = painter.Update(dbmplay::LayOutView(*module_, state_, 80, 24));
    EXPECT_NE(first.find("\033[1;1H"), std::string::npos);
    EXPECT_NE(first.find("\033[24;1H"), std::string::npos);
    EXPECT_EQ(painter.Update(dbmplay::LayOutView(*module_, state_, 80, 24)), "");

    state_.volume = 90; // the position line alone
    const std::string volume = painter.Update(dbmplay::LayOutView(*module_, state_, 80, 24));
    EXPECT_EQ(volume, "\033[4;1HOrder 1/1  Pattern 1  Row 5/15  Speed 7  Tempo 140  Volume "
                      "90%\033[K");

    painter.Invalidate();
    EXPECT_EQ(painter.Update(dbmplay::LayOutView(*module_, state_, 80, 24)).size(), first.size());
}

} // namespace
} // namespace dbmplaytest
