// The operations for tools and fuzzers: the play mode, muting, the sequencer run without
// voices, the ring-out test, and why each row started with the speed and tempo it plays at.
#include "player_fixture.h"

#include <tuple>

namespace playertest {
namespace {

// Puts the command in a cell's first command slot and sets no note. Two effects on the same row
// need different tracks, which is what the last argument is for: Fx(1, 11, 2) with Fx(1, 13, 0x02,
// 1) gives row 1 a jump on track 0 and a break on track 1.
CellSpec Fx(uint16_t row, uint8_t command, uint8_t parameter, uint8_t track = 0) {
    return {.row = row, .track = track, .command1 = command, .parameter1 = parameter};
}

// Every reported row start with what GetRowStart and GetRowTiming tell inside the callback.
struct Seen {
    // The speed is read inside the callback, before the new row's own commands have run, so it is
    // the speed the previous row played at.
    int32_t order, row, cause, loopCount, speed;
    bool operator==(const Seen &) const = default;
};
// The callback receives nothing but an integer and the report, so the player to query travels with
// the collected rows. It must be set before the first tick, because Record passes it straight on
// to GetRowStart and GetRowTiming.
struct Recorder {
    const Player *player = nullptr;
    std::vector<Seen> rows;
};
void Record(uintptr_t userData, const PositionReport *report) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    Recorder &recorder = *reinterpret_cast<Recorder *>(userData);
    // A stopped song goes on reporting row starts with row -1. They are dropped here, so a test
    // that waits for a number of rows also needs a limit on its ticks.
    if (report->row < 0) return;
    // Both queries have to be made here and not after RunTick: by then the row's commands have run
    // and may have changed the speed.
    const RowStart start = GetRowStart(recorder.player);
    recorder.rows.push_back({report->order, report->row, start.cause, start.loopCount,
                             GetRowTiming(recorder.player).speed});
}

// GoogleTest finds this operator and prints the fields by name when a comparison of recorded rows
// fails.
std::ostream &operator<<(std::ostream &out, const Seen &seen) {
    return out << "{" << seen.order << "," << seen.row << " cause " << seen.cause << " loops "
               << seen.loopCount << "}";
}

// One song and the row starts expected of it. The patterns are numbered by their place in the
// list, and the orders name them by that number.
struct CauseCase {
    const char *name;
    std::vector<PatternSpec> patterns;
    std::vector<uint16_t> orders;
    bool setPosition;                                            // start with SetPosition(0, 0, 0)
    std::vector<std::tuple<int32_t, int32_t, int32_t>> expected; // order, row, cause
};

// The numbers of the causes as the tests know them.
constexpr int32_t First = 0, Next = 1, Wrap = 2, Jump = 3, Break = 4, Loop = 5, Set = 6;

class RowStartCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(RowStartCauses, TellWhatLedToEachRow) {
    const CauseCase &c = GetParam();
    Harness h(BasicModule(c.patterns, 2, c.orders));
    ASSERT_TRUE(h.ok());
    Recorder recorder;
    recorder.player = h.player.get();
    // The player is handed the address of a local variable, so the recorder has to stay alive
    // until the last tick has run.
    SetPositionCallback(h.player.get(), Record, reinterpret_cast<uintptr_t>(&recorder));
    // A position set before the first tick changes the cause of the very first row from First to
    // Set, though the row itself is the same.
    if (c.setPosition) SetPosition(h.player.get(), 0, 0, 0);
    // At the starting speed of 6, seven row starts take 37 ticks, so 2000 leaves ample room and
    // still ends the test if rows stop coming.
    for (int i = 0; i < 2000 && recorder.rows.size() < c.expected.size(); ++i)
        RunTick(h.player.get(), 0);
    // This must be an ASSERT: with too few rows recorded, the loop below would index past the end
    // of the vector.
    ASSERT_EQ(recorder.rows.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const auto [order, row, cause] = c.expected[i];
        EXPECT_EQ(recorder.rows[i].order, order) << "row start " << i;
        EXPECT_EQ(recorder.rows[i].row, row) << "row start " << i;
        EXPECT_EQ(recorder.rows[i].cause, cause) << "row start " << i;
    }
}

// The cause depends on where the song lands as well as on the command. A jump from the last row of
// order 0 to order 1 lands where the plain advance would, so it counts as Next; the same jump from
// an earlier row counts as Jump. On the song's last row Wrap is kept even though the jump picks
// the target. Each case name becomes part of a test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Player, RowStartCauses,
    ::testing::Values(
        CauseCase{"AdvanceAndWrap",
                  {Pattern(2), Pattern(2)},
                  {0, 1},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {1, 0, Next}, {1, 1, Next}, {0, 0, Wrap}}},
        CauseCase{"SetPositionFirst", {Pattern(2)}, {0}, true, {{0, 0, Set}, {0, 1, Next}}},
        CauseCase{"Jump",
                  {Pattern(4, {Fx(1, 11, 1)}), Pattern(4)},
                  {0, 1},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {1, 0, Jump}, {1, 1, Next}}},
        CauseCase{"JumpOntoTheNextRowIsTheAdvance",
                  {Pattern(2, {Fx(1, 11, 1)}), Pattern(2)},
                  {0, 1},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {1, 0, Next}}},
        CauseCase{"Break",
                  {Pattern(4, {Fx(1, 13, 0x02)}), Pattern(4)},
                  {0, 1},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {1, 2, Break}}},
        CauseCase{"JumpAndBreakCountAsTheJump",
                  {Pattern(4, {Fx(1, 11, 2), Fx(1, 13, 0x02, 1)}), Pattern(4), Pattern(4)},
                  {0, 1, 2},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {2, 2, Jump}}},
        CauseCase{"PatternLoop",
                  {Pattern(4, {Fx(0, 14, 0x60), Fx(2, 14, 0x61)})},
                  {0},
                  false,
                  {{0, 0, First},
                   {0, 1, Next},
                   {0, 2, Next},
                   {0, 0, Loop},
                   {0, 1, Next},
                   {0, 2, Next},
                   {0, 3, Next}}},
        // After the loop's last pass its start is order 0, row 0 again: a jump there goes
        // where the loop goes.
        CauseCase{"JumpOntoTheLoopStartCountsAsTheLoop",
                  {Pattern(4, {Fx(2, 14, 0x61), Fx(2, 11, 0, 1)}), Pattern(4)},
                  {0, 1},
                  false,
                  {{0, 0, First},
                   {0, 1, Next},
                   {0, 2, Next},
                   {0, 0, Loop},
                   {0, 1, Next},
                   {0, 2, Next},
                   {0, 0, Loop}}},
        CauseCase{"WrapWinsOverAJumpOnTheLastRow",
                  {Pattern(2), Pattern(2, {Fx(1, 11, 1)})},
                  {0, 1},
                  false,
                  {{0, 0, First}, {0, 1, Next}, {1, 0, Next}, {1, 1, Next}, {1, 0, Wrap}}}),
    [](const ::testing::TestParamInfo<CauseCase> &info) { return info.param.name; });

