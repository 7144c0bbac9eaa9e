// The key table and what reads it: the decoder on byte strings, the help lines, and the man
// page's and the README's lists of keys, which must be the table's, line for line.
#include "host/dbmplay/keys.h"
#include "tests/tools/dbmplay_harness.h"

#include <cstring>

namespace dbmplaytest {
namespace {

using dbmplay::Key;
using dbmplay::KeyAction;
using dbmplay::KeyDecoder;

// One row of the decoder's table. All of its reads go to the same decoder in order, so a sequence
// may be cut anywhere between two strings.
struct KeyCase {
    const char *name;
    std::vector<std::string> reads; // the bytes of one read each
    // Expected from all the reads together, in order. An entry written without an index is
    // compared with the index a Key has by default.
    std::vector<Key> keys;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// not the raw bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *out) {
    *out << c.name;
}

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, TurnsBytesIntoKeys) {
    const KeyCase &c = GetParam();
    // Made once per case, outside the loop: it has to remember an unfinished sequence from one
    // read to the next, as when ESC, [ and C come separately and give one NextOrder.
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const std::string &read : c.reads)
        decoder.Feed(read, keys);
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(keys.size(), c.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].action, c.keys[i].action) << "key " << i;
        EXPECT_EQ(keys[i].index, c.keys[i].index) << "key " << i;
    }
}

// The index tells apart keys that share an action. For digits it is the track counted from 0, with
// '0' standing for the tenth: "1904" gives 0, 8, 9, 3. An unknown sequence is swallowed up to its
// last byte, so the space and q after ESC O P still count.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoding,
    ::testing::Values(KeyCase{"Letters",
                              {" []np+-qmh"},
                              {{KeyAction::PauseResume},
                               {KeyAction::PreviousSong},
                               {KeyAction::NextSong},
                               {KeyAction::NextFile},
                               {KeyAction::PreviousFile},
                               {KeyAction::VolumeUp},
                               {KeyAction::VolumeDown},
                               {KeyAction::Quit},
                               {KeyAction::TogglePicked},
                               {KeyAction::Help}}},
                      KeyCase{"SecondKeysOfABinding",
                              {"=Q?.,><"},
                              {{KeyAction::VolumeUp, 1},
                               {KeyAction::Quit, 1},
                               {KeyAction::Help, 1},
                               {KeyAction::SeekForward, 0},
                               {KeyAction::SeekBack, 0},
                               {KeyAction::SeekForward, 1},
                               {KeyAction::SeekBack, 1}}},
                      KeyCase{"DigitsSayTheTrack",
                              {"1904"},
                              {{KeyAction::ToggleTrack, 0},
                               {KeyAction::ToggleTrack, 8},
                               {KeyAction::ToggleTrack, 9},
                               {KeyAction::ToggleTrack, 3}}},
                      KeyCase{"ArrowsInBothForms",
                              {"\033[C\033[D\033OC\033OD\033[A\033OB"},
                              {{KeyAction::NextOrder},
                               {KeyAction::PreviousOrder},
                               {KeyAction::NextOrder},
                               {KeyAction::PreviousOrder},
                               {KeyAction::PreviousTrack},
                               {KeyAction::NextTrack}}},
                      KeyCase{"ArrowWithParameters", {"\033[1;5C"}, {{KeyAction::NextOrder}}},
                      KeyCase{"SequenceSplitAcrossReads",
                              {"\033", "[", "C", "\033O", "D"},
                              {{KeyAction::NextOrder}, {KeyAction::PreviousOrder}}},
                      KeyCase{"OtherSequencesAreDropped",
                              {"\033[5~\033OP q"},
                              {{KeyAction::PauseResume}, {KeyAction::Quit}}},
                      KeyCase{"ALoneEscapeLeavesTheNextKey", {"\033q"}, {{KeyAction::Quit}}},
                      KeyCase{"OtherBytesMeanNothing", {"xyz\r\n\t"}, {}}));

