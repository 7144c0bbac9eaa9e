// The byte source the loader reads through: the complete-read rule, the memory source, and
// loads from memory that match loads through the host byte for byte, however the source
// splits its reads and on several threads at once.
#include "tests/loader/load_helpers.h"
#include "tests/support/golden_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace loadertest {
namespace {

// The counts a scripted source's reads return, in turn (0 once the script is used up); each
// delivery fills with 'x'.
struct Script {
    std::vector<int32_t> results;
    size_t next = 0;
};

int32_t ScriptedRead(void *context, void *buffer, int32_t length) {
    Script *script = static_cast<Script *>(context);
    if (script->next == script->results.size()) return 0;
    const int32_t result = script->results[script->next++];
    if (result > 0) std::memset(buffer, 'x', size_t(result < length ? result : length));
    return result;
}

struct FullReadCase {
    const char *name;
    std::vector<int32_t> script;
    int32_t length;
    int32_t expected;
};

class ReadSourceFullyCases : public ::testing::TestWithParam<FullReadCase> {};

TEST_P(ReadSourceFullyCases, ReadsOnAndCountsNoMoreThanAsked) {
    const FullReadCase &c = GetParam();
    Script script{c.script};
    const ByteSource source{&script, ScriptedRead};
    char buffer[17] = {};
    EXPECT_EQ(ReadSourceFully(&source, buffer, c.length), c.expected);
    EXPECT_EQ(std::string(buffer), std::string(size_t(c.expected), 'x'));
}

INSTANTIATE_TEST_SUITE_P(ByteSource, ReadSourceFullyCases,
                         ::testing::Values(FullReadCase{"Whole", {8}, 8, 8},
                                           FullReadCase{"InPieces", {3, 1, 4}, 8, 8},
                                           FullReadCase{"EndsShort", {3, 0, 5}, 8, 3},
                                           FullReadCase{"EndsNegative", {3, -7, 5}, 8, 3},
                                           FullReadCase{"FailsAtOnce", {-1}, 8, 0},
                                           FullReadCase{"ClaimsMoreThanAsked", {100}, 8, 8},
                                           FullReadCase{"ClaimsMoreAfterAPiece", {2, 50}, 8, 8},
                                           FullReadCase{"AsksNothing", {5}, 0, 0}),
                         [](const ::testing::TestParamInfo<FullReadCase> &info) {
                             return info.param.name;
                         });

TEST(ByteSource, WithoutAReadFunctionDeliversNothing) {
    char buffer[4] = {};
    const ByteSource empty{nullptr, nullptr};
    EXPECT_EQ(ReadSourceFully(&empty, buffer, 4), 0);
    EXPECT_EQ(ReadSourceFully(nullptr, buffer, 4), 0);
}

TEST(MemorySource, DeliversTheBytesInOrderThenNothing) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemorySource memory;
    const ByteSource source = MakeMemorySource(&memory, data, sizeof data);
    uint8_t buffer[16] = {};
    EXPECT_EQ(source.read(source.context, buffer, 4), 4);
    EXPECT_EQ(memory.position, 4u);
    EXPECT_EQ(source.read(source.context, buffer + 4, 16), 6);
    EXPECT_EQ(std::memcmp(buffer, data, sizeof data), 0);
    EXPECT_EQ(memory.position, 10u);
    EXPECT_EQ(source.read(source.context, buffer, 1), 0);
    EXPECT_EQ(source.read(source.context, buffer, 1), 0);
    EXPECT_EQ(memory.position, 10u);
}

TEST(MemorySource, NullDataIsEmpty) {
    MemorySource memory;
    const ByteSource source = MakeMemorySource(&memory, nullptr, 100);
    uint8_t buffer[4] = {};
    EXPECT_EQ(ReadSourceFully(&source, buffer, 4), 0);
}

