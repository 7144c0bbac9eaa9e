// A channel's two chains working together: SampleSource -> Resampler -> StereoDelay pulled
// through a VoiceTap and an Echo, note starts, tag broadcasts, rebuilds.
#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

constexpr int32_t SampleFrames = 40;

struct Channel {
    std::vector<int16_t> table = std::vector<int16_t>(DelayTableEntries);
    std::vector<int16_t> data;
    OwnedList voice; // declared before effect: the tap is disposed of first
    OwnedList effect;
    Channel() {
        BuildDelayTable(table.data(), 44100);
        for (int32_t i = 0; i < SampleFrames; i++)
            data.push_back(int16_t(100 * (i + 1)));
        effect.Add(NewVoiceTap(&voice.list));
        effect.Add(NewEcho(44100, EchoShared));
        Build();
    }
    // The instrument change: the chain is disposed of and built anew.
    void Build() {
        NodeListDisposeAll(&voice.list);
        voice.Add(NewSampleSource(data.data(), 0, 0, SampleFrames, 0));
        voice.Add(NewResampler());
        voice.Add(NewStereoDelay(table.data()));
    }
    static void Send(NodeList *list, std::initializer_list<TagItem> items) {
        std::vector<TagItem> tags(items);
        tags.push_back({TagEnd, 0});
        NodeListSet(list, tags.data());
    }
    // The note start: a reset of the chain's last node, then direction and start position.
    void StartNote(int32_t backwards, int32_t position) {
        AudioNode *last = voice.list.tailPred;
        last->Reset(last);
        Send(&voice.list, {{Backwards, backwards}, {Position, position}});
    }
    void Tick(int32_t step, int32_t panning) {
        Send(&voice.list, {{PitchStep, step}});
        Send(&voice.list, {{Panning, panning}});
    }
    std::vector<int16_t> Render(int32_t frames, int32_t *result) {
        return Pull(effect.list.tailPred, frames, 2, result);
    }
    SampleSource *source() { return reinterpret_cast<SampleSource *>(voice.list.head); }
    Resampler *resampler() { return reinterpret_cast<Resampler *>(voice.list.head->succ); }
    StereoDelay *delay() { return reinterpret_cast<StereoDelay *>(voice.list.tailPred); }
    AudioNode *tap() { return effect.list.head; }
};

// The sample at half speed: even frames are sample frames, odd ones the floor average of two
// neighbours; the frames after the sample are zeros.
std::vector<int16_t> HalfSpeed(const std::vector<int16_t> &frames, size_t count) {
    auto at = [&frames](size_t i) { return i < frames.size() ? int32_t{frames[i]} : 0; };
    std::vector<int16_t> out;
    for (size_t k = 0; k < count; k++) {
        int32_t s0 = at(k / 2), s1 = at(k / 2 + 1);
        out.push_back(int16_t(k % 2 == 0 ? s0 : s0 + ((s1 - s0) >> 1)));
    }
    return out;
}

// Stereo frames with the left side delayed by delayLeft frames after a reset, halved by the
// echo's dry weight before its delayed signal arrives.
std::vector<int16_t> PlacedAndHalved(const std::vector<int16_t> &mono, size_t delayLeft) {
    std::vector<int16_t> out;
    for (size_t k = 0; k < mono.size(); k++) {
        out.push_back(int16_t((k >= delayLeft ? mono[k - delayLeft] : 0) >> 1));
        out.push_back(int16_t(mono[k] >> 1));
    }
    return out;
}

