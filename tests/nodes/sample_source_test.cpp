// SampleSource: play-through of every loop type in both directions, events, position limits.
#include "nodes/sample_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <vector>

namespace {

constexpr int Z = -1; // a zero written after the data ran out

// Sample frame i holds 100 + i, so the output names the frames it came from.
struct Sample {
    std::vector<int16_t> data;
    explicit Sample(int32_t frames) {
        for (int32_t i = 0; i < frames; i++)
            data.push_back(int16_t(100 + i));
    }
};

struct Source {
    AudioNode *node;
    explicit Source(AudioNode *n) : node(n) {}
    ~Source() {
        if (node) node->Dispose(node);
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    SampleSource *operator->() const { return reinterpret_cast<SampleSource *>(node); }
    void Set(std::initializer_list<TagItem> items) {
        std::vector<TagItem> tags(items);
        tags.push_back({TagEnd, 0});
        node->Set(node, tags.data());
    }
    // Reads frames and returns the frame index each output came from (Z for zeros).
    std::vector<int> Read(int32_t frames, int32_t *result = nullptr) {
        std::vector<int16_t> out(static_cast<size_t>(frames), int16_t{0x5555});
        int32_t r = node->Process(node, out.data(), frames);
        if (result) *result = r;
        std::vector<int> origins;
        origins.reserve(out.size());
        for (int16_t v : out)
            origins.push_back(v == 0 ? Z : v - 100);
        return origins;
    }
};

struct PlayCase {
    const char *name;
    int32_t loopType, loopStart, loopLength;
    int32_t backwards; // sent before the position, as at a note start
    int32_t position;
    std::vector<int> expected;
    int32_t result;
};

TEST(SampleSource, PlaysThroughEveryLoopTypeInBothDirections) {
    const PlayCase cases[] = {
        {"no loop", 0, 0, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, Z, Z, Z, Z, Z, Z}, 0},
        {"forward loop", 1, 4, 4, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7}, 1},
        {"ping-pong loop", 2, 4, 4, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 4, 5, 6, 7}, 1},
        {"ping-pong, any other type", -3, 4, 4, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4}, 1},
        {"backwards, no loop", 0, 0, 0, 1, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, Z, Z}, 0},
        {"backwards from offset 3", 0, 0, 0, 1, 3, {6, 5, 4, 3, 2, 1, 0, Z}, 0},
        {"backwards, forward loop", 1, 4, 4, 1, 0, {9, 8, 7, 6, 5, 4, 7, 6, 5, 4, 7, 6, 5, 4}, 1},
        {"backwards, ping-pong",
         2,
         4,
         4,
         1,
         0,
         {9, 8, 7, 6, 5, 4, 4, 5, 6, 7, 7, 6, 5, 4, 4, 5},
         1},
        {"forward loop entered past its end", 1, 4, 4, 0, 9, {9, Z, Z}, 0},
        {"loop at the end, started at the end", 1, 6, 4, 0, 10, {6, 7, 8, 9, 6, 7, 8, 9}, 1},
        {"one-frame ping-pong", 2, 9, 1, 0, 7, {7, 8, 9, 9, 9, 9}, 1},
        {"whole-sample forward loop", 1, 0, 10, 0, 8, {8, 9, 0, 1, 2}, 1},
        {"position above the sample", 0, 0, 0, 0, 20, {Z, Z}, 0},
        {"position below the sample", 0, 0, 0, 0, -5, {0, 1}, 1},
        {"backwards, offset beyond the sample", 0, 0, 0, 1, 20, {Z, Z}, 0},
    };
    for (const PlayCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sample sample(10);
        Source source(
            NewSampleSource(sample.data.data(), c.loopStart, c.loopLength, 10, c.loopType));
        ASSERT_NE(source.node, nullptr);
        source.Set({{Backwards, c.backwards}, {Position, c.position}});
        int32_t result = -1;
        EXPECT_EQ(source.Read(static_cast<int32_t>(c.expected.size()), &result), c.expected);
        EXPECT_EQ(result, c.result);

        // Read again from the same start in small pieces: the same frames, event for event.
        Source pieces(
            NewSampleSource(sample.data.data(), c.loopStart, c.loopLength, 10, c.loopType));
        pieces.Set({{Backwards, c.backwards}, {Position, c.position}});
        std::vector<int> joined;
        for (size_t k = 0; joined.size() < c.expected.size(); k++) {
            int32_t n =
                std::min<int32_t>(int32_t(k % 3) + 1, int32_t(c.expected.size() - joined.size()));
            std::vector<int> part = pieces.Read(n);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, c.expected);
    }
}

