// dbmplay's answers to bad files and bad command lines: a message naming the file and the
// fault, exit status 1 for a file that failed (and nothing written for it), 2 for a usage
// error.
#include "tests/tools/dbmplay_harness.h"

namespace dbmplaytest {
namespace {

// The valid module that most tests here start from; the broken ones change a single aspect of it.
// One pattern of 4 rows plays a note on row 0, and the effect on row 1 stops the song. BaseModule
// supplies its one song, whose order list is just pattern 0, so song 2 and order 1 already lie
// beyond it.
ModuleSpec GoodModule() {
    ModuleSpec desc = BaseModule();
    desc.patterns = {PatternOf(4, {Note(0, 0, 1), Effect(1, 1, 15, 0x00)})};
    return desc;
}

// One row of the BadInput table. The bytes come from free functions because the table is evaluated
// outside any test, when there is no scratch folder to write to yet.
struct BadFile {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    Bytes bytes; // written as bad.dbm; an empty name below means the file is not written
    // What follows "dbmplay: PATH: " on standard error, without the line end; the test compares
    // the whole output.
    const char *message;
    // False leaves bad.dbm uncreated. That differs from empty bytes, which still produce a file,
    // of length zero.
    bool write = true;
};

// Cut inside the pattern data: the samples never come.
Bytes Truncated() {
    ModuleSpec desc = GoodModule();
    Bytes bytes = dbmtest::BuildModule(desc);
    Bytes patterns = dbmtest::PattChunk(desc.patterns);
    std::string text(bytes.begin(), bytes.end());
    // The chunk is found by its four-letter name, so nothing written ahead of it, such as the
    // module's name, may contain those letters.
    size_t patt = text.find("PATT");
    // PattChunk builds the chunk a second time only to learn its length. Taking 3 bytes off keeps
    // the cut inside the chunk, after its name, so the fault is reported against PATT and not
    // against a chunk that is absent.
    bytes.resize(patt + patterns.size() - 3);
    return bytes;
}

// Only the version differs from GoodModule, so a refusal can have no other cause.
Bytes WithVersion(uint8_t version) {
    ModuleSpec desc = GoodModule();
    desc.version = version;
    return dbmtest::BuildModule(desc);
}

Bytes Damaged() {
    ModuleSpec desc = GoodModule();
    // The file's structure stays whole and only this value, 44100 in BaseModule, is out of range;
    // the fault must therefore be reported as damage and not as truncation.
    desc.instruments[0].c3Frequency = 1000; // below 2000 Hz
    return dbmtest::BuildModule(desc);
}

Bytes TooLarge() {
    // Five patterns of 65535 rows on 254 tracks: more cells than the loader takes.
    ModuleSpec desc = GoodModule();
    // 254 tracks x 65535 rows x 5 patterns make 83,229,450 cells.
    desc.trackCount = 254;
    desc.patterns.clear();
    for (int p = 0; p < 5; ++p) {
        dbmtest::PatternSpec pattern;
        pattern.rowCount = 65535;
        // A single packed byte stands in for the cells, so the size is claimed by the row and
        // track counts while the file itself stays small.
        pattern.rawPacked = Bytes{0};
        desc.patterns.push_back(pattern);
    }
    return dbmtest::BuildModule(desc);
}

Bytes NoInfo() {
    ModuleSpec desc = GoodModule();
    // SONG goes ahead of INFO. The INFO chunk is there but comes too late, which the loader
    // reports with the same message as a missing one.
    desc.order = {{dbmtest::ChunkKind::Song}, {dbmtest::ChunkKind::Info}};
    return dbmtest::BuildModule(desc);
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const BadFile &c, std::ostream *out) {
    *out << c.name;
}

class BadInput : public DbmplayTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadInput, IsNamedExplainedAndWritesNothing) {
    const BadFile &c = GetParam();
    std::string path = Path("bad.dbm").string();
    if (c.write) WriteBytes(path, c.bytes);
    // With --render a success would leave bad.wav beside the module, which gives the last check
    // its meaning. The -q keeps the summary line out of standard error, which is compared whole.
    RunResult run = Run({"-q", "--render", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dbmplay: " + path + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists(Path("bad.wav")));
}

// Text and ShortHeader are both six bytes long, yet get different messages: the first letters are
// judged before the length. OtherMagic has a full eight bytes and differs from a real header in
// its fourth letter alone. Missing expects the system's own wording for the error, as it reads in
// the C locale.
INSTANTIATE_TEST_SUITE_P(
    Dbmplay, BadInput,
    ::testing::Values(
        BadFile{"Missing", {}, "cannot be opened: No such file or directory", false},
        BadFile{"Empty", {}, "not a DigiBooster module: the file is empty"},
        BadFile{"Text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a DigiBooster module"},
        BadFile{"OtherMagic", Bytes{'D', 'B', 'M', '1', 3, 0, 0, 0}, "not a DigiBooster module"},
        BadFile{"Version4", WithVersion(4),
                "unsupported format version 4 (versions 2 and 3 are supported)"},
        BadFile{"ShortHeader", Bytes{'D', 'B', 'M', '0', 3, 0},
                "truncated or unreadable: the file ends inside its header"},
        BadFile{"Truncated", Truncated(),
                "truncated or unreadable: the file ends inside its PATT chunk"},
        BadFile{"Damaged", Damaged(), "damaged data (a value out of range or a broken chunk)"},
        BadFile{"NoInfoFirst", NoInfo(),
                "damaged data (the INFO chunk is missing or comes after the data)"},
        BadFile{"TooLarge", TooLarge(), "out of memory (the module is too large to load)"}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return info.param.name; });

using Errors = DbmplayTest;

TEST_F(Errors, AFileThatEndsInsideItsLastSampleStillPlaysWithAWarning) {
    // The loader takes a read that comes up short as complete, with zeros for the rest.
    Bytes bytes = dbmtest::BuildModule(GoodModule());
    // The sample has 2000 frames of at least one byte each, so 1500 bytes off the end still cut
    // within its data. Truncated, by contrast, loses pattern data and is refused.
    bytes.resize(bytes.size() - 1500);
    WriteBytes(Path("cut.dbm"), bytes);
    RunResult run = Run({"-q", "--render", Path("cut.dbm").string()});
    EXPECT_EQ(run.status, 0);
    // The warning must appear although -q is given, and the exit status stays 0.
    EXPECT_EQ(run.err, "dbmplay: " + Path("cut.dbm").string() +
                           ": warning: the file is truncated (it ends inside its SMPL chunk); "
                           "the missing data plays as silence\n");
    EXPECT_TRUE(fs::exists(Path("cut.wav")));
}

TEST_F(Errors, AFolderIsNotAModule) {
    // The name ends in .dbm, so only the kind of the entry can give it away. On Linux a folder can
    // be opened for reading and only the read fails, so the Missing case does not cover this.
    fs::create_directories(Path("folder.dbm"));
    RunResult run = Run({"-q", "--render", Path("folder.dbm").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "dbmplay: " + Path("folder.dbm").string() + ": cannot be opened: it is a folder\n");
}

TEST_F(Errors, OtherFilesStillRender) {
    std::string good = Module(GoodModule(), "good.dbm");
    WriteBytes(Path("bad.dbm"), Bytes{'x'});
    // The bad file comes first, to show that its failure does not stop the one after it; the exit
    // status still reports the failure.
    RunResult run = Run({"-q", "--render", Path("bad.dbm").string(), good});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("bad.dbm: not a DigiBooster module"), std::string::npos);
    EXPECT_TRUE(fs::exists(Path("good.wav")));
    EXPECT_FALSE(fs::exists(Path("bad.wav")));
}

TEST_F(Errors, TwoInputsThatWouldWriteOneTargetAreAUsageError) {
    fs::create_directories(Path("a"));
    fs::create_directories(Path("b"));
    std::string first = Module(GoodModule(), "a/x.dbm");
    std::string second = Module(GoodModule(), "b/x.dbm");
    std::string stems = Path("st").string();
    // The trailing slash makes -o name a folder, in which each output takes its module's base
    // name. Both inputs are called x, so both map to out/x.wav.
    std::string folder = Path("out").string() + "/";
    struct Clash {
        std::vector<std::string> arguments;
        std::string target;
    };
    // In the first case the WAV files would not clash, as --render puts them in a/ and b/; the
    // stem folders would, both being st/x. The last case shows that the clash is refused with one
    // job too, where the second file would simply replace the first.
    for (const Clash &clash : {Clash{{"-j", "2", "--render", "--stems", stems}, stems + "/x"},
                               Clash{{"-o", folder}, folder + "x.wav"},
                               Clash{{"-j", "1", "-o", folder}, folder + "x.wav"}}) {
        std::vector<std::string> arguments = clash.arguments;
        arguments.insert(arguments.end(), {"-q", first, second});
        RunResult run = Run(arguments);
        EXPECT_EQ(run.status, 2) << clash.target;
        std::string message = "dbmplay: " + first;
        message.append(" and ").append(second).append(" would both write ").append(clash.target);
        EXPECT_EQ(run.err, message + "\nTry 'dbmplay --help' for more information.\n");
        // Neither folder may exist, so the clash has to be found before any output is prepared.
        EXPECT_FALSE(fs::exists(Path("st")));
        EXPECT_FALSE(fs::exists(Path("out")));
        EXPECT_FALSE(fs::exists(Path("a/x.wav")));
    }
    // One input given twice would be written from two threads at once.
    RunResult twice = Run({"-q", "-j", "2", "--render", first, first});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find(first + " and " + first + " would both write "), std::string::npos)
        << twice.err;
    EXPECT_FALSE(fs::exists(Path("a/x.wav")));
}

TEST_F(Errors, SongAndStartBeyondTheModule) {
    std::string module = Module(GoodModule());
    // Songs are counted from 1 on the command line and orders from 0, so 2 and 1 are the first
    // values past the end of a module with one song of one order.
    RunResult run = Run({"-q", "--render", "--song", "2", module});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dbmplay: " + module + ": there is no song 2 (the module has 1)\n");
    run = Run({"-q", "--render", "--start", "1", module});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dbmplay: " + module + ": song 1 has only 1 orders (0 to 0)\n");
    EXPECT_FALSE(fs::exists(Path("song.wav")));
}

TEST_F(Errors, TheOutputMayNotReplaceTheModule) {
    std::string module = Module(GoodModule());
    // The message alone would not prove that the module survived, so its bytes are compared as
    // well.
    Bytes before = ReadBytes(module);
    RunResult run = Run({"-q", "-o", module, module});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would overwrite the module"), std::string::npos);
    EXPECT_EQ(ReadBytes(module), before);
}

TEST_F(Errors, AnOutputThatCannotBeCreated) {
    std::string module = Module(GoodModule());
    // A folder named with a trailing slash is made when needed, but the missing parents of a named
    // file are not. This counts as a failed file, status 1, and not as a usage error.
    RunResult run = Run({"-q", "-o", Path("no/such/folder/out.wav").string(), module});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create"), std::string::npos) << run.err;
}

// One row of the UsageError table. Messages of dbmplay's own are pinned whole; for those worded by
// CLI11 only the parts a user needs are pinned, so a rewording in the library does not break the
// test.
struct Usage {
    const char *name;
    std::vector<std::string> arguments; // "MODULE" stands for a valid module
    const char *message; // the whole message; null for one in CLI11's words, which holds
                         // each of mentions instead (the option and the value at fault)
    std::vector<std::string> mentions = {};
};

void PrintTo(const Usage &c, std::ostream *out) {
    *out << c.name;
}

class UsageError : public DbmplayTest, public ::testing::WithParamInterface<Usage> {};

TEST_P(UsageError, ExitsWithTwo) {
    std::string module = Module(GoodModule());
    // A copy, because the parameter is const and the module's path is known only once the fixture
    // has made its folder.
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string &argument : arguments) {
        if (argument == "MODULE") argument = module;
    }
    RunResult run = Run(arguments);
    EXPECT_EQ(run.status, 2);
    const std::string tryHelp = "\nTry 'dbmplay --help' for more information.\n";
    if (GetParam().message != nullptr) {
        EXPECT_EQ(run.err, std::string("dbmplay: ") + GetParam().message + tryHelp);
    } else {
        // One line of CLI11's, then the hint.
        ASSERT_GT(run.err.size(), tryHelp.size());
        // The assertion above keeps this unsigned subtraction from wrapping when the output is
        // shorter than the hint.
        std::string line = run.err.substr(0, run.err.size() - tryHelp.size());
        EXPECT_EQ(run.err.substr(line.size()), tryHelp);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(line.rfind("dbmplay: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        for (const std::string &word : GetParam().mentions)
            EXPECT_NE(line.find(word), std::string::npos) << word << " in " << line;
    }
    EXPECT_FALSE(fs::exists(Path("song.wav")));
}

// Numeric cases sit one step outside the range where they can: 7999 against 8000, 61 against 60.
// The limit is among the mentions, so the message has to state it. Options given in short form, -o
// and -j, are expected under their long names. The two AfterTheFile cases check that parsing goes
// on past the first module.
INSTANTIATE_TEST_SUITE_P(
    Dbmplay, UsageError,
    ::testing::Values(
        Usage{"NoFile", {}, "no module file given"},
        Usage{"UnknownOption", {"--loud", "MODULE"}, nullptr, {"--loud"}},
        Usage{"RateTooLow", {"--rate", "7999", "MODULE"}, nullptr, {"--rate", "7999", "8000"}},
        Usage{"RateNotANumber", {"--rate=fast", "MODULE"}, nullptr, {"--rate", "fast"}},
        Usage{"SongZero", {"--song", "0", "MODULE"}, nullptr, {"--song", "0", "255"}},
        Usage{"AmpTooHigh", {"--amp", "61", "MODULE"}, nullptr, {"--amp", "61", "60"}},
        Usage{"MissingValue", {"--amp"}, nullptr, {"--amp"}},
        Usage{"OutputForTwoInputs",
              {"-o", "x.wav", "MODULE", "MODULE"},
              "-o names the output of a single input; use -o DIR/ for several inputs"},
        Usage{"NegativeSeconds", {"--seconds", "-1", "MODULE"}, nullptr, {"--seconds", "-1"}},
        Usage{"ZeroSeconds", {"--seconds", "0", "MODULE"}, nullptr, {"--seconds", "0"}},
        Usage{"MissingValueAfterTheFile", {"MODULE", "-o"}, nullptr, {"--output"}},
        Usage{"UnknownOptionAfterTheFile", {"MODULE", "--loud"}, nullptr, {"--loud"}},
        Usage{"FlagWithAValue", {"--quiet=yes", "MODULE"}, nullptr, {"quiet"}},
        Usage{"EmptyOutput", {"-o", "", "MODULE"}, nullptr, {"--output"}},
        Usage{"LoopRenderWithoutSeconds",
              {"--loop", "--render", "MODULE"},
              "--loop renders for ever; give --seconds for the length of the file"},
        Usage{"UnknownExtension",
              {"-o", "song.mp3", "MODULE"},
              "cannot tell the format of 'song.mp3' from its extension: use .wav, .flac, .ogg or "
              ".raw, or --format wav|flac|ogg|raw"},
        Usage{"UnknownFormat", {"--format", "mp3", "MODULE"}, nullptr, {"--format", "mp3", "wav"}},
        Usage{"RawAgainstFormat",
              {"--raw", "--format", "wav", "MODULE"},
              "--raw and --format wav ask for different formats"},
        Usage{"InfoWithOutput",
              {"--info", "-o", "x.wav", "MODULE"},
              "--info writes no audio; it cannot be combined with -o"},
        Usage{"JobsZero", {"-j", "0", "MODULE"}, nullptr, {"--jobs", "0", "256"}},
        Usage{"JobsNotANumber", {"--jobs=many", "MODULE"}, nullptr, {"--jobs", "many"}}),
    [](const ::testing::TestParamInfo<Usage> &info) { return info.param.name; });

} // namespace
} // namespace dbmplaytest
