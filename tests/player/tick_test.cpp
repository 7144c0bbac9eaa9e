// The tick scheduler: tick lengths, row starts, speed rescaling, play modes, jumps, breaks,
// loops, delays, the end of the song and the stopped state.
#include "player_fixture.h"

namespace playertest {
namespace {

CellSpec Fx(uint16_t row, uint8_t command, uint8_t parameter, uint8_t track = 0) {
    return {.row = row, .track = track, .command1 = command, .parameter1 = parameter};
}

// Frames of each of the next `count` ticks.
std::vector<int32_t> TickLengths(Harness &h, int count) {
    std::vector<int32_t> lengths;
    for (int i = 0; i < count; ++i) {
        RunTick(h.player.get(), 0);
        lengths.push_back(h->framesToTick);
    }
    return lengths;
}

// (order, row) of the reports collected so far.
std::vector<std::pair<int32_t, int32_t>> Visited(const Harness &h) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (const PositionReport &r : h.reports)
        rows.push_back({r.order, r.row});
    return rows;
}

// Runs ticks until `count` reports have come (or a generous number of ticks has passed).
void RunUntilReports(Harness &h, size_t count) {
    for (int i = 0; i < 100000 && h.reports.size() < count; ++i)
        RunTick(h.player.get(), 0);
}

using Rows = std::vector<std::pair<int32_t, int32_t>>;

TEST(TickTiming, TempoOneHundredTwentyFiveLastsEightHundredEightyTwoFrames) {
    Harness h(BasicModule({Pattern(64)}));
    ASSERT_TRUE(h.ok());
    for (int32_t frames : TickLengths(h, 100))
        ASSERT_EQ(frames, 882);
    EXPECT_EQ(h->tickRemainder, 0);
}

TEST(TickTiming, TheRemainderIsCarried) {
    Harness h(BasicModule({Pattern(64, {Fx(0, 15, 130)})}));
    ASSERT_TRUE(h.ok());
    const std::vector<int32_t> lengths = TickLengths(h, 60);
    for (int i = 0; i < 60; ++i) {
        const int tick = i + 1; // counted from 1
        const bool longer = tick >= 14 && (tick - 14) % 13 == 0;
        EXPECT_EQ(lengths[i], longer ? 849 : 848) << "tick " << tick;
    }
    Harness low(BasicModule({Pattern(64, {Fx(0, 15, 255)})}), 8000);
    ASSERT_TRUE(low.ok());
    EXPECT_EQ(TickLengths(low, 10), (std::vector<int32_t>{78, 78, 79, 78, 79, 78, 79, 78, 78, 79}));
    // No frame is lost over time: 255 x 2 ticks last 5 x 8000 x 255 / 255 frames.
    Harness exact(BasicModule({Pattern(64, {Fx(0, 15, 255)})}), 8000);
    ASSERT_TRUE(exact.ok());
    int64_t total = 0;
    for (int32_t frames : TickLengths(exact, 510))
        total += frames;
    EXPECT_NEAR(total, 5 * 8000, 1);
}

TEST(TickTiming, RowStartsAreReportedAtTheirFrameInTheBuffer) {
    ModuleSpec desc = BasicModule({Pattern(64, {Fx(1, 15, 3), Fx(3, 15, 0x7D)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    h.Render(882 * 6 + 882 * 3 + 100);
    h.Render(882 * 3 * 2);
    ASSERT_EQ(h.reports.size(), 5u);
    EXPECT_EQ(h.reports[0].frameOffset, 0);
    EXPECT_EQ(h.reports[1].frameOffset, 5292);
    EXPECT_EQ(h.reports[2].frameOffset, 5292 + 882 * 3);
    EXPECT_EQ(h.reports[3].frameOffset, 882 * 3 - 100);
    EXPECT_EQ(h.reports[4].frameOffset, 882 * 6 - 100);
    // The speed reported is the one before the row's own F commands.
    EXPECT_EQ(h.reports[1].speed, 6);
    EXPECT_EQ(h.reports[2].speed, 3);
    // F7D is reported once, at the next row start.
    for (int i : {0, 1, 2, 3})
        EXPECT_EQ(h.reports[i].tempo, 0);
    EXPECT_EQ(h.reports[4].tempo, 125);
    EXPECT_EQ(h.reports[4].row, 4);
}

TEST(RowStart, SpeedChangesRescaleAtTheRowThatMakesThem) {
    Harness h(BasicModule({Pattern(64, {NoteAt(0, 0, 4, 0, 1), Fx(1, 15, 3, 1)})}));
    ASSERT_TRUE(h.ok());
    h.FinishRow();
    Channel &c = h.channel(0);
    EXPECT_EQ(c.volume, 384);
    c.panning = -500;
    c.pitch = 2309;
    h.Ticks(1);
    EXPECT_EQ(h->speed, 3);
    EXPECT_EQ(c.volume, 192);
    EXPECT_EQ(c.panning, -83 * 3); // -500 / 6 truncates toward zero
    EXPECT_EQ(c.pitch, 384 * 3);
    const int16_t limits[] = {h->volumeMin,  h->volumeMax, h->panningMin,
                              h->panningMax, h->pitchMin,  h->pitchMax};
    const int16_t expected[] = {0, 192, -384, 384, 288, 2592};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(limits[i], expected[i]) << i;
    h.Ticks(2);
    EXPECT_EQ(h->tick, 0); // the row already ran at 3 ticks
}

TEST(RowStart, SlidesActSpeedTimesAndAreClearedAtTheNextRowStart) {
    Harness h(
        BasicModule({Pattern(64, {NoteAt(0, 0, 4, 0, 1, 12, 0x10, 10, 0x20), Fx(1, 0, 0x37)})}));
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(0);
    h.Ticks(1);
    EXPECT_EQ(c.volume, 96);
    h.Ticks(5);
    EXPECT_EQ(c.volume, 96 + 5 * 12);
    h.Ticks(1); // row 1: the slide acts once more, then the row clears it
    EXPECT_EQ(c.volume, 96 + 6 * 12);
    EXPECT_EQ(c.volumeSlide, 0);
    EXPECT_EQ(c.arpeggio[1], 3 * 8 * 6);
    h.Ticks(6);
    EXPECT_EQ(c.volume, 96 + 6 * 12);
    EXPECT_EQ(c.arpeggio[1], 0); // cleared by the row start of row 2
}

TEST(RowStart, ArpeggioCyclesThroughItsThreeOffsetsEachRow) {
    Harness h(
        BasicModule({Pattern(64, {NoteAt(0, 0, 4, 0, 1, 0, 0x47),
                                  {.row = 1, .track = 0, .command1 = 0, .parameter1 = 0x47}})}));
    ASSERT_TRUE(h.ok());
    h->speed = 5;
    std::vector<uint32_t> steps;
    for (int i = 0; i < 10; ++i) {
        h.Ticks(1);
        steps.push_back(ResamplerOf(h.channel(0))->step);
    }
    const uint32_t a = 65536, b = PitchTable[32], c = PitchTable[56];
    EXPECT_EQ(steps, (std::vector<uint32_t>{a, b, c, a, b, a, b, c, a, b}));
}

TEST(PlayModes, EachModeMovesThePositionItsOwnWay) {
    const struct {
        int32_t mode;
        int32_t startRow;
        Rows visited;
    } cases[] = {
        {1, 6, {{0, 6}, {0, 7}, {0, 0}, {0, 1}}},
        {2, 6, {{0, 6}, {0, 7}, {1, 0}, {1, 1}}},
        {4, 1, {{0, 1}, {0, 0}, {0, 7}, {0, 6}}},
        {6, 6, {{0, 6}, {0, 7}, {1, 0}, {1, 1}}},
    };
    for (const auto &k : cases) {
        Harness h(BasicModule({Pattern(8), Pattern(8)}));
        ASSERT_TRUE(h.ok());
        h->playMode = k.mode;
        SetPosition(h.player.get(), 0, 0, uint32_t(k.startRow));
        RunUntilReports(h, 4);
        EXPECT_EQ(Visited(h), k.visited) << "mode " << k.mode;
    }
}

TEST(PlayModes, ModeTwoWrapsForEverAndModeSixStops) {
    for (int32_t mode : {2, 6}) {
        Harness h(BasicModule({Pattern(2), Pattern(2)}));
        ASSERT_TRUE(h.ok());
        h->playMode = mode;
        RunUntilReports(h, 7);
        const Rows played = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}};
        const Rows wrapped = {{0, 1}, {1, 0}};
        const Rows stopped = {{-1, -1}, {-1, -1}};
        const Rows &tail = mode == 2 ? wrapped : stopped;
        Rows expected = played;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Visited(h), expected) << "mode " << mode;
        EXPECT_EQ(h->patternDelay, mode == 6 ? 0x7FFFFFFF : 0);
    }
}

TEST(PlayModes, SingleStepsPlayOneRowAndReportTheNextOnce) {
    for (int32_t mode : {3, 5}) {
        Harness h(BasicModule({Pattern(8, {Fx(2, 12, 0x10), Fx(3, 12, 0x20), Fx(4, 12, 0x10)})}));
        ASSERT_TRUE(h.ok());
        h->playMode = mode;
        SetPosition(h.player.get(), 0, 0, 3);
        h.Ticks(60);
        EXPECT_EQ(h->playMode, 0);
        EXPECT_EQ(h->stepReport, 0);
        const Rows expected = {{0, 3}, {0, mode == 3 ? 4 : 2}};
        EXPECT_EQ(Visited(h), expected) << "mode " << mode;
        EXPECT_EQ(h->row, mode == 3 ? 4 : 2);
        EXPECT_EQ(h.channel(0).volume, 32 * 6); // only row 3 was processed
    }
}

TEST(PlayModes, IdleClearsSlidesButKeepsArpeggioAndVibrato) {
    Harness h(BasicModule({Pattern(8, {NoteAt(0, 0, 4, 0, 1, 0, 0x47, 10, 0x10)})}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    h->playMode = 0;
    h.channel(0).vibratoSpeed = 3;
    h.channel(0).vibratoDepth = 12;
    h.FinishRow();
    h.Ticks(1);
    const Channel &c = h.channel(0);
    EXPECT_EQ(c.volumeSlide, 0);
    EXPECT_EQ(c.arpeggio[1], 4 * 8 * 6);
    EXPECT_EQ(c.vibratoDepth, 12);
    EXPECT_EQ(h->row, 1);
    EXPECT_EQ(h.reports.size(), 1u);
}

TEST(SongPosition, BreaksJumpsAndTheirFallbacks) {
    const struct {
        const char *name;
        std::vector<CellSpec> cells; // in pattern 0 (order 0) of 64 rows
        Rows visited;
    } cases[] = {
        {"break on the last row", {Fx(63, 13, 0x05)}, {{0, 63}, {1, 5}}},
        {"break on an earlier row", {Fx(62, 13, 0x05)}, {{0, 62}, {1, 5}}},
        {"break beyond the pattern", {Fx(62, 13, 0x99)}, {{0, 62}, {1, 31}}},
        {"jump beyond the song", {Fx(62, 11, 40)}, {{0, 62}, {0, 0}}},
        {"jump", {Fx(62, 11, 2)}, {{0, 62}, {2, 0}}},
        {"jump and break", {Fx(62, 11, 2), Fx(62, 13, 0x07, 1)}, {{0, 62}, {2, 7}}},
        {"break and jump", {Fx(62, 13, 0x07), Fx(62, 11, 2, 1)}, {{0, 62}, {2, 7}}},
    };
    for (const auto &k : cases) {
        // Orders 0, 1, 2 play patterns of 64, 32 and 16 rows.
        ModuleSpec desc = BasicModule({Pattern(64, k.cells), Pattern(32), Pattern(16)});
        Harness h(desc);
        ASSERT_TRUE(h.ok());
        SetPosition(h.player.get(), 0, 0, k.visited[0].second);
        RunUntilReports(h, 2);
        EXPECT_EQ(Visited(h), k.visited) << k.name;
    }
}

TEST(SongPosition, ABreakOnTheLastRowOfTheSongEndsItOnlyThroughTheRowAdvance) {
    for (const uint16_t row : {15, 14}) {
        ModuleSpec desc = BasicModule({Pattern(16), Pattern(16, {Fx(row, 13, 0x03)})});
        Harness h(desc);
        ASSERT_TRUE(h.ok());
        SetPosition(h.player.get(), 0, 1, row);
        RunUntilReports(h, 3);
        const bool ended = row == 15;
        const Rows expected = {{1, row}, {0, 3}, ended ? std::pair{-1, -1} : std::pair{0, 4}};
        EXPECT_EQ(Visited(h), expected) << "row " << row;
    }
}

TEST(SongPosition, PatternLoopRepeatsItsSection) {
    ModuleSpec desc = BasicModule({Pattern(12, {Fx(4, 14, 0x60), Fx(8, 14, 0x62)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    SetPosition(h.player.get(), 0, 0, 3);
    RunUntilReports(h, 18);
    Rows expected = {{0, 3}};
    for (int pass = 0; pass < 3; ++pass) {
        for (int row = 4; row <= 8; ++row)
            expected.push_back({0, row});
    }
    expected.insert(expected.end(), {{0, 9}, {0, 10}});
    EXPECT_EQ(Visited(h), expected);
}

TEST(SongPosition, ALoopEndWithoutStartGoesBackToTheSongStart) {
    ModuleSpec desc = BasicModule({Pattern(4), Pattern(8, {Fx(2, 14, 0x61)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    SetPosition(h.player.get(), 0, 1, 2);
    RunUntilReports(h, 3);
    EXPECT_EQ(Visited(h), (Rows{{1, 2}, {0, 0}, {0, 1}}));
}

TEST(SongPosition, ALoopStartOutsideTheCurrentSongFallsBack) {
    ModuleSpec desc =
        BasicModule({Pattern(8), Pattern(8), Pattern(4, {Fx(3, 14, 0x61)})}, 2, {0, 1, 2});
    desc.songs.push_back(SongSpec{"short", {2}, {}});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    // The loop start is marked at order 2, row 3 of song 0; song 1 has a single order.
    h->loopOrder = 2;
    h->loopRow = 3;
    SetPosition(h.player.get(), 1, 0, 3);
    h->playMode = 2;
    RunUntilReports(h, 3);
    EXPECT_EQ(Visited(h), (Rows{{0, 3}, {0, 0}, {0, 1}}));
    // A loop row beyond the pattern ends at its last row.
    Harness r(desc);
    ASSERT_TRUE(r.ok());
    r->loopOrder = 0;
    r->loopRow = 6;
    SetPosition(r.player.get(), 1, 0, 3);
    r->playMode = 2;
    RunUntilReports(r, 2);
    EXPECT_EQ(Visited(r), (Rows{{0, 3}, {0, 3}}));
}

TEST(SongPosition, APatternLoopWinsOverABreak) {
    ModuleSpec desc = BasicModule(
        {Pattern(16, {Fx(2, 14, 0x60), Fx(5, 14, 0x61), Fx(5, 13, 0x09, 1)}), Pattern(16)});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    SetPosition(h.player.get(), 0, 0, 2);
    RunUntilReports(h, 9);
    // The break stands on the loop's last row: it applies only once the loop is done.
    EXPECT_EQ(Visited(h),
              (Rows{{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 9}}));
}

TEST(SongPosition, PatternDelayHoldsTheRowWhileItsSlidesGoOn) {
    ModuleSpec desc =
        BasicModule({Pattern(16, {NoteAt(0, 0, 4, 0, 1, 14, 0xE2, 10, 0x01), Fx(0, 13, 0x04, 1)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(0);
    for (int tick = 0; tick < 21; ++tick) {
        h.Ticks(1);
        // 3 x 6 ticks of row 0, each sliding by 6 (the first after the row); the row start
        // that follows slides once more, then clears the slide.
        EXPECT_EQ(c.volume, 384 - 6 * (tick < 18 ? tick : 18)) << "tick " << tick;
    }
    // The pending break waited through the delay, then went to row 4 (of order 0 again).
    EXPECT_EQ(Visited(h), (Rows{{0, 0}, {0, 4}}));
}

TEST(StoppedState, FZeroZeroStopsAfterItsRow) {
    ModuleSpec desc = BasicModule({Pattern(16, {Fx(1, 15, 0x00), NoteAt(1, 1, 4, 0, 1)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    h.FinishRow();
    h.FinishRow();
    EXPECT_EQ(h.channel(1).active, 1); // row 1 was processed
    EXPECT_EQ(RunTick(h.player.get(), 7), 1);
    EXPECT_EQ(h.reports.back().order, -1);
    EXPECT_EQ(h.reports.back().pattern, -1);
    EXPECT_EQ(h.reports.back().row, -1);
    EXPECT_EQ(h.reports.back().frameOffset, 7);
    for (int tick = 1; tick < 6; ++tick)
        EXPECT_EQ(RunTick(h.player.get(), 0), 0);
    EXPECT_EQ(RunTick(h.player.get(), 0), 1);
    EXPECT_EQ(h->row, 2); // never processed again
    EXPECT_EQ(h->patternDelay, 0x7FFFFFFF);
    // Neither a new position nor a play mode leaves the stopped state.
    SetPosition(h.player.get(), 0, 0, 0);
    h->playMode = 1;
    h.FinishRow();
    EXPECT_EQ(RunTick(h.player.get(), 0), 1);
    // The voices ring on.
    EXPECT_EQ(h.channel(1).active, 1);
}

TEST(StoppedState, APatternDelayInTheSameRowReplacesTheStop) {
    ModuleSpec desc = BasicModule({Pattern(16, {Fx(0, 15, 0x00), Fx(0, 14, 0xE1, 1)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    RunUntilReports(h, 2);
    EXPECT_EQ(Visited(h), (Rows{{0, 0}, {0, 1}}));
}

TEST(StoppedState, RenderCallsEndAfterTheSliceOfEachRowStart) {
    ModuleSpec desc = BasicModule({Pattern(16, {Fx(0, 15, 0x00), NoteAt(0, 1, 4, 0, 1)})});
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    uint32_t rendered = 0;
    h.Render(882 * 6, &rendered);
    EXPECT_EQ(rendered, 882u * 6);
    std::vector<int16_t> out = h.Render(10000, &rendered);
    EXPECT_EQ(rendered, 882u);
    for (size_t i = 2 * 882; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_NE(out[2 * 881], 0); // the channel rings on in the stopped state
    out = h.Render(10000, &rendered);
    EXPECT_EQ(rendered, 5292u);
    for (size_t i = 2 * 5292; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    h.Render(882 * 5 + 10, &rendered);
    EXPECT_EQ(rendered, 882u * 5 + 10);
    // A call that begins inside a tick runs on to the slice after the next row start.
    h.Render(10000, &rendered);
    EXPECT_EQ(rendered, 882u - 10 + 882 * 5 + 882);
}

TEST(Countdowns, CutsAndRetriggersCountTicksOfTheRow) {
    const struct {
        uint8_t parameter;
        std::vector<int32_t> volumes;  // after each tick of the row, speed 6
        std::vector<int32_t> triggers; // ticks at which the note (re)starts
    } cases[] = {
        {0xC0, {0, 0, 0, 0, 0, 0}, {0}},
        {0xC2, {384, 384, 0, 0, 0, 0}, {0}},
        {0x93, {384, 384, 384, 384, 384, 384}, {0, 3}},
        {0x92, {384, 384, 384, 384, 384, 384}, {0, 2, 4}},
        {0x90, {384, 384, 384, 384, 384, 384}, {0}},
    };
    for (const auto &k : cases) {
        Harness h(BasicModule({Pattern(8, {NoteAt(0, 0, 4, 0, 1, 14, k.parameter)})}));
        ASSERT_TRUE(h.ok());
        Channel &c = h.channel(0);
        std::vector<int32_t> volumes, triggers;
        for (int tick = 0; tick < 6; ++tick) {
            c.vibratoPhase = 33; // a note start sets it to 0
            h.Ticks(1);
            volumes.push_back(c.volume);
            if (c.vibratoPhase == 0) triggers.push_back(tick);
        }
        EXPECT_EQ(volumes, k.volumes) << std::hex << int(k.parameter);
        EXPECT_EQ(triggers, k.triggers) << std::hex << int(k.parameter);
    }
}

TEST(Countdowns, IdleAndSpentCountdownsStayPut) {
    Harness h(
        BasicModule({Pattern(1, {NoteAt(0, 0, 4, 0, 1, 14, 0xC1), NoteAt(0, 1, 4, 0, 1, 15, 0)})}));
    ASSERT_TRUE(h.ok());
    Channel &cut = h.channel(0);
    Channel &plain = h.channel(1);
    h.Ticks(20);
    EXPECT_EQ(cut.triggerCountdown, -1);
    EXPECT_EQ(cut.cutCountdown, -1);
    EXPECT_EQ(cut.volume, 0);
    EXPECT_EQ(plain.cutCountdown, 0x7FFFFFFF);
    // Once stopped, no row resets them: they keep their values however long it runs.
    h.Ticks(100000);
    EXPECT_EQ(h->patternDelay, 0x7FFFFFFF);
    EXPECT_EQ(cut.triggerCountdown, -1);
    EXPECT_EQ(cut.cutCountdown, -1);
    EXPECT_EQ(plain.cutCountdown, 0x7FFFFFFF);
    EXPECT_EQ(plain.triggerCountdown, -1);
}

} // namespace
} // namespace playertest
