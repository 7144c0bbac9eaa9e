// StreamSamples: slices of one second, the four-hour limit with its overshoot rule, and the
// calls it refuses.
#include "tests/plugin/plugin_fixture.h"

namespace plugintest {
namespace {

class StreamSamplesTest : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        Init();
        stream = Open(file.path());
        ASSERT_NE(stream, nullptr);
    }

    dbmtest::TempFile file{SimpleModuleBytes()};
    StreamState *stream = nullptr;
};

TEST_F(StreamSamplesTest, ZeroFramesDeliverNothing) {
    Pulled pulled = Pull(stream, 0);
    EXPECT_EQ(pulled.framesDone, 0u);
    EXPECT_EQ(pulled.endOfStream, 0);
    EXPECT_EQ(stream->framesStreamed, 0u);
}

void RecordRowStart(uintptr_t userData, const PositionReport *report) {
    // The callback's user data is a pointer-sized value by the player's design.
    auto *offsets = reinterpret_cast<std::vector<int32_t> *>(userData); // NOLINT
    offsets->push_back(report->frameOffset);
}

// The player reports every row start with its offset into the current render call, so the
// offsets show where the stream cut a large request.
TEST_F(StreamSamplesTest, LargeRequestIsRenderedInSlicesOfOneSecond) {
    std::vector<int32_t> offsets;
    stream->player->positionCallback = &RecordRowStart;
    stream->player->callbackUserData = reinterpret_cast<uintptr_t>(&offsets);

    std::vector<int16_t> buffer(100000 * 2 + 64, 0x5A5A);
    SampleRequest request{buffer.data(), 100000, 0, 0};
    EXPECT_EQ(plugin.StreamSamples(stream, &request), 0);
    EXPECT_EQ(request.framesDone, 100000u);
    EXPECT_EQ(request.endOfStream, 0);
    EXPECT_EQ(stream->framesStreamed, 100000u);
    for (size_t i = 100000 * 2; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0x5A5A) << i;

    // Rows of the simple module start every rowFrames frames; a slice starts at frames 0,
    // 44100 and 88200.
    ASSERT_GE(offsets.size(), 2u);
    const int32_t rowFrames = offsets[1] - offsets[0];
    ASSERT_GT(rowFrames, 0);
    std::vector<int32_t> expected;
    for (int32_t start = 0; start < 100000; start += rowFrames) {
        expected.push_back(start - (start >= 88200 ? 88200 : start >= 44100 ? 44100 : 0));
    }
    EXPECT_EQ(offsets, expected);
    stream->player->positionCallback = nullptr;
}

TEST_F(StreamSamplesTest, OutputDoesNotDependOnHowTheHostCutsItsRequests) {
    std::vector<int16_t> whole = PullAll(stream, 100000, 100000);
    dbmtest::TempFile again(SimpleModuleBytes());
    StreamState *other = Open(again.path());
    ASSERT_NE(other, nullptr);
    std::vector<int16_t> pieces = PullAll(other, 100000, 777);
    EXPECT_EQ(whole, pieces);
    EXPECT_NE(std::count(whole.begin(), whole.end(), 0), static_cast<long>(whole.size()));
}

struct LimitCase {
    uint32_t streamed; // framesStreamed before the call
    uint32_t frames;   // frames asked
    uint32_t done;     // frames delivered
    int32_t end;
};

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.streamed << " streamed, " << c.frames << " asked";
}

class FrameLimit : public StreamSamplesTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FrameLimit, StreamEndsAtExactlyFourHours) {
    const LimitCase c = GetParam();
    stream->framesStreamed = c.streamed;
    Pulled pulled = Pull(stream, c.frames);
    EXPECT_EQ(pulled.framesDone, c.done);
    EXPECT_EQ(pulled.endOfStream, c.end);
    const uint32_t after = c.streamed + c.done;
    EXPECT_EQ(stream->framesStreamed, after);
    if (c.end != 0) {
        // Once ended, every later call reports the end and delivers nothing.
        for (uint32_t frames : {4096u, 1u, 100000u}) {
            Pulled later = Pull(stream, frames);
            EXPECT_EQ(later.framesDone, 0u);
            EXPECT_EQ(later.endOfStream, 1);
            EXPECT_EQ(stream->framesStreamed, 635040000u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FrameLimit,
    ::testing::Values(LimitCase{635039000, 4096, 1000, 1}, LimitCase{635039000, 1000, 1000, 1},
                      LimitCase{635039000, 999, 999, 0}, LimitCase{634990000, 100000, 50000, 1},
                      LimitCase{634940000, 100000, 100000, 1}, LimitCase{635040000, 4096, 0, 1},
                      LimitCase{635040000, 0, 0, 0}),
    [](const ::testing::TestParamInfo<LimitCase> &info) {
        return "Streamed" + std::to_string(info.param.streamed) + "Ask" +
               std::to_string(info.param.frames);
    });

TEST_F(StreamSamplesTest, RefusedCallsDeliverNothing) {
    int16_t buffer[8] = {};
    SampleRequest request{buffer, 2, 0xDEAD, 0x77};
    EXPECT_EQ(plugin.StreamSamples(nullptr, &request), 0);
    EXPECT_EQ(request.framesDone, 0u);
    EXPECT_EQ(request.endOfStream, 0);

    SampleRequest noBuffer{nullptr, 100, 0xDEAD, 0x77};
    EXPECT_EQ(plugin.StreamSamples(stream, &noBuffer), 0);
    EXPECT_EQ(noBuffer.framesDone, 0u);
    EXPECT_EQ(noBuffer.endOfStream, 0);

    EXPECT_EQ(plugin.StreamSamples(stream, nullptr), 0);
    EXPECT_EQ(stream->framesStreamed, 0u);
    plugin.SeekStream(nullptr, 0);
    plugin.CloseStream(nullptr);
}

} // namespace
} // namespace plugintest