// A memory source that hands out at most one byte per read.
int32_t ReadOneByte(void *context, void *buffer, int32_t length) {
    (void)length;
    MemorySource *memory = static_cast<MemorySource *>(context);
    if (memory->position == memory->size) return 0;
    *static_cast<uint8_t *>(buffer) = memory->data[memory->position++];
    return 1;
}

// A memory source that ends with a negative count where the plain one gives 0.
int32_t ReadEndingNegative(void *context, void *buffer, int32_t length) {
    MemorySource *memory = static_cast<MemorySource *>(context);
    if (memory->position == memory->size) return -1;
    const size_t left = memory->size - memory->position;
    const size_t count = left < size_t(length) ? left : size_t(length);
    std::memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return int32_t(count);
}

enum class Delivery { Whole, OneByte, EndsNegative };

// Loads bytes from a memory source delivering as asked; stores in position, when given, the
// bytes of the file the load read.
ReportedLoad LoadFromMemory(const Bytes &bytes, Delivery delivery, size_t *position = nullptr) {
    ReportedLoad load;
    MemorySource memory;
    ByteSource source = MakeMemorySource(&memory, bytes.data(), bytes.size());
    if (delivery == Delivery::OneByte) source.read = ReadOneByte;
    if (delivery == Delivery::EndsNegative) source.read = ReadEndingNegative;
    std::memset(&load.report, 0xA5, sizeof load.report); // the load must overwrite all of it
    load.module.reset(LoadModuleFromSource(&source, &load.code, &load.report));
    if (position != nullptr) *position = memory.position;
    return load;
}

void ExpectSameLoad(const ReportedLoad &expected, const ReportedLoad &actual,
                    const std::string &what) {
    ASSERT_EQ(bool(expected.module), bool(actual.module)) << what;
    EXPECT_EQ(expected.code, actual.code) << what;
    const LoadReport &x = expected.report, &y = actual.report;
    EXPECT_EQ(std::memcmp(x.header, y.header, sizeof x.header), 0) << what;
    EXPECT_EQ(x.headerBytes, y.headerBytes) << what;
    EXPECT_EQ(x.fileEnd, y.fileEnd) << what;
    EXPECT_EQ(std::memcmp(x.endChunk, y.endChunk, 4), 0) << what;
    EXPECT_EQ(std::memcmp(x.failedChunk, y.failedChunk, 4), 0) << what;
    EXPECT_EQ(x.sampleCount, y.sampleCount) << what;
    EXPECT_EQ(std::memcmp(x.sampleWidths, y.sampleWidths, sizeof x.sampleWidths), 0) << what;
    if (expected.module) ExpectSameModule(expected.module.get(), actual.module.get());
}

struct NamedFile {
    std::string name;
    Bytes bytes;
};

std::vector<NamedFile> WholeFiles() {
    return {{"simple", dbmtest::BuildModule(dbmtest::MakeSimpleModule())},
            {"rich", dbmtest::BuildModule(RichModule())},
            {"golden commands", dbmtest::BuildModule(dbmtest::GoldenCommandsModule())},
            {"golden envelopes", dbmtest::BuildModule(dbmtest::GoldenEnvelopesModule())},
            {"golden echo", dbmtest::BuildModule(dbmtest::GoldenEchoModule())}};
}

// Each whole file and its prefixes: every length of a small file, about 200 spread over a
// large one (always the first 20 lengths and the last few, where the headers and the final
// chunk end).
std::vector<NamedFile> FilesAndPrefixes() {
    std::vector<NamedFile> files;
    for (const NamedFile &whole : WholeFiles()) {
        const size_t size = whole.bytes.size();
        const size_t step = size <= 4096 ? 1 : size / 200;
        for (size_t length = 0; length <= size;) {
            files.push_back({whole.name + " cut to " + std::to_string(length),
                             Bytes(whole.bytes.begin(), whole.bytes.begin() + long(length))});
            if (length < 20 || length + 4 >= size) {
                ++length;
            } else {
                length = length + step < size - 4 ? length + step : size - 4;
            }
        }
    }
    return files;
}

