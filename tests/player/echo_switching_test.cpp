// Echo switching: shared and private echoes on the channels' effect chains.
#include "nodes/echo.h"
#include "player_fixture.h"

namespace playertest {
namespace {

class EchoSwitching : public ::testing::Test {
  protected:
    EchoSwitching() : h(BasicModule({Pattern(8)}, 4)) {}
    Player *p() { return h.player.get(); }
    Channel *c(int i) { return &h.channel(i); }
    const Echo *EchoOf(int i) {
        AudioNode *last = c(i)->effectChain.tailPred;
        return last->kind == NodeEcho ? reinterpret_cast<const Echo *>(last) : nullptr;
    }
    std::vector<int32_t> Kinds() {
        std::vector<int32_t> kinds;
        kinds.reserve(4);
        for (int i = 0; i < 4; ++i)
            kinds.push_back(EchoKindOf(*c(i)));
        return kinds;
    }
    Harness h;
};

TEST_F(EchoSwitching, CommandThirtyOneSwitchesByKind) {
    ASSERT_TRUE(h.ok());
    ApplyEffect(p(), c(0), 31, 0x00);
    ApplyEffect(p(), c(1), 31, 0x20);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 0, 0}));
    // A channel that has an echo of either kind gets no second one.
    ApplyEffect(p(), c(0), 31, 0x20);
    ApplyEffect(p(), c(1), 31, 0x00);
    EXPECT_EQ(NodeCount(c(0)->effectChain), 2);
    EXPECT_EQ(NodeCount(c(1)->effectChain), 2);
    // Switching off the other kind changes nothing.
    ApplyEffect(p(), c(0), 31, 0x21);
    ApplyEffect(p(), c(1), 31, 0x01);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 0, 0}));
    // Parameters that name no switch do nothing.
    for (uint8_t parameter : {0x02, 0x30, 0x12, 0xFF})
        ApplyEffect(p(), c(2), 31, parameter);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 0, 0}));
    // All on: every channel without echo gets a shared one.
    ApplyEffect(p(), c(3), 31, 0x10);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 1, 1}));
    // All off: the private echo stays.
    ApplyEffect(p(), c(1), 31, 0x11);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{0, 2, 0, 0}));
    ApplyEffect(p(), c(1), 31, 0x21);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{0, 0, 0, 0}));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(NodeCount(c(i)->effectChain), 1);
        EXPECT_EQ(c(i)->effectChain.head->kind, NodeVoiceTap);
    }
}

TEST_F(EchoSwitching, SharedParametersReachEverySharedEcho) {
    ASSERT_TRUE(h.ok());
    EnableEcho(p(), c(0), EchoShared);
    EnableEcho(p(), c(1), EchoPrivate);
    EnableEcho(p(), c(2), EchoShared);
    // Channel 3 has no echo and still changes every shared one.
    ApplyEffect(p(), c(3), 32, 100); // delay
    ApplyEffect(p(), c(3), 33, 0);   // feedback
    ApplyEffect(p(), c(3), 35, 0);   // cross
    ApplyEffect(p(), c(3), 34, 64);  // mix
    for (int i : {0, 2}) {
        EXPECT_EQ(c(i)->echoDelay, 100);
        EXPECT_EQ(c(i)->echoFeedback, 0);
        EXPECT_EQ(c(i)->echoMix, 64);
        EXPECT_EQ(c(i)->echoCross, 0);
        const Echo *echo = EchoOf(i);
        ASSERT_NE(echo, nullptr);
        EXPECT_EQ(echo->delayFrames, (100 * 44100 + 250) / 500);
        EXPECT_EQ(echo->wetGain, 64);
        EXPECT_EQ(echo->dryGain, 192);
        EXPECT_EQ(echo->inputSame, 65536);
        EXPECT_EQ(echo->feedbackCross, 0);
    }
    // The private echo and its channel's values are untouched.
    EXPECT_EQ(c(1)->echoDelay, 64);
    EXPECT_EQ(c(1)->echoMix, 128);
    EXPECT_EQ(EchoOf(1)->delayFrames, 5645);
    EXPECT_EQ(EchoOf(1)->wetGain, 128);
}

TEST_F(EchoSwitching, PrivateParametersReachOnlyTheirOwnEcho) {
    ASSERT_TRUE(h.ok());
    EnableEcho(p(), c(0), EchoShared);
    EnableEcho(p(), c(1), EchoPrivate);
    ApplyEffect(p(), c(1), 34, 0);
    EXPECT_EQ(EchoOf(1)->wetGain, 0);
    EXPECT_EQ(EchoOf(1)->dryGain, 256);
    EXPECT_EQ(EchoOf(0)->wetGain, 128);
    EXPECT_EQ(c(0)->echoMix, 128);
    // Every value the channel holds goes to the echo with each command.
    EXPECT_EQ(EchoOf(1)->feedbackSame, 128 * (256 - 255));
    EXPECT_EQ(EchoOf(1)->delayFrames, 5645);
}

TEST_F(EchoSwitching, EnableEchoNeedsTheTap) {
    ASSERT_TRUE(h.ok());
    // A chain without its VoiceTap would let the echo pull from the list header.
    AudioNode *tap = c(0)->effectChain.head;
    NodeListRemove(tap);
    EnableEcho(p(), c(0), EchoShared);
    EXPECT_TRUE(NodeListIsEmpty(&c(0)->effectChain));
    NodeListAddTail(&c(0)->effectChain, tap);
}

TEST_F(EchoSwitching, AnEchoingChannelStaysActiveAndRingsOn) {
    ModuleSpec desc = BasicModule({Pattern(64)}, 2);
    desc.samples = {DcSample(DcLevel, 300)};
    desc.instruments = {LoopedInstrument(1, 0)};
    desc.patterns[0].cells = {
        NoteAt(0, 0, 4, 0, 1, 31, 0x00),
    };
    Harness e(desc);
    ASSERT_TRUE(e.ok());
    e.Render(882);
    // The sample ended within the first pull, but the echo keeps the channel alive.
    EXPECT_EQ(e.channel(0).active, 1);
    const std::vector<int16_t> later = e.Render(22000);
    EXPECT_EQ(e.channel(0).active, 1);
    bool heard = false;
    for (size_t i = 2 * 5000; i < later.size(); ++i)
        heard = heard || later[i] != 0;
    EXPECT_TRUE(heard);
    // Switching the echo off cuts the tail: the channel falls silent and inactive.
    DisableEcho(&e.channel(0), EchoShared);
    const std::vector<int16_t> cut = e.Render(2000);
    for (int16_t sample : cut)
        ASSERT_EQ(sample, 0);
    EXPECT_EQ(e.channel(0).active, 0);
}

} // namespace
} // namespace playertest