// 0x62 asks for two repeats, so rows 0 and 1 play three times. The count is taken before the row's
// own command runs: row 1 still sees 0 on the first pass, then sets the count to 2. The last pass
// starts with 1, and row 2 follows with 0.
TEST(RowStart, LoopCountIsThePassesLeftWhenTheRowStarted) {
    Harness h(BasicModule({Pattern(4, {Fx(0, 14, 0x60), Fx(1, 14, 0x62)})}));
    ASSERT_TRUE(h.ok());
    Recorder recorder;
    recorder.player = h.player.get();
    SetPositionCallback(h.player.get(), Record, reinterpret_cast<uintptr_t>(&recorder));
    for (int i = 0; i < 2000 && recorder.rows.size() < 7; ++i)
        RunTick(h.player.get(), 0);
    const std::vector<Seen> expected = {{0, 0, First, 0, 6}, {0, 1, Next, 0, 6}, {0, 0, Loop, 2, 6},
                                        {0, 1, Next, 2, 6},  {0, 0, Loop, 1, 6}, {0, 1, Next, 1, 6},
                                        {0, 2, Next, 0, 6}};
    EXPECT_EQ(recorder.rows, expected);
}

TEST(RowTiming, IsTheRowsOwnAfterTheTickAndThePreviousRowsInTheCallback) {
    // Row 0 sets speed 3 and tempo 150; row 1 speed 4.
    Harness h(BasicModule({Pattern(4, {Fx(0, 15, 3), Fx(0, 15, 150, 1), Fx(1, 15, 4)})}));
    ASSERT_TRUE(h.ok());
    Recorder recorder;
    recorder.player = h.player.get();
    SetPositionCallback(h.player.get(), Record, reinterpret_cast<uintptr_t>(&recorder));
    RunTick(h.player.get(), 0);
    ASSERT_EQ(recorder.rows.size(), 1u);
    EXPECT_EQ(recorder.rows[0].speed, 6); // before row 0's F commands
    EXPECT_EQ(GetRowTiming(h.player.get()).speed, 3);
    EXPECT_EQ(GetRowTiming(h.player.get()).tempo, 150);
    // Row 0 now lasts 3 ticks, its new speed. The first has already run, the next two finish the
    // row and the one after them starts row 1.
    RunTick(h.player.get(), 0);
    RunTick(h.player.get(), 0);
    RunTick(h.player.get(), 0); // row 1 starts
    ASSERT_EQ(recorder.rows.size(), 2u);
    EXPECT_EQ(recorder.rows[1].speed, 3); // what row 0 played at
    EXPECT_EQ(GetRowTiming(h.player.get()).speed, 4);
    EXPECT_EQ(GetRowTiming(h.player.get()).tempo, 150);
}

// A song with notes, jumps, a loop, a speed change and an F00 stop.
ModuleSpec CourseModule() {
    // Order 0 plays rows 0 to 5 twice, with the speed falling to 2 at row 3 of the first pass, and
    // leaves from row 6 by a jump to order 1. The break there enters order 2 at row 3, and row 4
    // stops the song.
    return BasicModule({Pattern(8, {NoteAt(0, 0, 4, 0, 1), Fx(0, 14, 0x60, 1), Fx(3, 15, 2, 1),
                                    Fx(5, 14, 0x61, 1), NoteAt(6, 1, 5, 3, 1, 11, 1)}),
                        Pattern(6, {Fx(2, 15, 90), Fx(4, 13, 0x03, 1)}),
                        Pattern(5, {NoteAt(1, 0, 3, 7, 1), Fx(4, 15, 0)})},
                       2, {0, 1, 2});
}

