// SampleSource: short loops read in one call give exactly what reading pass by pass gives,
// and their events count down every pass, up to the last repeat.
#include "nodes/sample_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    const char *name;
    int32_t loopStart;
    int32_t loopLength;
    int32_t loopType;
    int32_t backwards;
};

class LoopPasses : public ::testing::TestWithParam<Case> {};

AudioNode *MakeSource(const std::vector<int16_t> &data, const Case &c) {
    AudioNode *node =
        NewSampleSource(data.data(), c.loopStart, c.loopLength, int32_t(data.size()), c.loopType);
    const TagItem tags[] = {{Backwards, c.backwards}, {Position, 0}, {TagEnd, 0}};
    node->Set(node, tags);
    return node;
}

SampleSource *AsSource(AudioNode *node) {
    return reinterpret_cast<SampleSource *>(node);
}

// One call of many frames against single-frame calls, which never see a whole period.
TEST_P(LoopPasses, OneLongReadEqualsFrameByFrameReads) {
    std::vector<int16_t> data(10);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = int16_t(100 + i);
    for (int32_t frames : {1, 2, 3, 7, 8, 9, 1000, 1008, 4097}) {
        AudioNode *bulk = MakeSource(data, GetParam());
        AudioNode *single = MakeSource(data, GetParam());
        std::vector<int16_t> got(static_cast<size_t>(frames)), want(static_cast<size_t>(frames));
        for (int call = 0; call < 3; call++) {
            EXPECT_EQ(bulk->Process(bulk, got.data(), frames), 1);
            for (int32_t k = 0; k < frames; k++)
                single->Process(single, &want[size_t(k)], 1);
            ASSERT_EQ(got, want) << frames << " frames, call " << call;
            EXPECT_EQ(AsSource(bulk)->position, AsSource(single)->position);
            EXPECT_EQ(AsSource(bulk)->direction, AsSource(single)->direction);
            EXPECT_EQ(AsSource(bulk)->eventA.repeats, AsSource(single)->eventA.repeats);
            EXPECT_EQ(AsSource(bulk)->eventB.repeats, AsSource(single)->eventB.repeats);
        }
        bulk->Dispose(bulk);
        single->Dispose(single);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopPasses,
    ::testing::Values(Case{"ForwardOneFrame", 9, 1, 1, 0}, Case{"ForwardThreeFrames", 4, 3, 1, 0},
                      Case{"ForwardBackwards", 2, 3, 1, 1}, Case{"PingPongOneFrame", 5, 1, 2, 0},
                      Case{"PingPongFourFrames", 3, 4, 2, 0},
                      Case{"PingPongBackwards", 3, 4, 2, 1}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// When the loop's repeats run out inside a long read, the read goes on past the loop exactly
// where the last pass ends.
TEST(LoopPasses, TheLastRepeatEndsTheLoopWithinOneRead) {
    std::vector<int16_t> data(10);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = int16_t(100 + i);
    AudioNode *node = NewSampleSource(data.data(), 4, 4, 10, 1);
    AsSource(node)->eventA.repeats = 3;
    std::vector<int16_t> out(40);
    EXPECT_EQ(node->Process(node, out.data(), 40), 0);
    std::vector<int16_t> want;
    for (int i = 0; i <= 7; i++)
        want.push_back(int16_t(100 + i));
    for (int pass = 0; pass < 3; pass++)
        for (int i = 4; i <= 7; i++)
            want.push_back(int16_t(100 + i));
    want.push_back(108);
    want.push_back(109);
    want.resize(40, 0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(AsSource(node)->eventA.repeats, 0);
    node->Dispose(node);
}

} // namespace
