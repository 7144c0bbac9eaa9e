// OpenStream: the probe, the copies of the names, what the request receives, and every way an
// open is refused without leaving anything behind.
#include "tests/plugin/plugin_fixture.h"

namespace plugintest {
namespace {

using StreamOpenTest = PluginTest;

// A request whose every byte is marked, with flags and adapter set as a host would.
StreamRequest MarkedRequest(uint32_t flags, const char *adapter) {
    StreamRequest request;
    FillUntouched(request);
    request.flags = flags;
    request.adapter = adapter;
    return request;
}

TEST_F(StreamOpenTest, DescribesTheAudioAndSetsOnlyFlagBit1) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamRequest request = MarkedRequest(0x81, nullptr);
    StreamState *stream = plugin.OpenStream(file.path().c_str(), &request);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(request.length, 635040000u);
    EXPECT_EQ(request.channels, 2);
    EXPECT_EQ(request.bits, 16);
    EXPECT_EQ(request.frequency, 44100);
    EXPECT_EQ(request.flags, 0x83u);
    EXPECT_TRUE(BytesUntouched(&request, 20, 32));
    EXPECT_EQ(request.adapter, nullptr);

    EXPECT_EQ(stream->frameLimit, 635040000u);
    EXPECT_EQ(stream->framesStreamed, 0u);
    EXPECT_EQ(std::string(stream->fileName), file.path());
    EXPECT_STREQ(stream->adapterName, "");
    ASSERT_NE(stream->module, nullptr);
    ASSERT_NE(stream->player, nullptr);
    EXPECT_EQ(stream->player->module, stream->module);
    EXPECT_EQ(stream->player->mixFrequency, 44100u);
    EXPECT_EQ(stream->player->bufferFrames, 44100u);
    // 16 dB over four tracks: 2^(16/6) / 4 in 16.16.
    EXPECT_EQ(stream->player->gain, 104032);
    // The probe and the load each open the file once, and close it again.
    EXPECT_EQ(host.counts().opens, 2);
    EXPECT_EQ(host.openHandles(), 0);
    plugin.CloseStream(stream);
}

TEST_F(StreamOpenTest, OnApi6EveryOpenCarriesTheAdapterTag) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *stream = Open(file.path(), "WORK");
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->adapterName, "WORK");
    ASSERT_EQ(host.opens().size(), 2u);
    for (const standin::OpenRecord &open : host.opens()) {
        EXPECT_EQ(open.name, file.path());
        EXPECT_EQ(open.mode, 0);
        EXPECT_TRUE(open.withTags);
        EXPECT_EQ(open.adapterName, "WORK");
    }
}

struct PlainOpenCase {
    int32_t api;
    const char *adapter;
};

void PrintTo(const PlainOpenCase &c, std::ostream *out) {
    *out << "API " << c.api << ", adapter " << (c.adapter ? c.adapter : "null");
}

class PlainOpens : public PluginTest, public ::testing::WithParamInterface<PlainOpenCase> {};

// Below API 6 the adapter field is not looked at; without an adapter (or with an empty one)
// there is nothing to tag.
TEST_P(PlainOpens, GoWithoutTagList) {
    host.SetVersion(GetParam().api);
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *stream = Open(file.path(), GetParam().adapter);
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->adapterName, "");
    EXPECT_EQ(host.counts().opens, 2);
    EXPECT_EQ(host.counts().tagOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PlainOpens,
                         ::testing::Values(PlainOpenCase{5, "WORK"}, PlainOpenCase{5, nullptr},
                                           PlainOpenCase{6, nullptr}),
                         [](const ::testing::TestParamInfo<PlainOpenCase> &info) {
                             const char *adapter = info.param.adapter;
                             return "Api" + std::to_string(info.param.api) +
                                    (adapter == nullptr ? "NoAdapter"
                                     : *adapter == '\0' ? "EmptyAdapter"
                                                        : "Adapter");
                         });

TEST_F(StreamOpenTest, RefusedBeforeInitPluginWithoutTouchingTheRequest) {
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamRequest request = MarkedRequest(0, nullptr);
    FillUntouched(request);
    const StreamRequest before = request;
    EXPECT_EQ(plugin.OpenStream(file.path().c_str(), &request), nullptr);
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    EXPECT_EQ(host.counts().opens, 0);
}

TEST_F(StreamOpenTest, RefusesNullNameAndNullRequest) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamRequest request = MarkedRequest(0, nullptr);
    const StreamRequest before = request;
    EXPECT_EQ(plugin.OpenStream(nullptr, &request), nullptr);
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    EXPECT_EQ(plugin.OpenStream(file.path().c_str(), nullptr), nullptr);
    EXPECT_EQ(host.counts().opens, 0);
}

// A path of exactly `length` characters naming `target`: "./" segments (and one doubled
// slash for odd padding) lengthen it without changing the file it names.
std::string PathOfLength(const std::string &target, size_t length) {
    std::filesystem::path p(target);
    std::string directory = p.parent_path().string() + "/";
    std::string name = p.filename().string();
    std::string padding;
    if (directory.size() + name.size() > length) return {};
    size_t extra = length - directory.size() - name.size();
    if (extra % 2 == 1) padding += "/";
    while (padding.size() < extra)
        padding += "./";
    return directory + padding + name;
}

