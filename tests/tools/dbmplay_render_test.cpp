// dbmplay as a process: what it renders, how long, and where the song ends.
#include "tests/tools/dbmplay_harness.h"

#include <algorithm>
#include <cmath>

namespace dbmplaytest {
namespace {

// A note on row 0 that ends long before the song; F00 on row 7: the song is 8 rows.
ModuleSpec StopModule() {
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(16, {Note(0, 0, 1), Effect(7, 1, 15, 0x00)})};
    return desc;
}

// Orders 0 and 1; a looping note; a position jump back to order 0 on row 3 of order 1: the
// song plays 12 rows and then goes round for ever.
ModuleSpec JumpModule() {
    ModuleSpec desc = BaseModule();
    desc.songs = {{"main", {0, 1}, std::nullopt}};
    desc.patterns = {PatternOf(8, {Note(0, 0, 2)}), PatternOf(8, {Effect(3, 1, 11, 0x00)})};
    return desc;
}

using Render = DbmplayTest;

TEST_F(Render, TheDefaultAmplificationIsTheLibrarys) {
    // Four tracks: the library's default for them, not the plugin's 16 dB.
    ModuleSpec desc = StopModule();
    std::string module = Module(desc);
    RunResult run = Run({"-q", "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    int decibels = dbmod_default_amplification(desc.trackCount);
    EXPECT_LT(decibels, 16);
    EXPECT_EQ(ReadWav(Path("out.wav")).samples,
              RenderReference(desc, 8 * kRowFrames, 0, 44100, -1, decibels).samples);
}

TEST_F(Render, WavHeaderAndDataMatchTheEngine) {
    ModuleSpec desc = StopModule();
    std::string module = Module(desc);
    RunResult run = Run({"-q", "--amp", "16", "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.rate, 44100u);
    // The song stops at the row start after row 7; the note ended long before, so nothing
    // rings on.
    ASSERT_EQ(wav.frames(), 8u * kRowFrames);
    EXPECT_EQ(wav.samples, RenderReference(desc, 8 * kRowFrames).samples);
}

// Songs that end by themselves, and where: (rows of the song) x 5292 frames.
struct EndCase {
    const char *name;
    ModuleSpec desc;
    int64_t songRows;
};

void PrintTo(const EndCase &c, std::ostream *out) {
    *out << c.name;
}

class SongEnd : public DbmplayTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SongEnd, RendersTheSongOnceWithItsLength) {
    const EndCase &c = GetParam();
    std::string module = Module(c.desc);
    RunResult run =
        Run({"-q", "--amp", "16", "--tail", "0", "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));
    EXPECT_EQ(static_cast<int64_t>(wav.frames()), c.songRows * kRowFrames);
}

ModuleSpec PatternLoopModule() {
    // Rows 2 to 5 three times (E60, E62), then F00 on row 7: 2 + 3 x 4 + 2 rows.
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(8, {Note(0, 0, 2), Effect(2, 1, 14, 0x60), Effect(5, 1, 14, 0x62),
                                   Effect(7, 2, 15, 0x00)})};
    return desc;
}

ModuleSpec WrapModule() {
    // No F00: the order list wraps, and the song ends at the start of the row it wraps to
    // (nothing that row would start is heard).
    ModuleSpec desc = BaseModule();
    desc.songs = {{"main", {0, 1}, std::nullopt}};
    desc.patterns = {PatternOf(4, {Note(0, 0, 1)}), PatternOf(4, {})};
    return desc;
}

ModuleSpec BreakOnLastRowModule() {
    // A break on the last row of the last order wraps the order list: the song stops.
    ModuleSpec desc = BaseModule();
    desc.songs = {{"main", {0, 1}, std::nullopt}};
    desc.patterns = {PatternOf(4, {Note(0, 0, 1)}), PatternOf(4, {Effect(3, 0, 13, 0x02)})};
    return desc;
}

INSTANTIATE_TEST_SUITE_P(
    Dbmplay, SongEnd,
    ::testing::Values(EndCase{"F00", StopModule(), 8},
                      EndCase{"PatternLoopIsNotALoopBack", PatternLoopModule(), 16},
                      EndCase{"OrderWrap", WrapModule(), 8},
                      EndCase{"BreakOnLastRowWraps", BreakOnLastRowModule(), 8}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return info.param.name; });

TEST_F(Render, ASongThatJumpsBackIsCutThereWithAFade) {
    ModuleSpec desc = JumpModule();
    std::string module = Module(desc);
    RunResult run =
        Run({"-q", "--amp", "16", "--fade", "1", "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));
    const int64_t cut = 12 * kRowFrames;
    ASSERT_EQ(static_cast<int64_t>(wav.frames()), cut + 44100);
    Reference reference = RenderReference(desc, cut + 44100);
    // Unchanged up to the loop back, then faded linearly to nothing over one second.
    EXPECT_TRUE(
        std::equal(wav.samples.begin(), wav.samples.begin() + 2 * cut, reference.samples.begin()));
    for (int64_t i = 0; i < 44100; i += 997) {
        for (int side = 0; side < 2; ++side) {
            int64_t full = reference.samples[2 * (cut + i) + side];
            EXPECT_EQ(wav.samples[2 * (cut + i) + side], full * (44100 - i) / 44100) << i;
        }
    }
}

TEST_F(Render, LoopsPlaysTheLoopingSongSeveralTimes) {
    std::string module = Module(JumpModule());
    // The second pass starts at order 0 and jumps back from order 1, row 3 again.
    RunResult run = Run({"-q", "--amp", "16", "--loops", "2", "--fade", "0", "-o",
                         Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(static_cast<int64_t>(ReadWav(Path("out.wav")).frames()), 24 * kRowFrames);
}

TEST_F(Render, StartBeginsAtAnOrderOfTheSongsCourse) {
    // Order 1 as the song reaches it from its first row (after the 8 rows of order 0): rows
    // 0-3 of order 1, then the jump back to order 0, played already, ends the song.
    RunResult run = Run({"-q", "--amp", "16", "--start", "1", "--fade", "0", "-o",
                         Path("out.wav").string(), Module(JumpModule())});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(static_cast<int64_t>(ReadWav(Path("out.wav")).frames()), 4 * kRowFrames);
}

TEST_F(Render, PatternLoopsThatFeedEachOtherForEverAreCut) {
    // E60 on row 0 and E61 on rows 2 and 4: each loop end restarts the other, for ever.
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(8, {Note(0, 0, 2), Effect(0, 1, 14, 0x60), Effect(2, 1, 14, 0x61),
                                   Effect(4, 1, 14, 0x61)})};
    RunResult run =
        Run({"-q", "--amp", "16", "--fade", "0", "-o", Path("out.wav").string(), Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    // Rows 0 1 2, 0 1 2 3 4: then the same loop state comes round again.
    EXPECT_EQ(static_cast<int64_t>(ReadWav(Path("out.wav")).frames()), 8 * kRowFrames);
}

TEST_F(Render, TheRingOutStopsAtSilenceOrAtTheTailCap) {
    // A looping note rings on after F00 until the cap; a note that ends stops the tail.
    ModuleSpec looping = BaseModule();
    looping.patterns = {PatternOf(4, {Note(0, 0, 2), Effect(1, 1, 15, 0x00)})};
    RunResult run = Run({"-q", "--amp", "16", "--tail", "2", "-o", Path("a.wav").string(),
                         Module(looping, "a.dbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(static_cast<int64_t>(ReadWav(Path("a.wav")).frames()), 2 * kRowFrames + 2 * 44100);

    // One row of song, then a note of 8000 frames rings past the stop and ends: the output
    // ends with its last sounding frame.
    ModuleSpec ending = BaseModule();
    ending.patterns = {PatternOf(4, {Note(0, 0, 1), Effect(0, 1, 15, 0x00)})};
    ending.samples[0].frames.resize(8000, 3000);
    run = Run({"-q", "--amp", "16", "-o", Path("b.wav").string(), Module(ending, "b.dbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("b.wav"));
    EXPECT_GT(wav.frames(), 7900u);
    EXPECT_LT(wav.frames(), 8200u);
    Reference reference = RenderReference(ending, static_cast<int64_t>(wav.frames()) + 44100);
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), reference.samples.begin()));
    EXPECT_TRUE(wav.samples[wav.samples.size() - 2] != 0 || wav.samples.back() != 0);
    EXPECT_TRUE(std::all_of(reference.samples.begin() + static_cast<long>(wav.samples.size()),
                            reference.samples.end(), [](int16_t v) { return v == 0; }));
}

// A ring-out whose note falls silent for a while and sounds again: a gap shorter than a
// second is kept (its frames were held back across blocks, then written), a longer one ends
// the ring-out where it began.
struct GapCase {
    const char *name;
    int gapFrames;
    bool keptWhole; // the second burst is heard
};

void PrintTo(const GapCase &c, std::ostream *out) {
    *out << c.name;
}

class RingOutGap : public DbmplayTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(RingOutGap, EndsWithTheLastSoundBeforeASecondOfSilence) {
    const GapCase &c = GetParam();
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(4, {Note(0, 0, 1), Effect(0, 1, 15, 0x00)})};
    std::vector<int32_t> &frames = desc.samples[0].frames;
    frames.assign(3000, 0);
    for (int i = 0; i < 3000; ++i)
        frames[i] = (i / 50) % 2 == 0 ? 5000 : -5000;
    frames.resize(3000 + c.gapFrames, 0);
    for (int i = 0; i < 3000; ++i)
        frames.push_back((i / 40) % 2 == 0 ? 4000 : -4000);
    RunResult run =
        Run({"-q", "--amp", "16", "--tail", "5", "-o", Path("out.wav").string(), Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));

    // The engine's own output, and where its first second of exact silence after the song
    // row begins.
    Reference reference = RenderReference(desc, 5 * 44100);
    const int64_t song = kRowFrames;
    const int64_t total = static_cast<int64_t>(reference.samples.size() / 2);
    auto silent = [&](int64_t f) {
        return reference.samples[2 * f] == 0 && reference.samples[2 * f + 1] == 0;
    };
    int64_t lastSound = song - 1;
    int64_t run0 = -1;
    for (int64_t f = song; f < total; ++f) {
        if (!silent(f)) {
            lastSound = f;
            run0 = -1;
        } else if (run0 < 0) {
            run0 = f;
        } else if (f - run0 + 1 >= 44100) {
            break;
        }
    }
    ASSERT_EQ(static_cast<int64_t>(wav.frames()), lastSound + 1);
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), reference.samples.begin()));
    // Whether the second burst made it in.
    EXPECT_EQ(static_cast<int64_t>(wav.frames()) > 3000 + c.gapFrames + 1000, c.keptWhole);
}

INSTANTIATE_TEST_SUITE_P(Dbmplay, RingOutGap,
                         ::testing::Values(GapCase{"ShortGapIsKept", 20000, true},
                                           GapCase{"GapAcrossBlocksIsKept", 43000, true},
                                           GapCase{"SecondOfSilenceEndsIt", 50000, false}),
                         [](const ::testing::TestParamInfo<GapCase> &info) {
                             return info.param.name;
                         });

TEST_F(Render, AnEchoTailEndsWhenOnlyTheEchoRoundingIsLeft) {
    // The echo's delay line rounds toward minus infinity and never returns to exact zero;
    // the ring-out must still end long before its cap.
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(4, {Note(0, 0, 1), Effect(1, 1, 15, 0x00)})};
    dbmtest::DspeSpec dspe;
    dspe.mask = {0, 1, 1, 1};
    desc.dspe = dspe;
    RunResult run = Run({"-q", "--amp", "16", "-o", Path("out.wav").string(), Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));
    int64_t tail = static_cast<int64_t>(wav.frames()) - 2 * kRowFrames;
    EXPECT_GT(tail, 44100 / 2); // the repeats are heard
    EXPECT_LT(tail, 7 * 44100); // and the cap of 10 s is not reached
    // The reference keeps going with the echo's residue: never above zero, never far below.
    Reference reference = RenderReference(desc, wav.frames() + 44100);
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), reference.samples.begin()));
    for (size_t i = wav.samples.size(); i < reference.samples.size(); ++i) {
        ASSERT_LE(reference.samples[i], 0);
        ASSERT_GE(reference.samples[i], -64);
    }
}

TEST_F(Render, StandardOutputAndRawMatchTheFile) {
    std::string module = Module(StopModule());
    ASSERT_EQ(Run({"-q", "--amp", "16", "-o", Path("file.wav").string(), module}).status, 0);
    RunResult piped = Run({"-q", "--amp", "16", "-o", "-", module});
    ASSERT_EQ(piped.status, 0) << piped.err;
    Bytes file = ReadBytes(Path("file.wav"));
    EXPECT_EQ(piped.out, std::string(file.begin(), file.end()));

    ASSERT_EQ(Run({"-q", "--amp", "16", "--raw", "-o", Path("file.raw").string(), module}).status,
              0);
    EXPECT_EQ(ReadBytes(Path("file.raw")), Bytes(file.begin() + 44, file.end()));
    RunResult rawPiped = Run({"-q", "--amp", "16", "--raw", "-o", "-", module});
    EXPECT_EQ(rawPiped.out, std::string(file.begin() + 44, file.end()));
}

TEST_F(Render, OutputGoesBesideTheInputOrIntoAFolder) {
    std::string first = Module(StopModule(), "first.dbm");
    std::string second = Module(JumpModule(), "second.module");
    ASSERT_EQ(Run({"-q", "--amp", "16", "--render", first}).status, 0);
    EXPECT_TRUE(fs::exists(Path("first.wav")));
    ASSERT_EQ(Run({"-q", "--amp", "16", "--render", "--raw", first}).status, 0);
    EXPECT_TRUE(fs::exists(Path("first.raw")));

    std::string folder = Path("out").string() + "/";
    RunResult run = Run({"-q", "--amp", "16", "-o", folder, first, second});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWav(Path("out/first.wav")).frames(), 8u * kRowFrames);
    EXPECT_TRUE(fs::exists(Path("out/second.wav")));
}

TEST_F(Render, SongPlaysTheOtherSong) {
    ModuleSpec desc = BaseModule();
    desc.songs = {{"first", {0}, std::nullopt}, {"second", {1}, std::nullopt}};
    desc.patterns = {PatternOf(16, {Note(0, 0, 1), Effect(15, 1, 15, 0x00)}),
                     PatternOf(8, {Note(0, 0, 1, 7), Effect(2, 1, 15, 0x00)})};
    std::string module = Module(desc);
    RunResult run =
        Run({"-q", "--amp", "16", "--song", "2", "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = ReadWav(Path("out.wav"));
    ASSERT_EQ(wav.frames(), 3u * kRowFrames);
    EXPECT_EQ(wav.samples, RenderReference(desc, 3 * kRowFrames, 1).samples);
}

TEST_F(Render, SecondsAndRateSetTheLength) {
    std::string module = Module(JumpModule());
    ASSERT_EQ(
        Run({"-q", "--amp", "16", "--seconds", "0.5", "-o", Path("a.wav").string(), module}).status,
        0);
    EXPECT_EQ(ReadWav(Path("a.wav")).frames(), 22050u);
    ASSERT_EQ(Run({"-q", "--amp", "16", "--rate", "22050", "--seconds", "2", "-o",
                   Path("b.wav").string(), module})
                  .status,
              0);
    Wav wav = ReadWav(Path("b.wav"));
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.frames(), 44100u);
    EXPECT_EQ(wav.samples, RenderReference(JumpModule(), 44100, 0, 22050).samples);
}

TEST_F(Render, TimelineRowsMatchThePositionReports) {
    // F03 on row 2 and tempo 150 on row 4: the rows after them play at that speed and tempo.
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(
        8, {Note(0, 0, 2), Effect(2, 1, 15, 0x03), Effect(4, 1, 15, 150), Effect(7, 2, 15, 0x00)})};
    std::string module = Module(desc);
    RunResult run = Run(
        {"-q", "--timeline", Path("rows.csv").string(), "-o", Path("out.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    size_t frames = ReadWav(Path("out.wav")).frames();
    Reference reference = RenderReference(desc, static_cast<int64_t>(frames));

    std::string expected = "time,frame,order,pattern,row,speed,tempo\n";
    const int speeds[8] = {6, 6, 3, 3, 3, 3, 3, 3};
    const int tempos[8] = {125, 125, 125, 125, 150, 150, 150, 150};
    int rows = 0;
    for (const PositionReport &report : reference.reports) {
        if (report.row < 0) continue;
        char line[128];
        std::snprintf(line, sizeof line, "%.6f,%d,%d,%d,%d,%d,%d\n", report.frameOffset / 44100.0,
                      report.frameOffset, report.order, report.pattern, report.row,
                      speeds[report.row], tempos[report.row]);
        expected += line;
        ++rows;
    }
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(ReadText(Path("rows.csv")), expected);
}

TEST_F(Render, StemsAddUpToTheMix) {
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(8, {Note(0, 0, 2, 0), Note(0, 1, 2, 4), Note(2, 2, 2, 7),
                                   Note(4, 3, 1, 11), Effect(6, 1, 15, 0x00)})};
    for (dbmtest::InstrumentSpec &instrument : desc.instruments)
        instrument.volume = 24;
    dbmtest::DspeSpec dspe;
    dspe.mask = {1, 0, 1, 1}; // track 2 with echo
    desc.dspe = dspe;
    std::string module = Module(desc);
    RunResult run = Run({"-q", "--amp", "16", "--tail", "1", "--stems", Path("stems").string(),
                         "-o", Path("mix.wav").string(), module});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav mix = ReadWav(Path("mix.wav"));
    std::vector<int32_t> sum(mix.samples.size(), 0);
    for (int track = 1; track <= 4; ++track) {
        char name[32];
        std::snprintf(name, sizeof name, "stems/track%02d.wav", track);
        Wav stem = ReadWav(Path(name));
        ASSERT_EQ(stem.frames(), mix.frames()) << name;
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += stem.samples[i];
        // A stem is its channel alone: up to the song's stop (row 7) exactly, then with the
        // fade to silence of a ring-out that reaches the tail (the whole second here, shorter
        // than --fade), as the mix has it.
        std::vector<int16_t> alone =
            RenderReference(desc, mix.frames(), 0, 44100, track - 1).samples;
        const int64_t stop = 7 * kRowFrames;
        const int64_t fade = 44100;
        ASSERT_EQ(static_cast<int64_t>(mix.frames()), stop + fade);
        for (size_t i = 0; i < alone.size(); ++i) {
            int64_t frame = static_cast<int64_t>(i / 2);
            int64_t keep = frame < stop ? fade : fade - (frame - stop);
            ASSERT_EQ(stem.samples[i], alone[i] * keep / fade) << name << " sample " << i;
        }
    }
    // Each stem is rounded toward zero on its own: the sum is within one step per stem.
    for (size_t i = 0; i < sum.size(); ++i) {
        ASSERT_LE(std::abs(sum[i] - mix.samples[i]), 4) << i;
    }
}

} // namespace
} // namespace dbmplaytest