TEST(Chain, PlaysASampleThroughEveryNode) {
    Channel channel;
    channel.StartNote(0, 0);
    channel.Tick(32768, 128);
    int32_t result = -1;
    std::vector<int16_t> out = channel.Render(120, &result);
    EXPECT_EQ(out, PlacedAndHalved(HalfSpeed(channel.data, 120), 14));
    EXPECT_EQ(result, 1); // the echo keeps the channel alive
    // Past the sample the voice is silent; a pull that needs no refill reports alive again.
    std::vector<int16_t> voice = Pull(channel.tap(), 10, 2, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(voice, std::vector<int16_t>(20, 0));
}

TEST(Chain, WithoutEchoTheVoiceReportsFinishedAtTheFirstRender) {
    Channel channel;
    AudioNode *echo = channel.effect.list.tailPred;
    NodeListRemove(echo);
    echo->Dispose(echo);
    channel.StartNote(0, 0);
    channel.Tick(65536, 0);
    int32_t result = -1;
    std::vector<int16_t> out = channel.Render(1024, &result);
    EXPECT_EQ(result, 0);
    for (int32_t k = 0; k < SampleFrames; k++) {
        EXPECT_EQ(out[2 * k], channel.data[k]);
        EXPECT_EQ(out[2 * k + 1], channel.data[k]);
    }
}

TEST(Chain, ANoteStartResetsTheWholeChainFromItsEnd) {
    Channel channel;
    channel.StartNote(0, 0);
    channel.Tick(32768, 128);
    int32_t result = -1;
    channel.Render(30, &result);
    EXPECT_EQ(channel.resampler()->restart, 0);
    channel.StartNote(0, 5);
    EXPECT_EQ(channel.resampler()->restart, 1);
    for (int i = 0; i < StereoDelayHistory; i++)
        ASSERT_EQ(channel.delay()->monoBuffer[i], 0);
    EXPECT_EQ(channel.source()->position, 5);
    channel.Tick(32768, 128);
    std::vector<int16_t> out = channel.Render(100, &result);
    std::vector<int16_t> rest(channel.data.begin() + 5, channel.data.end());
    // The echo line still holds nothing audible yet: the output is the new note, halved.
    EXPECT_EQ(out, PlacedAndHalved(HalfSpeed(rest, 100), 14));

    // The tap passes a reset on as well; a backwards start reads from the sample's end.
    channel.tap()->Reset(channel.tap());
    EXPECT_EQ(channel.resampler()->restart, 1);
    channel.Send(&channel.voice.list, {{Backwards, 1}, {Position, 0}});
    channel.Tick(65536, -128);
    out = channel.Render(2, &result);
    // Placed left: the right side is the delayed one and starts with zeros after the reset.
    EXPECT_EQ(out, (std::vector<int16_t>{int16_t(channel.data[39] >> 1), 0,
                                         int16_t(channel.data[38] >> 1), 0}));
}

TEST(Chain, ABroadcastReachesOnlyTheNodeThatAcceptsTheTag) {
    struct Case {
        const char *name;
        TagItem tag;
        bool source, resampler, delay;
    };
    const Case cases[] = {
        {"nothing", {TagEnd, 0}, false, false, false},
        {"position", {Position, 5}, true, false, false},
        {"pitch step", {PitchStep, 1000}, false, true, false},
        {"panning", {Panning, 128}, false, false, true},
        {"echo amounts", {EchoMix, 3}, false, false, false},
        {"unknown tag 8", {8, 1}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Channel channel;
        auto snapshot = [](const void *record, size_t size) {
            const auto *bytes = static_cast<const unsigned char *>(record);
            return std::vector<unsigned char>(bytes, bytes + size);
        };
        auto source = snapshot(channel.source(), sizeof(SampleSource));
        auto resampler = snapshot(channel.resampler(), sizeof(Resampler));
        auto delay = snapshot(channel.delay(), sizeof(StereoDelay));
        TagItem tags[] = {c.tag, {TagEnd, 0}};
        NodeListSet(&channel.voice.list, tags);
        NodeListSet(&channel.effect.list, tags);
        EXPECT_EQ(snapshot(channel.source(), sizeof(SampleSource)) != source, c.source);
        EXPECT_EQ(snapshot(channel.resampler(), sizeof(Resampler)) != resampler, c.resampler);
        EXPECT_EQ(snapshot(channel.delay(), sizeof(StereoDelay)) != delay, c.delay);
    }
}

TEST(Chain, TheTapFollowsRebuildsAndAFailedBuildLeavesTheEchoTail) {
    Channel channel;
    channel.StartNote(0, 0);
    channel.Tick(65536, 0);
    int32_t result = -1;
    channel.Render(50, &result);

    channel.Build();
    channel.StartNote(0, 10);
    channel.Tick(65536, 0);
    std::vector<int16_t> out = channel.Render(2, &result);
    EXPECT_EQ(out, (std::vector<int16_t>{
                       int16_t(channel.data[10] >> 1), int16_t(channel.data[10] >> 1),
                       int16_t(channel.data[11] >> 1), int16_t(channel.data[11] >> 1)}));

    // An instrument change whose build failed: the voice is silent, the echo rings on. Its
    // delayed signal, the first note, arrives 5645 frames after that note began.
    NodeListDisposeAll(&channel.voice.list);
    EXPECT_EQ(Pull(channel.tap(), 4, 2, &result), std::vector<int16_t>(8, 0));
    EXPECT_EQ(result, 0);
    out = channel.Render(5645 - 52, &result);
    EXPECT_EQ(result, 1);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);
    out = channel.Render(50, &result);
    EXPECT_EQ(result, 1);
    int nonzero = 0;
    for (int16_t v : out)
        nonzero += v != 0;
    EXPECT_EQ(nonzero, 80); // 40 sample frames on both sides
    EXPECT_EQ(NodeListGet(&channel.effect.list, EchoKind), EchoShared);
    EXPECT_EQ(NodeListGet(&channel.voice.list, EchoKind), 0);
}

} // namespace
