// SeekStream: only a rewind to 0 after something was streamed acts; it reloads the file, and a
// reload that fails leaves a silent stream that closes cleanly.
#include "tests/plugin/plugin_fixture.h"

namespace plugintest {
namespace {

class SeekStreamTest : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        Init();
        path = dbmtest::WriteTempFile(SimpleModuleBytes());
        stream = Open(path);
        ASSERT_NE(stream, nullptr);
        opensAfterOpen = host.counts().opens;
    }
    void TearDown() override {
        PluginTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    std::string path;
    StreamState *stream = nullptr;
    int opensAfterOpen = 0;
};

TEST_F(SeekStreamTest, OnlyPositionZeroAfterStreamingReloads) {
    const Module *module = stream->module;
    plugin.SeekStream(stream, 0); // nothing streamed yet
    EXPECT_EQ(stream->module, module);
    EXPECT_EQ(host.counts().opens, opensAfterOpen);

    std::vector<int16_t> first = PullAll(stream, 10000, 4096);
    for (uint32_t position : {1000u, 1u, 0xFFFFFFFFu}) {
        plugin.SeekStream(stream, position);
        EXPECT_EQ(stream->framesStreamed, 10000u);
        EXPECT_EQ(host.counts().opens, opensAfterOpen);
    }

    plugin.SeekStream(stream, 0);
    EXPECT_EQ(host.counts().opens, opensAfterOpen + 1);
    EXPECT_EQ(host.openHandles(), 0);
    EXPECT_EQ(stream->framesStreamed, 0u);
    ASSERT_NE(stream->player, nullptr);
    EXPECT_EQ(stream->player->module, stream->module);
    EXPECT_EQ(stream->player->gain, 104032);
    // A rewound stream plays from the very start again.
    EXPECT_EQ(PullAll(stream, 10000, 4096), first);
}

TEST_F(SeekStreamTest, RewindAfterTheEndPlaysAgain) {
    stream->framesStreamed = 635040000 - 100;
    EXPECT_EQ(Pull(stream, 4096).endOfStream, 1);
    plugin.SeekStream(stream, 0);
    Pulled pulled = Pull(stream, 4096);
    EXPECT_EQ(pulled.framesDone, 4096u);
    EXPECT_EQ(pulled.endOfStream, 0);
}

TEST_F(SeekStreamTest, RewindAfterTheFileWasDeletedLeavesASilentStream) {
    PullAll(stream, 5000, 5000);
    ASSERT_TRUE(std::filesystem::remove(path));
    plugin.SeekStream(stream, 0);
    EXPECT_EQ(stream->module, nullptr);
    EXPECT_EQ(stream->player, nullptr);
    EXPECT_EQ(stream->framesStreamed, 0u);
    for (uint32_t frames : {4096u, 100000u}) {
        Pulled pulled = Pull(stream, frames);
        EXPECT_EQ(pulled.framesDone, 0u);
        EXPECT_EQ(pulled.endOfStream, 0);
    }
    // Nothing was streamed since, so a second rewind does not try again.
    const int opens = host.counts().opens;
    plugin.SeekStream(stream, 0);
    EXPECT_EQ(host.counts().opens, opens);
    Close(stream);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(SeekStreamTest, RewindOfAFileThatNoLongerLoadsLeavesASilentStream) {
    PullAll(stream, 5000, 5000);
    dbmtest::Bytes broken = SimpleModuleBytes();
    broken.resize(broken.size() / 2);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(broken.data(), 1, broken.size(), file);
    std::fclose(file);
    plugin.SeekStream(stream, 0);
    EXPECT_EQ(stream->module, nullptr);
    EXPECT_EQ(stream->player, nullptr);
    EXPECT_EQ(Pull(stream, 4096).framesDone, 0u);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(SeekStreamTest, RewindOpensWithTheStoredAdapter) {
    StreamState *tagged = Open(path, "WORK");
    ASSERT_NE(tagged, nullptr);
    PullAll(tagged, 1000, 1000);
    host.ResetCounts();
    plugin.SeekStream(tagged, 0);
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].name, path);
    EXPECT_EQ(host.opens()[0].adapterName, "WORK");
    EXPECT_NE(tagged->player, nullptr);
}

} // namespace
} // namespace plugintest
