// The live player's bookkeeping, without a sound server: which frame of the render is heard
// after a seek and a pause (HeardClock), the stamped rows and levels (StampLog), and where the
// keys and the end of a song move the playlist.
#include "host/dbmplay/live_heard_clock.h"
#include "host/dbmplay/live_playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dbmplay::HeardClock;
using dbmplay::Playlist;

// One step: a run begins (output, render), or the render frame heard at output frame heard is
// asked for (expect).
struct ClockStep {
    enum Kind { Begin, Heard, Forget } kind;
    int64_t output;
    int64_t render; // Begin: the render frame sent there; Heard: the frame expected
};

struct ClockCase {
    const char *name;
    std::vector<ClockStep> steps;
};

void PrintTo(const ClockCase &c, std::ostream *out) {
    *out << c.name;
}

class HeardClocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HeardClocks, GiveTheRenderFrameHeard) {
    HeardClock clock;
    int step = 0;
    for (const ClockStep &s : GetParam().steps) {
        switch (s.kind) {
        case ClockStep::Begin:
            clock.Begin(s.output, s.render);
            break;
        case ClockStep::Heard:
            EXPECT_EQ(clock.RenderFrame(s.output), s.render) << "step " << step;
            break;
        case ClockStep::Forget:
            clock.Forget(s.output);
            break;
        }
        ++step;
    }
}

constexpr auto B = ClockStep::Begin;
constexpr auto H = ClockStep::Heard;
constexpr auto F = ClockStep::Forget;

INSTANTIATE_TEST_SUITE_P(
    Steps, HeardClocks,
    ::testing::Values(
        ClockCase{"NothingSentYet", {{H, 0, -1}}},
        ClockCase{"FromTheStart", {{B, 0, 0}, {H, 0, 0}, {H, 4410, 4410}, {H, 100000, 100000}}},
        // --start 18: the song's frames keep their numbers, the time shown is the order's.
        ClockCase{"AStartOrderKeepsTheSongsNumbers",
                  {{B, 0, 793800}, {H, 0, 793800}, {H, 44100, 837900}}},
        // A second file after the first's 50000 frames: its frames from 0.
        ClockCase{"TheNextFileFollowsWithoutAGap",
                  {{B, 0, 0}, {B, 50000, 0}, {H, 49999, 49999}, {H, 50000, 0}, {H, 50100, 100}}},
        // Seek 10 s forward while 4410 frames are held unheard: the server drops them (written
        // goes back to the frame heard, 30000) and the run begins there.
        ClockCase{"ASeekForward",
                  {{B, 0, 0},
                   {H, 30000, 30000},
                   {B, 30000, 471000},
                   {H, 30000, 471000},
                   {H, 31000, 472000}}},
        ClockCase{"ASeekBack",
                  {{B, 0, 0}, {B, 500000, 59000}, {H, 499999, 499999}, {H, 500010, 59010}}},
        // Pause at output frame 30000 (the frames held dropped), resume there: the render goes
        // back to the frame heard, and nothing is heard twice.
        ClockCase{"APauseAndResume",
                  {{B, 0, 0}, {H, 30000, 30000}, {B, 30000, 30000}, {H, 30001, 30001}}},
        // A pause after a seek, then a seek while paused.
        ClockCase{"APauseAfterASeekThenASeekWhilePaused",
                  {{B, 0, 0},
                   {B, 20000, 300000},
                   {H, 25000, 305000},
                   {B, 25000, 305000},
                   {B, 25000, 746000},
                   {H, 25000, 746000},
                   {H, 26000, 747000}}},
        // A run that began after the output dropped back is forgotten: those frames were never
        // heard.
        ClockCase{"ARunDroppedUnheardIsForgotten",
                  {{B, 0, 0}, {B, 40000, 90000}, {B, 35000, 35000}, {H, 41000, 41000}}},
        ClockCase{"ForgettingKeepsTheRunHeard",
                  {{B, 0, 0},
                   {B, 1000, 5000},
                   {B, 2000, 9000},
                   {F, 1500, 0},
                   {H, 1500, 5500},
                   {H, 2500, 9500}}}));

TEST(StampLogs, GiveTheLatestValueAtOrBeforeAFrame) {
    dbmplay::StampLog<int> log;
    EXPECT_TRUE(log.empty());
    log.Reset(100, 1);
    log.Add(200, 2);
    log.Add(150, 9); // not past the latest: ignored
    log.Add(300, 3);
    EXPECT_EQ(log.At(50), 1);
    EXPECT_EQ(log.At(199), 1);
    EXPECT_EQ(log.At(200), 2);
    EXPECT_EQ(log.At(1000), 3);
    log.Reset(0, 7);
    EXPECT_EQ(log.At(1000), 7);
}

// A playlist move and what it leads to.
struct PlaylistStep {
    enum Move { NextFile, PreviousFile, NextSong, PreviousSong } move;
    bool moved; // what the move returns (PreviousFile: always true)
    size_t position;
    int song;
    int start;
};

TEST(Playlists, MoveAsTheKeysAndTheEndOfASongAsk) {
    Playlist list(3, 1, 5, false, 0); // song 2, order 5 of each file
    EXPECT_EQ(list.file(), 0u);
    EXPECT_EQ(list.song(), 1);
    EXPECT_EQ(list.start(), 5);
    const std::vector<PlaylistStep> steps = {
        {PlaylistStep::NextSong, true, 0, 2, 0},      {PlaylistStep::NextSong, false, 0, 2, 0},
        {PlaylistStep::PreviousSong, true, 0, 1, 0},  {PlaylistStep::PreviousSong, true, 0, 0, 0},
        {PlaylistStep::PreviousSong, false, 0, 0, 0}, {PlaylistStep::NextFile, true, 1, 1, 5},
        {PlaylistStep::NextFile, true, 2, 1, 5},      {PlaylistStep::NextFile, false, 2, 1, 5},
        {PlaylistStep::PreviousFile, true, 1, 1, 5},  {PlaylistStep::PreviousFile, true, 0, 1, 5},
        {PlaylistStep::PreviousFile, true, 0, 1, 5},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlaylistStep &s = steps[i];
        bool moved = true;
        switch (s.move) {
        case PlaylistStep::NextFile:
            moved = list.NextFile();
            break;
        case PlaylistStep::PreviousFile:
            list.PreviousFile();
            break;
        case PlaylistStep::NextSong:
            moved = list.NextSong(3);
            break;
        case PlaylistStep::PreviousSong:
            moved = list.PreviousSong();
            break;
        }
        EXPECT_EQ(moved, s.moved) << "step " << i;
        EXPECT_EQ(list.position(), s.position) << "step " << i;
        EXPECT_EQ(list.file(), s.position) << "step " << i; // in the order given
        EXPECT_EQ(list.song(), s.song) << "step " << i;
        EXPECT_EQ(list.start(), s.start) << "step " << i;
    }
}

TEST(Playlists, ShuffledEveryFileComesOnceInAnOrderOfTheSeed) {
    std::vector<std::vector<size_t>> orders;
    for (uint32_t seed : {1u, 2u, 1u}) {
        Playlist list(20, 0, 0, true, seed);
        std::vector<size_t> order = {list.file()};
        while (list.NextFile())
            order.push_back(list.file());
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i], i);
        orders.push_back(order);
    }
    EXPECT_EQ(orders[0], orders[2]);
    EXPECT_NE(orders[0], orders[1]);
    std::vector<size_t> given(20);
    for (size_t i = 0; i < given.size(); ++i)
        given[i] = i;
    EXPECT_NE(orders[0], given);
}

} // namespace