TEST(SampleSource, StaysFinishedOnceTheDataRanOut) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 0, 0, 10, 0));
    int32_t result = -1;
    EXPECT_EQ(source.Read(10, &result), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(result, 1); // the last frame was read, not run past
    EXPECT_EQ(source.Read(3, &result), (std::vector<int>{Z, Z, Z}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source->position, 10);
    EXPECT_EQ(source.Read(1, &result), (std::vector<int>{Z}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source.Read(0, &result), (std::vector<int>{}));
    EXPECT_EQ(result, 1);
    source.Set({{Position, 8}}); // a new note start revives it
    EXPECT_EQ(source.Read(2, &result), (std::vector<int>{8, 9}));
    EXPECT_EQ(result, 1);

    source.Set({{Backwards, 1}, {Position, 8}});
    EXPECT_EQ(source.Read(3, &result), (std::vector<int>{1, 0, Z}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source->position, 0);
}

TEST(SampleSource, CreationSetsTheLoopAndDefaults) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 4, 4, 10, 1));
    EXPECT_EQ(source->node.kind, NodeSampleSource);
    EXPECT_EQ(source->loopEnd, 7);
    EXPECT_EQ(source->direction, 1);
    EXPECT_EQ(source->position, 0);
    EXPECT_EQ(source->backwards, 0);
    ASSERT_EQ(source->firstEvent, &source->eventA);
    EXPECT_EQ(source->secondEvent, nullptr);
    EXPECT_EQ(source->eventA.frame, 8);
    EXPECT_EQ(source->eventA.jump, -4);
    EXPECT_EQ(source->eventA.repeats, 2147483647);
}

// A loop outside the sample or without frames would jump the read out of the data; it plays as
// no loop, whether given at creation or by tags.
TEST(SampleSource, PlaysALoopOutsideTheSampleAsNoLoop) {
    struct Case {
        int32_t loopStart, loopLength;
    };
    const Case cases[] = {{-1, 4},       {4, 0}, {5, -3}, {8, 3}, {10, 1}, {INT32_MAX, INT32_MAX},
                          {INT32_MIN, 2}};
    const std::vector<int> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, Z};
    for (int32_t loopType : {1, 2}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << loopType << ": " << c.loopStart << "+" << c.loopLength);
            Sample sample(10);
            Source created(
                NewSampleSource(sample.data.data(), c.loopStart, c.loopLength, 10, loopType));
            EXPECT_EQ(created->firstEvent, nullptr);
            int32_t result = -1;
            EXPECT_EQ(created.Read(11, &result), plain);
            EXPECT_EQ(result, 0);

            Source tagged(NewSampleSource(sample.data.data(), 2, 2, 10, loopType));
            int64_t end = int64_t{c.loopStart} + c.loopLength - 1;
            tagged.Set({{LoopStart, c.loopStart},
                        {LoopEnd, int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX))}});
            EXPECT_EQ(tagged.Read(11, &result), plain);
            EXPECT_EQ(result, 0);
        }
    }
}

// An event that has used up its repeats no longer stops the read.
TEST(SampleSource, AnEventWithoutRepeatsLeftNoLongerFires) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 5, 1, 10, 1));
    source->eventA.repeats = 2;
    int32_t result = -1;
    EXPECT_EQ(source.Read(14, &result),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9, Z, Z}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source->eventA.repeats, 0);

    // Backwards, a ping-pong event out of repeats lets the read run to the start.
    Source pingPong(NewSampleSource(sample.data.data(), 3, 4, 10, 2));
    pingPong.Set({{Backwards, 1}, {Position, 0}});
    pingPong->eventA.repeats = 0;
    EXPECT_EQ(pingPong.Read(11, &result), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, Z}));
    EXPECT_EQ(result, 0);
}