TEST(RunSequencer, TakesTheCourseOfRenderFramesWithoutPullingVoices) {
    // Playing changes the player's state, so each way of running gets its own player with the same
    // song.
    Harness rendered(CourseModule());
    Harness sequenced(CourseModule());
    ASSERT_TRUE(rendered.ok() && sequenced.ok());
    std::vector<uint32_t> renderedCounts, sequencedCounts;
    for (int i = 0; i < 40; ++i) {
        uint32_t done = 0;
        // The length grows by 37 frames a call, so calls begin and end at varying points inside
        // ticks and the two players must also agree on how they split a tick.
        rendered.Render(1000 + 37 * i, &done);
        renderedCounts.push_back(done);
        sequencedCounts.push_back(RunSequencer(sequenced.player.get(), 1000 + 37 * i));
    }
    EXPECT_EQ(sequencedCounts, renderedCounts);
    // The last call asks for 2443 frames. In the stopped state a call ends early, after the slice
    // of a row start, so the comparison above covers shortened calls too.
    EXPECT_LT(renderedCounts.back(), 1000u + 37 * 39); // the song stopped on the way
    ASSERT_EQ(sequenced.reports.size(), rendered.reports.size());
    for (size_t i = 0; i < rendered.reports.size(); ++i) {
        const PositionReport &a = rendered.reports[i], &b = sequenced.reports[i];
        // Including frameOffset means the reports must match in their place within each call, not
        // just in their order.
        EXPECT_EQ(std::tie(a.order, a.pattern, a.row, a.frameOffset, a.tempo, a.speed),
                  std::tie(b.order, b.pattern, b.row, b.frameOffset, b.tempo, b.speed))
            << "report " << i;
    }
    // The note of row 0 started, but nothing pulled its voice.
    EXPECT_EQ(sequenced.channel(0).active, 1);
    EXPECT_EQ(RunSequencer(sequenced.player.get(), 0), 0u);
}

TEST(CanStillSound, FollowsTheVoicesAndPendingNoteStarts) {
    ModuleSpec desc = BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1), Fx(0, 15, 0, 1)})});
    desc.samples = {RampSample(2000, 1)};
    desc.instruments = {LoopedInstrument(1, 0)}; // 2000 frames, played once
    Harness h(desc);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(CanStillSound(h.player.get()), 0); // nothing has started
    h.Render(100);
    EXPECT_EQ(CanStillSound(h.player.get()), 1); // the note plays
    // The 4100 frames rendered so far outlast the sample but not row 0, which takes 6 x 882 =
    // 5292. The answer therefore changes because the voice ended, not because another row began.
    h.Render(4000);
    EXPECT_EQ(CanStillSound(h.player.get()), 0); // the sample has ended

    // A note start waiting on a delay counts as sound to come.
    Harness delayed(BasicModule({Pattern(4, {NoteAt(0, 0, 4, 0, 1, 14, 0xD3)})}));
    ASSERT_TRUE(delayed.ok());
    // One tick processes the row but leaves the delayed note pending: the channel is still
    // inactive, yet the answer must be 1.
    RunTick(delayed.player.get(), 0);
    EXPECT_EQ(delayed.channel(0).active, 0);
    EXPECT_EQ(CanStillSound(delayed.player.get()), 1);
}

TEST(SetPlayMode, SetsTheSevenModesAndRefusesOthers) {
    Harness h(BasicModule({Pattern(4)}));
    ASSERT_TRUE(h.ok());
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6}) {
        SetPlayMode(h.player.get(), mode);
        EXPECT_EQ(h->playMode, mode);
    }
    // The loop above ends in mode 6. Starting from 2 makes clamping visible: 7 cut down to 6 or -1
    // raised to 0 would both fail the check.
    SetPlayMode(h.player.get(), 2);
    for (int32_t mode : {-1, 7, 1000}) {
        SetPlayMode(h.player.get(), mode);
        EXPECT_EQ(h->playMode, 2) << mode;
    }
}

TEST(MuteChannel, MutesOneChannelAndRefusesOtherIndexes) {
    Harness h(BasicModule({Pattern(4)}, 4));
    ASSERT_TRUE(h.ok());
    MuteChannel(h.player.get(), 2, 1);
    // With four channels the valid indexes are 0 to 3, so -1 and 4 are the nearest ones outside.
    // The loop then checks that neither call touched a neighbouring channel.
    MuteChannel(h.player.get(), -1, 1);
    MuteChannel(h.player.get(), 4, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(h.channel(c).muted, c == 2 ? 1 : 0) << c;
    MuteChannel(h.player.get(), 2, 0);
    EXPECT_EQ(h.channel(2).muted, 0);
}

} // namespace
} // namespace playertest
