// The load report: what a load saw of the file (its header, where it ended, the chunk that
// failed, the stored width of each sample), with the module and the code of a plain load.
#include "load_helpers.h"

#include <cstring>
#include <string>

namespace loadertest {
namespace {

std::string Id(const uint8_t *id) {
    return std::string(reinterpret_cast<const char *>(id), 4);
}

// The file cut count bytes before the end of the first chunk with this id.
Bytes CutInside(const Bytes &bytes, const std::string &id, size_t count) {
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(id);
    const uint32_t size = (uint32_t(bytes[at + 4]) << 24) | (uint32_t(bytes[at + 5]) << 16) |
                          (uint32_t(bytes[at + 6]) << 8) | bytes[at + 7];
    return Bytes(bytes.begin(), bytes.begin() + long(at + 8 + size - count));
}

// The report's numbers for where a file ends, as the tests know them.
constexpr int32_t Whole = 0, InFileHeader = 1, InChunkHeader = 2, InChunk = 3;

struct ReportCase {
    const char *name;
    Bytes bytes;
    int32_t code; // 0: loads
    int32_t headerBytes;
    int32_t fileEnd;
    const char *endChunk;    // "" when not LoadEndInChunk
    const char *failedChunk; // "" for none
};

class LoadReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(LoadReports, TellWhereTheFileEndedAndWhatFailed) {
    const ReportCase &c = GetParam();
    ReportedLoad load = LoadReported(c.bytes);
    const LoadOutcome plain = LoadBytes(c.bytes);
    EXPECT_EQ(bool(load.module), bool(plain.module));
    EXPECT_EQ(load.code, plain.code);
    EXPECT_EQ(load.module ? 0 : load.code, c.code);
    EXPECT_EQ(load.report.headerBytes, c.headerBytes);
    for (int i = 0; i < 8; ++i) {
        const uint8_t expected = i < c.headerBytes ? c.bytes[i] : 0;
        EXPECT_EQ(load.report.header[i], expected) << "header byte " << i;
    }
    EXPECT_EQ(load.report.fileEnd, c.fileEnd);
    if (c.fileEnd == InChunk) {
        EXPECT_EQ(Id(load.report.endChunk), c.endChunk);
    }
    const std::string failed = Id(load.report.failedChunk);
    EXPECT_EQ(failed, std::string(c.failedChunk).empty() ? std::string(4, '\0') : c.failedChunk);
}

Bytes Rich() {
    return dbmtest::BuildModule(RichModule());
}

Bytes WithDspeMask(size_t length) {
    dbmtest::ModuleSpec desc = RichModule();
    desc.dspe->mask.assign(length, 0);
    return dbmtest::BuildModule(desc);
}

// The whole file followed by the start of one more chunk header.
Bytes WithTail(const Bytes &tail) {
    return dbmtest::Concat({Rich(), tail});
}

INSTANTIATE_TEST_SUITE_P(
    Loader, LoadReports,
    ::testing::Values(
        ReportCase{"Whole", Rich(), 0, 8, Whole, "", ""},
        ReportCase{"Empty", {}, 5, 0, InFileHeader, "", ""},
        ReportCase{"ShortHeader", {'D', 'B', 'M', '0', 3}, 6, 5, InFileHeader, "", ""},
        ReportCase{"OtherMagic", {'D', 'B', 'M', '1', 3, 0, 0, 0}, 3, 8, Whole, "", ""},
        ReportCase{"Version9", {'D', 'B', 'M', '0', 9, 0, 0, 0}, 4, 8, Whole, "", ""},
        ReportCase{"InsideTheLastChunk", CutInside(Rich(), "DSPE", 3), 0, 8, InChunk, "DSPE", ""},
        ReportCase{"InsideAChunkHeader", WithTail({'X', 'T', 'R'}), 0, 8, InChunkHeader, "", ""},
        // The short read completes the pattern data with zeros; the samples never come, so the
        // end checks fail, outside any chunk.
        ReportCase{"InsidePatterns", CutInside(Rich(), "PATT", 5), 3, 8, InChunk, "PATT", ""},
        ReportCase{"FailingChunk", WithDspeMask(3), 3, 8, Whole, "", "DSPE"}),
    [](const ::testing::TestParamInfo<ReportCase> &info) { return info.param.name; });

TEST(LoadReport, GivesTheStoredWidthOfEverySample) {
    ReportedLoad load = LoadReported(Rich());
    ASSERT_TRUE(load.module);
    ASSERT_EQ(load.report.sampleCount, load.module->sampleCount);
    const std::vector<int> widths(load.report.sampleWidths,
                                  load.report.sampleWidths + load.report.sampleCount);
    EXPECT_EQ(widths, (std::vector<int>{2, 1, 4, 4}));
}

TEST(LoadReport, AnEmptySampleMayNameNoWidth) {
    dbmtest::ModuleSpec desc = RichModule();
    desc.samples[2].flags = 0; // the empty one
    ReportedLoad load = LoadReported(dbmtest::BuildModule(desc));
    ASSERT_TRUE(load.module);
    ASSERT_EQ(load.report.sampleCount, 4);
    EXPECT_EQ(load.report.sampleWidths[2], 0);
    EXPECT_EQ(load.report.sampleWidths[3], 4);
}

TEST(LoadReport, AFailedOpenLeavesAnEmptyReport) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    standin::ScopedHost scope(host);
    LoadReport report;
    std::memset(&report, 0x5A, sizeof report);
    int32_t code = 0;
    EXPECT_EQ(LoadModuleWithReport("missing.dbm", &code, nullptr, &report), nullptr);
    EXPECT_EQ(code, LoadOpenFailed);
    EXPECT_EQ(report.headerBytes, 0);
    EXPECT_EQ(report.fileEnd, 0);
    EXPECT_EQ(report.sampleCount, 0);
}

} // namespace
} // namespace loadertest
