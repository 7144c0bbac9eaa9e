// The PATT chunk: unpacking through the chunk loop, its refusals, and the cell budget.
#include "tests/loader/load_helpers.h"

namespace loadertest {
namespace {

using namespace dbmtest;

// Loads the simple module with pattern 0 replaced by rawPacked bytes of rowCount rows.
LoadOutcome LoadPacked(const Bytes &packed, uint16_t rowCount = 4) {
    ModuleSpec desc = MakeSimpleModule();
    desc.patterns[0] = PatternSpec{};
    desc.patterns[0].rowCount = rowCount;
    desc.patterns[0].rawPacked = packed;
    return LoadSpec(desc);
}

const NoteCell &CellAt(const Module &module, int row, int track) {
    return module.patterns[0]->cells[row * module.trackCount + track];
}

bool CellIsEmpty(const NoteCell &cell) {
    static const NoteCell empty{};
    return memcmp(&cell, &empty, sizeof cell) == 0;
}

// Expects every cell to be empty except the listed (row, track) ones.
void ExpectOnlyCells(const Module &module, std::vector<std::pair<int, int>> filled) {
    const Pattern &pattern = *module.patterns[0];
    for (int row = 0; row < pattern.rowCount; ++row) {
        for (int track = 0; track < module.trackCount; ++track) {
            const bool listed =
                std::find(filled.begin(), filled.end(), std::make_pair(row, track)) != filled.end();
            EXPECT_EQ(CellIsEmpty(CellAt(module, row, track)), !listed)
                << "row " << row << " track " << track;
        }
    }
}

TEST(PattChunk, UnpacksNoteAndInstrument) {
    LoadOutcome outcome = LoadPacked({1, 0x03, 0x31, 5, 0});
    ASSERT_TRUE(outcome.module) << outcome.code;
    const NoteCell &cell = CellAt(*outcome.module, 0, 0);
    EXPECT_EQ(cell.note, 1);
    EXPECT_EQ(cell.octave, 3);
    EXPECT_EQ(cell.instrument, 5);
    ExpectOnlyCells(*outcome.module, {{0, 0}});
}

TEST(PattChunk, UnpacksBothEffectColumns) {
    LoadOutcome outcome = LoadPacked({2, 0x3C, 0x0A, 0x20, 0x0F, 0x01, 0});
    ASSERT_TRUE(outcome.module) << outcome.code;
    const NoteCell &cell = CellAt(*outcome.module, 0, 1);
    EXPECT_EQ(cell.note, 0);
    EXPECT_EQ(cell.octave, 0);
    EXPECT_EQ(cell.command1, 0x0A);
    EXPECT_EQ(cell.parameter1, 0x20);
    EXPECT_EQ(cell.command2, 0x0F);
    EXPECT_EQ(cell.parameter2, 0x01);
    ExpectOnlyCells(*outcome.module, {{0, 1}});
}

TEST(PattChunk, DecodingCases) {
    struct Case {
        const char *what;
        Bytes packed;
        std::vector<std::pair<int, int>> filled; // cells that end up non-empty
    };
    const Case cases[] = {
        {"flags 0x00 and 0xC0 read no field bytes", {1, 0x00, 2, 0xC0, 3, 0x02, 9, 0}, {{0, 2}}},
        {"track byte equal to trackCount is the last track", {4, 0x02, 1, 0}, {{0, 3}}},
        {"rows end at byte 0", {0, 0, 2, 0x02, 7, 0, 1, 0x02, 7}, {{2, 1}, {3, 0}}},
        {"bytes after the last row are ignored", {0, 0, 0, 0, 0xFF, 0x3F}, {}},
        {"data ending after a flags byte", {0, 2, 0x3F}, {}},
        {"data ending after a track byte", {0, 2}, {}},
        {"data ending inside an entry keeps its fields", {1, 0x3F, 0x42, 9}, {{0, 0}}},
        {"fields are not tested", {1, 0x01, 0xFE, 0}, {{0, 0}}},
    };
    for (const Case &c : cases) {
        LoadOutcome outcome = LoadPacked(c.packed);
        ASSERT_TRUE(outcome.module) << c.what << ": " << outcome.code;
        SCOPED_TRACE(c.what);
        ExpectOnlyCells(*outcome.module, c.filled);
    }
}

TEST(PattChunk, LaterEntriesOfATrackOverwriteFieldsTheyCarry) {
    LoadOutcome outcome = LoadPacked({1, 0x03, 0x25, 1, 1, 0x02, 9, 1, 0x04, 0x0C, 0});
    ASSERT_TRUE(outcome.module) << outcome.code;
    const NoteCell &cell = CellAt(*outcome.module, 0, 0);
    EXPECT_EQ(cell.note, 5);
    EXPECT_EQ(cell.octave, 2);
    EXPECT_EQ(cell.instrument, 9);
    EXPECT_EQ(cell.command1, 0x0C);
}

TEST(PattChunk, KeepsValuesAsStoredAndLeavesUnreachedRowsEmpty) {
    ModuleSpec desc = MakeSimpleModule();
    PatternSpec &pattern = desc.patterns[0];
    pattern.cells.clear();
    pattern.rowCount = 64;
    pattern.cells.push_back({9, 3, 14, 9, 200, 0x1F, 0xFF, 0x20, 0x80, -1});
    Bytes packed = PackCells(pattern);
    packed.resize(9 + 8 + 1); // the ends of rows 0 to 8, the entry of row 9 and its end
    pattern.rawPacked = packed;
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const NoteCell &cell = CellAt(*outcome.module, 9, 3);
    EXPECT_EQ(cell.note, 14);
    EXPECT_EQ(cell.octave, 9);
    EXPECT_EQ(cell.instrument, 200); // beyond the module's one instrument, kept
    EXPECT_EQ(cell.command1, 0x1F);
    EXPECT_EQ(cell.parameter1, 0xFF);
    EXPECT_EQ(cell.command2, 0x20);
    EXPECT_EQ(cell.parameter2, 0x80);
    ExpectOnlyCells(*outcome.module, {{9, 3}});
}

TEST(PattChunk, WriterCellsRoundTrip) {
    LoadOutcome outcome = LoadSpec(MakeSimpleModule());
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Module &module = *outcome.module;
    for (int row = 0; row < 64; row += 16) {
        const NoteCell &cell = CellAt(module, row, row / 16);
        EXPECT_EQ(cell.note, row / 16 * 2);
        EXPECT_EQ(cell.octave, 3);
        EXPECT_EQ(cell.instrument, 1);
    }
    EXPECT_EQ(CellAt(module, 60, 0).note, 15);
    EXPECT_EQ(CellAt(module, 60, 0).octave, 15);
    ExpectOnlyCells(module, {{0, 0}, {16, 1}, {32, 2}, {48, 3}, {60, 0}});
}

TEST(PattChunk, Refusals) {
    struct Case {
        const char *what;
        std::function<void(PatternSpec &)> change;
        int32_t code;
    };
    const Case cases[] = {
        {"track byte above trackCount",
         [](PatternSpec &p) {
             p.rawPacked = Bytes{5, 0x00, 0};
         },
         LoadBadData},
        {"row count 0", [](PatternSpec &p) { p.rowCount = 0; }, LoadBadData},
        {"packed size 0", [](PatternSpec &p) { p.declaredPackedSize = 0; }, LoadBadData},
        {"packed size 2^31", [](PatternSpec &p) { p.declaredPackedSize = 0x80000000u; },
         LoadNoMemory},
        {"packed data beyond the chunk", [](PatternSpec &p) { p.declaredPackedSize = 1000000; },
         LoadBadData},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        c.change(desc.patterns[0]);
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(desc), c.code) << c.what;
        EXPECT_LT(LargestAllocation(), 100000u) << c.what;
        EXPECT_EQ(LiveAllocations(), 0) << c.what;
    }
    ModuleSpec twoPatterns = MakeSimpleModule();
    twoPatterns.declaredPatternCount = 2;
    EXPECT_EQ(FailureCode(twoPatterns), LoadBadData) << "chunk smaller than its patterns";
    ModuleSpec missing = MakeSimpleModule();
    missing.order = {{ChunkKind::Info}, {ChunkKind::Song}, {ChunkKind::Inst}, {ChunkKind::Smpl}};
    EXPECT_EQ(FailureCode(missing), LoadBadData) << "no PATT chunk";
}

// 65535 rows of 254 tracks take 16.6 million cells, a fifth of the budget of 2^26: four
// such patterns fit, a fifth does not, whatever little the file spends on them.
TEST(PattChunk, CellBudgetOfOneLoad) {
    for (int bigPatterns : {4, 5}) {
        ModuleSpec desc = MakeSimpleModule();
        desc.trackCount = 254;
        PatternSpec big;
        big.rowCount = 65535;
        big.rawPacked = Bytes{0};
        desc.patterns.assign(size_t(bigPatterns), big);
        LoadOutcome outcome = LoadSpec(desc);
        if (bigPatterns == 4) {
            ASSERT_TRUE(outcome.module) << outcome.code;
            EXPECT_EQ(outcome.module->patterns[3]->rowCount, 65535);
        } else {
            EXPECT_FALSE(outcome.module);
            EXPECT_EQ(outcome.code, LoadNoMemory);
        }
    }
}

} // namespace
} // namespace loadertest