TEST(LoadModuleFromSource, MemoryLoadsEqualHostLoads) {
    int loaded = 0, refused = 0;
    for (const NamedFile &file : FilesAndPrefixes()) {
        const ReportedLoad host = LoadReported(file.bytes);
        const ReportedLoad memory = LoadFromMemory(file.bytes, Delivery::Whole);
        ExpectSameLoad(host, memory, file.name);
        if (host.module) {
            ++loaded;
        } else {
            ++refused;
        }
    }
    // Both outcomes are covered: every whole file loads and most cuts are refused.
    EXPECT_GE(loaded, 5);
    EXPECT_GT(refused, 100);
}

TEST(LoadModuleFromSource, HowTheSourceSplitsItsReadsChangesNothing) {
    for (const NamedFile &file : FilesAndPrefixes()) {
        const ReportedLoad whole = LoadFromMemory(file.bytes, Delivery::Whole);
        ExpectSameLoad(whole, LoadFromMemory(file.bytes, Delivery::OneByte), file.name + " 1 B");
        ExpectSameLoad(whole, LoadFromMemory(file.bytes, Delivery::EndsNegative),
                       file.name + " ending -1");
    }
}

TEST(LoadModuleFromSource, ReadsAWholeFileToItsEnd) {
    for (const NamedFile &file : WholeFiles()) {
        size_t position = 0;
        const ReportedLoad load = LoadFromMemory(file.bytes, Delivery::OneByte, &position);
        ASSERT_TRUE(load.module) << file.name << " code " << load.code;
        EXPECT_EQ(load.code, -1) << "errorOut is not touched on success";
        EXPECT_EQ(position, file.bytes.size()) << file.name;
    }
}

TEST(LoadModuleFromSource, ASourceWithoutDataIsAnEmptyFile) {
    LoadReport report;
    std::memset(&report, 0xA5, sizeof report);
    int32_t code = -1;
    const ByteSource nothing{nullptr, nullptr};
    EXPECT_EQ(LoadModuleFromSource(&nothing, &code, &report), nullptr);
    EXPECT_EQ(code, LoadReadFailed);
    EXPECT_EQ(report.headerBytes, 0);
    EXPECT_EQ(report.fileEnd, LoadEndInFileHeader);
    EXPECT_EQ(LoadModuleFromSource(nullptr, nullptr, nullptr), nullptr); // neither is written
}

// Two threads, each loading its own module from memory again and again at the same time as
// the other: the loads keep no shared state, so every one equals a load made alone.
TEST(LoadModuleFromSource, TwoThreadsLoadTwoModulesAtOnce) {
    const std::vector<NamedFile> files = WholeFiles();
    const Bytes &first = files[2].bytes;  // golden commands
    const Bytes &second = files[4].bytes; // golden echo
    const ReportedLoad firstAlone = LoadFromMemory(first, Delivery::Whole);
    const ReportedLoad secondAlone = LoadFromMemory(second, Delivery::Whole);
    ASSERT_TRUE(firstAlone.module && secondAlone.module);

    constexpr int kLoads = 12;
    std::vector<ReportedLoad> firstLoads(kLoads), secondLoads(kLoads);
    const auto loadAll = [](const Bytes *bytes, std::vector<ReportedLoad> *loads) {
        // Alternate the deliveries so that the threads' reads interleave finely.
        for (size_t i = 0; i < loads->size(); ++i)
            (*loads)[i] = LoadFromMemory(*bytes, i % 2 == 0 ? Delivery::OneByte : Delivery::Whole);
    };
    std::thread one(loadAll, &first, &firstLoads);
    std::thread two(loadAll, &second, &secondLoads);
    one.join();
    two.join();
    for (int i = 0; i < kLoads; ++i) {
        ExpectSameLoad(firstAlone, firstLoads[size_t(i)], "first, load " + std::to_string(i));
        ExpectSameLoad(secondAlone, secondLoads[size_t(i)], "second, load " + std::to_string(i));
    }
}

} // namespace
} // namespace loadertest