// Collects the characters and arrows met so far and looks each new one up before adding it, so a
// repeat fails whether it is within one binding or between two lines.
TEST(KeyTable, EveryKeyMeansOneThing) {
    std::string plain;
    std::string arrows;
    for (const dbmplay::KeyHelpLine &line : dbmplay::KeyTable()) {
        for (const dbmplay::KeyBinding *binding : {&line.first, &line.second}) {
            if (binding->characters == nullptr) continue;
            for (const char *c = binding->characters; *c != 0; ++c) {
                EXPECT_EQ(plain.find(*c), std::string::npos) << "key " << *c << " twice";
                plain += *c;
            }
            // Arrows are gathered apart from the characters, so a value found in both is no clash;
            // 0 means the binding has no arrow.
            if (binding->arrow != 0) {
                EXPECT_EQ(arrows.find(binding->arrow), std::string::npos);
                arrows += binding->arrow;
            }
        }
    }
}

TEST(KeyTable, TheHelpLinesFitTheirWidthAndListEveryEntry) {
    for (int width : {40, 60, 79}) {
        const std::vector<std::string> lines = dbmplay::KeyHelpLines(width);
        size_t entries = 0;
        for (const std::string &line : lines) {
            EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
            // A line that starts with a space continues the entry above it, so only the others are
            // counted. An entry wrapped at width 40 still counts once.
            if (line[0] != ' ') ++entries;
        }
        EXPECT_EQ(entries, dbmplay::KeyTable().size());
    }
    const std::string usage = dbmplay::KeyUsageText();
    EXPECT_EQ(usage.rfind("Keys while playing in a terminal:\n", 0), 0u) << usage;
    EXPECT_NE(usage.find("  space  "), std::string::npos) << usage;
}

// The repository's root, beside the demo module's folder.
fs::path SourceRoot() {
    // Two steps up: from examples/demo.dbm to examples, then to the root.
    return fs::path(DEMO_MODULE).parent_path().parent_path();
}

// Text between the end of `from` and the start of `to` (after it); empty when either is
// missing.
std::string Between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return {};
    // Searched from the end of `from`, so an earlier `to` in the text is passed over.
    const size_t end = text.find(to, start + from.size());
    if (end == std::string::npos) return {};
    return text.substr(start + from.size(), end - start - from.size());
}

// Escapes text as the man page's source has it, with a backslash before each hyphen and backslash:
// "a-b" becomes "a\-b".
std::string Troff(const char *text) {
    std::string out;
    for (; *text != 0; ++text) {
        if (*text == '-' || *text == '\\') out += '\\';
        out += *text;
    }
    return out;
}

TEST(KeyTable, TheManPageListsTheTableLineForLine) {
    std::string expected;
    for (const dbmplay::KeyHelpLine &line : dbmplay::KeyTable())
        expected += ".TP\n.B \"" + Troff(line.keys) + "\"\n" + Troff(line.does) + ".\n";
    const std::string page = ReadText(SourceRoot() / "host" / "dbmplay.1");
    // The list ends at the first .PP after the heading. A reworded heading makes Between return an
    // empty string, which fails here too.
    EXPECT_EQ(Between(page, "around the current one. Keys:\n", ".PP\n"), expected);
}

TEST(KeyTable, TheReadmeListsTheTableLineForLine) {
    std::string expected;
    for (const dbmplay::KeyHelpLine &line : dbmplay::KeyTable())
        expected += std::string("| ") + line.keys + " | " + line.does + " |\n";
    const std::string readme = ReadText(SourceRoot() / "README.md");
    // The blank line that ends the table also takes the last row's newline, so one is added back
    // before comparing.
    EXPECT_EQ(Between(readme, "| key | does |\n|---|---|\n", "\n\n") + "\n", expected);
}

} // namespace
} // namespace dbmplaytest