TEST(SampleSource, OnlyLoopAndDirectionTagsRebuildTheEvents) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 4, 4, 10, 1));
    source->eventA.repeats = 7;
    source.Set({{Position, 3}, {ClampToLoop, 0}, {PitchStep, 5}, {Panning, 9}});
    EXPECT_EQ(source->eventA.repeats, 7);
    EXPECT_EQ(source->position, 3);
    source.Set({{Backwards, 0}});
    EXPECT_EQ(source->eventA.repeats, 2147483647);

    // Loop tags apply in order and the events follow the final loop.
    source.Set({{LoopType, 2}, {LoopStart, 1}, {LoopEnd, 2}, {Position, 0}});
    EXPECT_EQ(source.Read(8), (std::vector<int>{0, 1, 2, 2, 1, 1, 2, 2}));
    // The ping-pong now reads backwards, but a position still counts from the start: only the
    // Backwards tag makes it count from the end.
    EXPECT_EQ(source->direction, 2);
    source.Set({{Position, 2}});
    EXPECT_EQ(source->position, 2);
    source.Set({{LoopType, 0}, {Position, 0}});
    EXPECT_EQ(source->firstEvent, nullptr);
    EXPECT_EQ(source->secondEvent, nullptr);
    // Backwards rebuilds without touching the position; it sets the direction.
    source.Set({{LoopType, 1}, {LoopStart, 6}, {LoopEnd, 7}, {Position, 5}, {Backwards, 1}});
    EXPECT_EQ(source->position, 5);
    EXPECT_EQ(source->direction, 2);
    EXPECT_EQ(source->eventA.frame, 6);
    EXPECT_EQ(source->eventA.jump, 2);
    EXPECT_EQ(source.Read(6), (std::vector<int>{4, 3, 2, 1, 0, Z}));
}

TEST(SampleSource, ClampToLoopMovesThePositionIntoTheLoop) {
    struct Case {
        int32_t loopStart, loopEnd, position, expected;
    };
    const Case cases[] = {
        {4, 7, 2, 4},      {4, 7, 9, 7}, {4, 7, 5, 5},
        {100, 120, 3, 10}, // a loop beyond the sample cannot carry the position out of it
        {-9, -5, 3, 0},
    };
    for (const Case &c : cases) {
        Sample sample(10);
        Source source(NewSampleSource(sample.data.data(), 0, 0, 10, 0));
        source.Set({{LoopStart, c.loopStart},
                    {LoopEnd, c.loopEnd},
                    {Position, c.position},
                    {ClampToLoop, 1}});
        EXPECT_EQ(source->position, c.expected) << c.position;
        source.Read(12); // must stay within the data
    }
}

TEST(SampleSource, GetYieldsTheStoredPosition) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 0, 0, 10, 0));
    source.Read(5);
    int32_t value = -1;
    EXPECT_EQ(source.node->Get(source.node, Position, &value), 1);
    EXPECT_EQ(value, 5);
    source.Set({{Backwards, 1}, {Position, 3}});
    EXPECT_EQ(source.node->Get(source.node, Position, &value), 1);
    EXPECT_EQ(value, 7);
    value = -1;
    for (uint32_t other : {0u, 1u, 3u, 10u, 15u}) {
        EXPECT_EQ(source.node->Get(source.node, other, &value), 0);
    }
    EXPECT_EQ(value, -1);
}

// Position sums reach beyond 32 bits near the largest sample; the data there is never read.
TEST(SampleSource, PositionSumsDoNotOverflowAtTheLargestSample) {
    int16_t frame = 1;
    for (int32_t loopType : {0, 2}) {
        Source source(NewSampleSource(&frame, 0, 1, INT32_MAX, loopType));
        source.Set({{Position, INT32_MAX}});
        int32_t result = -1;
        EXPECT_EQ(source.Read(16, &result), std::vector<int>(16, Z));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(source->position, INT32_MAX);
    }
    Source backwards(NewSampleSource(&frame, 0, 0, INT32_MAX, 0));
    backwards.Set({{Backwards, 1}, {Position, INT32_MIN}});
    EXPECT_EQ(backwards->position, INT32_MAX);
}

TEST(SampleSource, ResetKeepsThePosition) {
    Sample sample(10);
    Source source(NewSampleSource(sample.data.data(), 0, 0, 10, 0));
    source.Read(3);
    source.node->Reset(source.node);
    EXPECT_EQ(source.Read(2), (std::vector<int>{3, 4}));
}

} // namespace
