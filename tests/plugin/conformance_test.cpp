// The plugin's exports step by step as a host observes them: what the probe reads and when it
// closes, what a request below API 6 leaves unread, how the stream slices, overshoots and keeps
// rendering after its end, and which calls render nothing at all.
#include "tests/plugin/plugin_fixture.h"

#include <sys/mman.h>

namespace plugintest {
namespace {

using ConformanceTest = PluginTest;

// The first frames of a freshly opened stream of the simple module, as the reference for what
// a stream in another state wrote into its buffer.
std::vector<int16_t> FreshFrames(LoadedPlugin &plugin, uint32_t frames) {
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamRequest request{};
    StreamState *stream = plugin.OpenStream(file.path().c_str(), &request);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    std::vector<int16_t> out(size_t(frames) * 2);
    SampleRequest samples{out.data(), frames, 0, 0};
    plugin.StreamSamples(stream, &samples);
    EXPECT_EQ(samples.framesDone, frames);
    plugin.CloseStream(stream);
    return out;
}

constexpr int16_t kSentinel = 0x5A5A;

// One StreamSamples call into a buffer of `room` frames marked with the sentinel.
struct Call {
    std::vector<int16_t> buffer;
    uint32_t framesDone = 0;
    int32_t endOfStream = -1;
};

Call Stream(LoadedPlugin &plugin, StreamState *stream, uint32_t frames, uint32_t room) {
    Call call;
    call.buffer.assign(size_t(room) * 2, kSentinel);
    SampleRequest request{call.buffer.data(), frames, 0xDEAD, 0x77};
    EXPECT_EQ(plugin.StreamSamples(stream, &request), 0);
    call.framesDone = request.framesDone;
    call.endOfStream = request.endOfStream;
    return call;
}

bool Untouched(const std::vector<int16_t> &buffer, size_t fromFrame) {
    for (size_t i = fromFrame * 2; i < buffer.size(); i++) {
        if (buffer[i] != kSentinel) return false;
    }
    return true;
}

bool SameFrames(const std::vector<int16_t> &a, const std::vector<int16_t> &b, size_t frames) {
    return a.size() >= frames * 2 && b.size() >= frames * 2 &&
           std::equal(a.begin(), a.begin() + long(frames * 2), b.begin());
}

TEST_F(ConformanceTest, TheProbeReadsFourBytesAndClosesBeforeTheLoadOpensAgain) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    ASSERT_NE(Open(file.path()), nullptr);
    ASSERT_EQ(host.opens().size(), 2u);
    ASSERT_GE(host.reads().size(), 2u);
    // The probe: one read of 4 bytes at the start; the load starts at the start again, so the
    // probe's handle was given back before the second open.
    EXPECT_EQ(host.reads()[0].position, 0);
    EXPECT_EQ(host.reads()[0].asked, 4);
    EXPECT_EQ(host.reads()[1].position, 0);
    EXPECT_EQ(host.reads()[1].asked, 8);
    EXPECT_EQ(host.counts().closes, 2);
    EXPECT_EQ(host.openHandles(), 0);
    for (const standin::OpenRecord &open : host.opens()) {
        EXPECT_EQ(open.mode, 0);
        EXPECT_FALSE(open.withTags);
    }
}

// Below API 6 the request's adapter is not looked at: a reference that cannot be read does no
// harm.
TEST_F(ConformanceTest, BelowApi6TheAdapterIsNeverRead) {
    const long page = sysconf(_SC_PAGESIZE);
    void *unreadable = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    for (int32_t api : {3, 5}) {
        host.SetVersion(api);
        Init();
        dbmtest::TempFile file(SimpleModuleBytes());
        host.ResetCounts();
        StreamState *stream = Open(file.path(), static_cast<const char *>(unreadable));
        ASSERT_NE(stream, nullptr) << api;
        EXPECT_STREQ(stream->adapterName, "");
        EXPECT_EQ(host.counts().tagOpens, 0);
        Pull(stream, 10);
        plugin.SeekStream(stream, 0); // the rewind opens without an adapter as well
        EXPECT_EQ(host.counts().tagOpens, 0);
        EXPECT_EQ(host.counts().opens, 3);
    }
    munmap(unreadable, size_t(page));
}

// Frames beyond the limit are rendered into the buffer but not delivered; the buffer beyond the
// last slice rendered is not touched.
TEST_F(ConformanceTest, OvershootingFramesAreWrittenButNotCounted) {
    Init();
    const std::vector<int16_t> fresh = FreshFrames(plugin, 2 * 44100);
    struct Case {
        uint32_t streamed, frames;
        uint32_t done;
        uint32_t written; // frames rendered into the buffer
    };
    const Case cases[] = {
        {635040000 - 1000, 4096, 1000, 4096},
        {635040000 - 50000, 100000, 50000, 88200},
        {635040000 - 44100, 100000, 44100, 44100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamed << " streamed, " << c.frames << " asked");
        dbmtest::TempFile file(SimpleModuleBytes());
        StreamState *stream = Open(file.path());
        ASSERT_NE(stream, nullptr);
        stream->framesStreamed = c.streamed;
        Call call = Stream(plugin, stream, c.frames, c.frames + 16);
        EXPECT_EQ(call.framesDone, c.done);
        EXPECT_EQ(call.endOfStream, 1);
        EXPECT_EQ(stream->framesStreamed, 635040000u);
        EXPECT_TRUE(SameFrames(call.buffer, fresh, c.written));
        EXPECT_TRUE(Untouched(call.buffer, c.written));
        Close(stream);
    }
}

// Once ended, each call still renders one slice (of at most one second), counts none of it and
// reports the end.
TEST_F(ConformanceTest, AnEndedStreamRendersOneSliceACallAndDeliversNone) {
    Init();
    const std::vector<int16_t> fresh = FreshFrames(plugin, 44100 + 3000);
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *stream = Open(file.path());
    ASSERT_NE(stream, nullptr);
    stream->framesStreamed = 635040000;
    Call first = Stream(plugin, stream, 100000, 100000);
    EXPECT_EQ(first.framesDone, 0u);
    EXPECT_EQ(first.endOfStream, 1);
    EXPECT_TRUE(SameFrames(first.buffer, fresh, 44100));
    EXPECT_TRUE(Untouched(first.buffer, 44100));
    // The player went on: the next slice continues where that one ended.
    Call second = Stream(plugin, stream, 3000, 3000);
    EXPECT_EQ(second.framesDone, 0u);
    EXPECT_EQ(second.endOfStream, 1);
    EXPECT_TRUE(std::equal(second.buffer.begin(), second.buffer.end(), fresh.begin() + 44100 * 2));
    EXPECT_EQ(stream->framesStreamed, 635040000u);
}

// A request of 0 frames, one without a buffer and one without a stream render nothing: the
// player does not advance.
TEST_F(ConformanceTest, RefusedAndEmptyRequestsDoNotAdvanceThePlayer) {
    Init();
    const std::vector<int16_t> fresh = FreshFrames(plugin, 3000);
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *stream = Open(file.path());
    ASSERT_NE(stream, nullptr);
    Call empty = Stream(plugin, stream, 0, 8);
    EXPECT_EQ(empty.framesDone, 0u);
    EXPECT_EQ(empty.endOfStream, 0);
    EXPECT_TRUE(Untouched(empty.buffer, 0));
    SampleRequest noBuffer{nullptr, 5000, 0xDEAD, 0x77};
    plugin.StreamSamples(stream, &noBuffer);
    EXPECT_EQ(noBuffer.framesDone, 0u);
    EXPECT_EQ(noBuffer.endOfStream, 0);
    Call after = Stream(plugin, stream, 3000, 3000);
    EXPECT_EQ(after.framesDone, 3000u);
    EXPECT_EQ(after.buffer, fresh);
    EXPECT_EQ(stream->framesStreamed, 3000u);
}

TEST_F(ConformanceTest, ANullHostApiLeavesEveryHostByteOfTheRecord) {
    FillUntouched(info);
    info.hostVersion = 6;
    info.hostRevision = 1;
    EXPECT_EQ(plugin.InitPlugin(&info, nullptr), 1);
    EXPECT_EQ(info.capabilities, 0x10u);
    EXPECT_EQ(info.hostVersion, 5);
    EXPECT_EQ(info.hostRevision, 0);
    EXPECT_STREQ(info.date, "01.07.15");
    EXPECT_EQ(info.reservedA, 0u);
    EXPECT_EQ(info.reservedB, 0u);
    EXPECT_TRUE(BytesUntouched(&info, 20, 24));
    EXPECT_TRUE(BytesUntouched(&info, 56, 64));
    EXPECT_TRUE(host.registrations().empty());
}

// The probe passes the request's adapter to the open whenever the API is 6 or later, an empty
// one included; the load opens without one when the stored adapter is empty.
TEST_F(ConformanceTest, AnEmptyAdapterOnApi6TagsTheProbeOnly) {
    Init();
    dbmtest::TempFile file(SimpleModuleBytes());
    StreamState *stream = Open(file.path(), "");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(host.opens().size(), 2u);
    EXPECT_TRUE(host.opens()[0].withTags);
    EXPECT_EQ(host.opens()[0].adapterName, "");
    EXPECT_FALSE(host.opens()[1].withTags);
}

} // namespace
} // namespace plugintest