struct NameCase {
    size_t fileNameLength;
    size_t adapterLength;
    bool opens;
};

void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.fileNameLength << "-character file name, " << c.adapterLength << "-character adapter";
}

class NameLengths : public PluginTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameLengths, NamesThatDoNotFitAreRefusedBeforeAnyFileAccess) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    const NameCase c = GetParam();
    std::string path = PathOfLength(file.path(), c.fileNameLength);
    ASSERT_EQ(path.size(), c.fileNameLength);
    std::string adapter(c.adapterLength, 'A');
    StreamRequest request = MarkedRequest(0, c.adapterLength > 0 ? adapter.c_str() : nullptr);
    const StreamRequest before = request;
    StreamState *stream = plugin.OpenStream(path.c_str(), &request);
    if (c.opens) {
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(std::string(stream->fileName), path);
        EXPECT_EQ(std::string(stream->adapterName), adapter);
        EXPECT_EQ(host.opens().back().adapterName.value_or(""), adapter);
        plugin.CloseStream(stream);
    } else {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
        EXPECT_EQ(host.counts().opens, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, NameLengths,
                         ::testing::Values(NameCase{1023, 0, true}, NameCase{1024, 0, false},
                                           NameCase{3000, 0, false}, NameCase{200, 255, true},
                                           NameCase{200, 256, false}, NameCase{1023, 255, true}),
                         [](const ::testing::TestParamInfo<NameCase> &info) {
                             return "File" + std::to_string(info.param.fileNameLength) + "Adapter" +
                                    std::to_string(info.param.adapterLength);
                         });

struct BadFile {
    const char *what;
    dbmtest::Bytes bytes;
};

dbmtest::Bytes Text(const char *text) {
    return dbmtest::Bytes(text, text + std::strlen(text));
}

dbmtest::Bytes Truncated(dbmtest::Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

dbmtest::Bytes InfoOnly() {
    dbmtest::Bytes bytes = dbmtest::FileHeader();
    dbmtest::AppendBytes(bytes, dbmtest::InfoChunk(1, 1, 1, 1, 4));
    return bytes;
}

std::vector<BadFile> BadFiles() {
    dbmtest::ModuleSpec badVersion = dbmtest::MakeSimpleModule();
    badVersion.version = 9;
    dbmtest::ModuleSpec noPatterns = dbmtest::MakeSimpleModule();
    noPatterns.declaredPatternCount = 0;
    dbmtest::Bytes simple = SimpleModuleBytes();
    return {
        {"empty", {}},
        {"one byte", Text("D")},
        {"three bytes", Text("DBM")},
        {"other magic", Text("DBM1....")},
        {"lower-case magic", Text("dbm0....")},
        {"magic alone", Text("DBM0")},
        {"header only", dbmtest::FileHeader()},
        {"version 9", dbmtest::BuildModule(badVersion)},
        {"no patterns", dbmtest::BuildModule(noPatterns)},
        {"cut in the middle", Truncated(simple, simple.size() / 2)},
        {"info alone", InfoOnly()},
    };
}

TEST_F(StreamOpenTest, FilesThatAreNotLoadableModulesAreRefusedAndReleased) {
    Init();
    for (const BadFile &bad : BadFiles()) {
        SCOPED_TRACE(bad.what);
        dbmtest::TempFile file(bad.bytes);
        host.ResetCounts();
        StreamRequest request = MarkedRequest(0, nullptr);
        const StreamRequest before = request;
        EXPECT_EQ(plugin.OpenStream(file.path().c_str(), &request), nullptr);
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
        EXPECT_GE(host.counts().opens, 1);
        EXPECT_EQ(host.openHandles(), 0);
        EXPECT_EQ(host.counts().badCloses, 0);
    }
}

TEST_F(StreamOpenTest, MissingFileAndFailedProbeReadAreRefused) {
    Init();
    EXPECT_EQ(Open("/nonexistent/digibooster.dbm"), nullptr);
    dbmtest::TempFile file(SimpleModuleBytes());
    host.faults.failReadAt = 1;
    host.ResetCallNumbers();
    EXPECT_EQ(Open(file.path()), nullptr);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(StreamOpenTest, ProbeWaitsForAllFourBytesOfAShortReadingHost) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    host.faults.maxReadLength = 1;
    StreamState *stream = Open(file.path());
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(StreamOpenTest, OpenStreamsAreIndependent) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *first = Open(file.path());
    StreamState *second = Open(file.path());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<int16_t> a = PullAll(first, 5000, 1000);
    std::vector<int16_t> b = PullAll(second, 3000, 3000);
    std::vector<int16_t> c = PullAll(second, 2000, 2000);
    b.insert(b.end(), c.begin(), c.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(first->framesStreamed, 5000u);
    EXPECT_EQ(second->framesStreamed, 5000u);
}

} // namespace
} // namespace plugintest
