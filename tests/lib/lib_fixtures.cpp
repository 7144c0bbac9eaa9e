// The fixture modules of the C tests.
#include "tests/lib/lib_fixtures.h"

#include "module/effect_commands.h"
#include "tests/support/dbm_writer.h"
#include "tests/support/golden_modules.h"

#include <string>

namespace {

using dbmtest::Bytes;
using dbmtest::CellSpec;
using dbmtest::ModuleSpec;
using dbmtest::NoteAt;
using dbmtest::PatternSpec;

// MakeSimpleModule's instrument and sample, with a pattern of rows rows holding cells.
ModuleSpec OnePattern(uint16_t rows, std::vector<CellSpec> cells) {
    // Only the pattern list is replaced; the rest of the simple module stays. The one new pattern
    // has index 0.
    ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.patterns.clear();
    PatternSpec pattern;
    pattern.rowCount = rows;
    pattern.cells = std::move(cells);
    desc.patterns.push_back(pattern);
    return desc;
}

// Without a stop command the song runs off its last row: 4 rows of 6 ticks, at 882 frames a tick,
// give the 21168 frames the render test expects at 44100 Hz.
ModuleSpec WrapModule() {
    return OnePattern(4, {NoteAt(0, 0, 3, 0, 1), NoteAt(2, 0, 0, 0, 0, EffectSetVolume, 0)});
}

// Two notes start on row 0 and nothing silences them. Row 4 still plays in full before the stop,
// so the song part is 5 * 6 * 882 = 26460 frames.
ModuleSpec RingModule() {
    return OnePattern(8, {NoteAt(0, 0, 3, 0, 1), NoteAt(0, 1, 3, 7, 1),
                          NoteAt(4, 2, 0, 0, 0, EffectSpeedTempo, 0)});
}

// Rows 0 to 7 play three times, since 0x60 marks the loop start and 0x62 asks for two repeats. Row
// 15 of the second pattern jumps to order 0, so order 2 is listed but never reached; the positions
// test relies on that.
ModuleSpec ReturnModule() {
    ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.patterns.clear();
    PatternSpec first;
    first.rowCount = 16;
    first.cells = {NoteAt(0, 0, 3, 0, 1, EffectExtended, 0x60), NoteAt(4, 1, 3, 4, 1),
                   NoteAt(7, 2, 0, 0, 0, EffectExtended, 0x62), NoteAt(10, 3, 4, 0, 1)};
    PatternSpec second;
    second.rowCount = 16;
    second.cells = {NoteAt(0, 0, 3, 7, 1, EffectSpeedTempo, 0x05), NoteAt(8, 1, 2, 0, 1),
                    NoteAt(15, 2, 0, 0, 0, EffectPositionJump, 0)};
    desc.patterns = {first, second};
    desc.songs = {{"returns", {0, 1, 0}, std::nullopt}};
    desc.dspe = dbmtest::DspeSpec{{0, 0, 1, 1}, {}, 30, 120, 100, 200};
    return desc;
}

ModuleSpec Describe(int which) {
    switch (which) {
    case FIXTURE_COMMANDS:
        return dbmtest::GoldenCommandsModule();
    case FIXTURE_ENVELOPES:
        return dbmtest::GoldenEnvelopesModule();
    case FIXTURE_ECHO:
        return dbmtest::GoldenEchoModule();
    case FIXTURE_WRAP:
        return WrapModule();
    case FIXTURE_RING:
        return RingModule();
    default:
        // Takes FIXTURE_RETURN; lib_fixture has already turned away numbers out of range.
        return ReturnModule();
    }
}

// Filled on first use and not changed afterwards, which keeps the pointers handed to C valid. An
// empty entry means not built yet.
Bytes gBytes[FIXTURE_COUNT];
std::string gPaths[FIXTURE_COUNT];

} // namespace

extern "C" const unsigned char *lib_fixture(int which, size_t *size) {
    if (which < 0 || which >= FIXTURE_COUNT) return nullptr;
    if (gBytes[which].empty()) gBytes[which] = dbmtest::BuildModule(Describe(which));
    if (size != nullptr) *size = gBytes[which].size();
    return gBytes[which].data();
}

extern "C" const char *lib_fixture_name(int which) {
    // Indexed by fixture number, so the order must follow enum lib_fixture.
    static const char *const names[FIXTURE_COUNT] = {"commands", "envelopes", "echo",
                                                     "wrap",     "ring",      "return"};
    return which >= 0 && which < FIXTURE_COUNT ? names[which] : "?";
}

extern "C" const char *lib_fixture_file(int which) {
    size_t size = 0;
    // Checks the range and also fills gBytes[which], which the write below needs.
    const unsigned char *bytes = lib_fixture(which, &size);
    if (bytes == nullptr) return nullptr;
    if (gPaths[which].empty()) gPaths[which] = dbmtest::WriteTempFile(gBytes[which]);
    return gPaths[which].c_str();
}
