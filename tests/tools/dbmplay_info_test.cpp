// dbmplay --info and --patterns: what a module holds, as text.
#include "tests/tools/dbmplay_harness.h"

namespace dbmplaytest {
namespace {

using Info = DbmplayTest;

// Appends to what BaseModule() supplies, so the new sample becomes number 2 and the new instrument
// number 3. The values set here and the strings expected in ListsWhatTheModuleHolds are a pair:
// changing one means changing the other.
ModuleSpec RichModule() {
    ModuleSpec desc = BaseModule();
    desc.version = 3;
    // Binary-coded decimal: the digits are read as they stand in hex, so 0x12 is listed as
    // revision 12, not 18.
    desc.revisionBcd = 0x12;
    desc.name = "Rich module";
    desc.songs = {{"Opening", {0, 1}, std::nullopt}, {"Encore", {1}, std::nullopt}};
    dbmtest::SampleSpec eightBit;
    // Flag 1 makes this an 8-bit sample, which the listing shows in its bits column.
    eightBit.flags = 1;
    eightBit.frames.assign(300, 64);
    desc.samples.push_back(eightBit);
    dbmtest::InstrumentSpec pingPong;
    pingPong.name = "Ping pong";
    pingPong.sampleNumber = 2;
    pingPong.volume = 40;
    pingPong.panning = -20;
    pingPong.c3Frequency = 22050;
    // Start and length, whereas the listing prints an inclusive end: 100 + 50 - 1 gives "ping-pong
    // 100..149".
    pingPong.loopStart = 100;
    pingPong.loopLength = 50;
    pingPong.flags = 2;
    desc.instruments.push_back(pingPong);
    dbmtest::EnvelopeSpec volume;
    // The envelope belongs to the instrument added above, yet it is listed as "volume 1", so the
    // number printed there is not the instrument's.
    volume.instrument = 3;
    volume.flags = 0x01 | 0x02 | 0x04; // enabled, sustain, loop
    // An index, not a count: points 0 to 3 make the "4 points" of the listing.
    volume.lastPoint = 3;
    volume.sustainA = 1;
    volume.loopStart = 2;
    volume.loopEnd = 3;
    for (int p = 0; p < 4; ++p)
        volume.points[p] = {static_cast<uint16_t>(p * 10), 64};
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{{volume}, std::nullopt};
    dbmtest::EnvelopeSpec panning;
    panning.instrument = 1;
    panning.flags = 0x01;
    panning.lastPoint = 1;
    panning.points[1] = {20, 64};
    desc.panningEnvelopes = dbmtest::EnvelopeChunkSpec{{panning}, std::nullopt};
    dbmtest::DspeSpec dspe;
    // Zero switches the echo on for a track, so the zeros at indexes 1 and 3 come out as "Echo
    // tracks: 2, 4", counted from one.
    dspe.mask = {1, 0, 1, 0};
    // The delay counts steps of 2 ms, hence "delay 100 (200 ms)".
    dspe.delay = 100;
    dspe.feedback = 90;
    dspe.mix = 70;
    dspe.cross = 20;
    desc.dspe = dspe;
    // Song 1: 8 + 4 rows; song 2: 4 rows, then the order list wraps to its first row again.
    desc.patterns = {PatternOf(8, {Note(0, 0, 1)}), PatternOf(4, {Effect(3, 1, 15, 0x00)})};
    return desc;
}

// Matches anywhere in the text, so the checks built on it pin neither the order of the lines nor
// which song or instrument a string belongs to.
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Info, ListsWhatTheModuleHolds) {
    RunResult run = Run({"--info", Module(RichModule())});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string &text = run.out;
    // A row lasts 5292 frames at 44100 Hz, or 0.12 s: 12 rows give 0:01.44 and 4 rows 0:00.48.
    for (const char *part : {
             "Name:        \"Rich module\"",
             "Format:      DBM0 version 3, revision 12",
             "Tracks:      4",
             "Patterns:    2",
             "Envelopes:   1 volume, 1 panning",
             "Echo:        delay 100 (200 ms), feedback 90, mix 70, cross 20",
             "Echo tracks: 2, 4",
             "Songs: 2",
             "\"Opening\"",
             "\"Encore\"",
             "orders   0: 0 1",
             "orders   0: 1",
             "0:01.44", // 12 rows of song 1
             "0:00.48", // 4 rows of song 2, which stops with F00
             "Instruments: 3",
             "\"once\"",
             "\"Ping pong\"",
             "forward 0..1999",
             "ping-pong 100..149",
             "panning 1: 2 points",
             "volume 1: 4 points, sustain 1, loop 2-3",
         }) {
        // EXPECT rather than ASSERT, so one run reports every missing string.
        EXPECT_TRUE(Has(text, part)) << "missing: " << part << "\n" << text;
    }
    // The instrument line: number, name, sample, frames, bits, loop, volume, panning, rate.
    EXPECT_TRUE(Has(text, "   3  \"Ping pong\""));
    // The runs of spaces are part of the match, so a change of column width fails here too.
    EXPECT_TRUE(Has(text, "2       300     8  ping-pong 100..149         40   -20   22050"))
        << text;
    EXPECT_FALSE(fs::exists(Path("song.wav"))); // --info renders nothing
}

TEST_F(Info, NamesCannotSteerTheTerminal) {
    // Control characters become '?'; other bytes are Latin-1, printed as UTF-8.
    ModuleSpec desc = BaseModule();
    // Only the escape byte 0x1B is replaced; the "[2J" after it is printable and stays, while 0xE9
    // becomes the two bytes C3 A9.
    desc.name = "Caf\xE9 \x1B[2J";
    desc.patterns = {PatternOf(4, {})};
    RunResult run = Run({"--info", Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Name:        \"Caf\xC3\xA9 ?[2J\"\n")) << run.out;
}

TEST_F(Info, DurationsTellALoopingSongFromOneThatStops) {
    ModuleSpec desc = BaseModule();
    desc.songs = {{"main", {0, 1}, std::nullopt}};
    // Command 11 on row 3 of order 1 jumps back to order 0, so one pass is 8 + 4 = 12 rows, or
    // 1.44 s.
    desc.patterns = {PatternOf(8, {Note(0, 0, 2)}), PatternOf(8, {Effect(3, 1, 11, 0x00)})};
    RunResult run = Run({"--info", Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "0:01.44, then loops back")) << run.out;
}

TEST_F(Info, PatternsPrintTheCellsInTrackerNotation) {
    ModuleSpec desc = BaseModule();
    // Row 1, track 0, instrument 2, semitone 10 above C; tracks count from zero, so this fills the
    // first column.
    CellSpec full = Note(1, 0, 2, 10); // A#4
    full.command1 = 0x0A;
    full.parameter1 = 0x20;
    full.command2 = 0x1F;
    full.parameter2 = 0x01;
    CellSpec keyOff;
    keyOff.row = 1;
    keyOff.track = 2;
    // Note 15 with octave 1 is the key-off pair and prints as OFF instead of a pitch.
    keyOff.note = 15;
    keyOff.octave = 1;
    // Row 0 gets no cell but must still be printed, with dashes and dots for its empty fields.
    desc.patterns = {PatternOf(3, {full, keyOff, Effect(2, 3, 0x0E, 0xD3)})};
    RunResult run = Run({"--patterns", Module(desc)});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the whole output, so the closing blank line counts and any extra text fails.
    EXPECT_EQ(run.out,
              "Pattern 0 (3 rows)\n"
              "00 | --- .. .... .... | --- .. .... .... | --- .. .... .... | --- .. .... ....\n"
              "01 | A#4 02 0A20 1F01 | --- .. .... .... | OFF .. .... .... | --- .. .... ....\n"
              "02 | --- .. .... .... | --- .. .... .... | --- .. .... .... | --- .. 0ED3 ....\n"
              "\n");
}

TEST_F(Info, HelpAndVersion) {
    RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "Usage: dbmplay [OPTIONS] FILE..."));
    for (const char *option :
         {"--raw", "--song", "--rate", "--amp", "--start", "--tail", "--fade", "--loops",
          "--seconds", "--info", "--patterns", "--timeline", "--stems", "--quiet", "--version"}) {
        EXPECT_TRUE(Has(help.out, option)) << option;
    }
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // An exact match, so a new version number has to be entered here as well.
    EXPECT_EQ(version.out, "dbmplay 1.1\n");
}

} // namespace
} // namespace dbmplaytest
