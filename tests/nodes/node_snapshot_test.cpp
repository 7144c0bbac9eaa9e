// Node snapshots: seeded random voices are driven a while, every node of both chains is saved
// and given back to new nodes, and then the original and the restored chains, driven the same
// way, must give the same frames and reach the same states.
#include "nodes/node_snapshot.h"
#include "tests/nodes/random_voice.h"
#include "tests/support/node_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nodetest::Random;

// A channel's two chains, owning their nodes.
struct Chains {
    NodeList voiceChain;
    NodeList effectChain;
    Chains() {
        NodeListInit(&voiceChain);
        NodeListInit(&effectChain);
    }
    // The effect chain goes first because its tap refers to the voice chain.
    ~Chains() {
        NodeListDisposeAll(&effectChain);
        NodeListDisposeAll(&voiceChain);
    }
    // An initialised list header points into itself, so a copy would still lead to the sentinels
    // of the old one, and both would dispose of the same nodes.
    Chains(const Chains &) = delete;
    Chains &operator=(const Chains &) = delete;
};

// One thing the engine does to a voice: a pull, a note start, a pitch step, a panning or new
// echo values. The same seed does the same things to any chains.
std::vector<int16_t> Drive(Random &random, NodeList *voiceChain, NodeList *effectChain,
                           int32_t sampleFrames) {
    std::vector<int16_t> out;
    // Values 0 to 3 each pick one change, and the remaining half of the draws pull frames. What is
    // drawn must never depend on the chains, or two runs from the same seed would drift apart.
    switch (random.Below(8)) {
    case 0: {
        AudioNode *end = voiceChain->tailPred;
        // On an empty chain tailPred is the head sentinel, whose pred is null; it has no Reset to
        // call.
        if (end->pred != nullptr) end->Reset(end);
        const int32_t position = random.OneIn(3) ? 0 : random.Between(0, sampleFrames);
        nodetest::SendList(voiceChain, {{Backwards, random.Below(2)}, {Position, position}});
        break;
    }
    case 1:
        nodetest::SendList(voiceChain, {{PitchStep, nodetest::PitchStepValue(random)}});
        break;
    case 2:
        nodetest::SendList(voiceChain, {{Panning, random.Between(-128, 128)}});
        break;
    case 3:
        // Values in braces are evaluated from left to right, so each draw goes to the same tag in
        // every run. As plain function arguments their order would be open.
        nodetest::SendList(effectChain, {{EchoDelay, random.Below(256)},
                                         {EchoFeedback, random.Below(256)},
                                         {EchoMix, random.Below(256)},
                                         {EchoCross, random.Below(256)}});
        break;
    default: {
        const int32_t frames = nodetest::PullFrames(random);
        // Two values more than the frames need: for 100 frames, 0 to 199 are samples, 200 stays 0
        // unless the node writes too far, and 201 takes the result of Process. Comparing two
        // outputs thus compares the results as well.
        out.assign(size_t(frames) * 2 + 2, 0);
        AudioNode *last = effectChain->tailPred;
        out.back() = int16_t(last->Process(last, out.data(), frames));
        break;
    }
    }
    return out;
}

// Saves every node of list and appends the saved blocks to saved.
void SaveList(const NodeList *list, std::vector<uint8_t> &saved, std::vector<size_t> &starts) {
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        const size_t bytes = SavedNodeBytes(node);
        ASSERT_GT(bytes, 0u);
        // Offsets are kept instead of pointers because a later resize may move the whole buffer.
        starts.push_back(saved.size());
        saved.resize(saved.size() + bytes);
        EXPECT_EQ(SaveNode(node, saved.data() + starts.back()), bytes);
        // A block must tell its own size and kind, since a restore has no node to ask and picks
        // the type to create from the block.
        EXPECT_EQ(SavedNodeSize(saved.data() + starts.back()), bytes);
        EXPECT_EQ(SavedNodeKind(saved.data() + starts.back()), node->kind);
    }
}

// The states of the list's nodes but the resampler windows, whose frames before the read
// position are not kept.
std::vector<int64_t> KeptState(const NodeList *list) {
    std::vector<int64_t> state;
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        if (node->kind == NodeResampler) {
            const auto *resampler = reinterpret_cast<const Resampler *>(node);
            state.insert(state.end(), {resampler->position, resampler->step, resampler->restart});
            continue;
        }
        const std::vector<int64_t> one = dbmtest::NodeState(node);
        state.insert(state.end(), one.begin(), one.end());
    }
    return state;
}

TEST(NodeSnapshot, RestoredChainsGoOnAsTheSavedOnes) {
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        Random random(seed);
        const uint32_t frequency = random.OneIn(4) ? 8000 : 44100;
        const int depth = random.Between(1, 3);
        nodetest::Voice voice(random, frequency, depth, random.OneIn(2));
        // The count may be 0, so some voices are saved before anything was done to them.
        for (int step = random.Below(40); step > 0; --step)
            Drive(random, &voice.voiceChain, &voice.effectChain, voice.frames);

        std::vector<uint8_t> saved;
        std::vector<size_t> starts;
        SaveList(&voice.voiceChain, saved, starts);
        // Both chains go into one buffer, and this count marks the border: with four voice nodes,
        // blocks 0 to 3 belong to the voice chain and the rest to the effect chain.
        const size_t voiceNodes = starts.size();
        SaveList(&voice.effectChain, saved, starts);
        Chains restored;
        // What belongs to the surroundings is handed in here: the rate, the sample table and the
        // chain a tap reads from. The chain given is the restored one, still empty but already
        // initialised.
        const NodeHome home = {frequency, voice.table.data(), &restored.voiceChain};
        for (size_t i = 0; i < starts.size(); ++i) {
            const uint8_t *block = saved.data() + starts[i];
            AudioNode *node = NewNodeOfKind(SavedNodeKind(block), &home);
            ASSERT_NE(node, nullptr);
            RestoreNode(node, block, &home);
            NodeListAddTail(i < voiceNodes ? &restored.voiceChain : &restored.effectChain, node);
        }
        ASSERT_EQ(KeptState(&restored.voiceChain), KeptState(&voice.voiceChain)) << seed;
        ASSERT_EQ(KeptState(&restored.effectChain), KeptState(&voice.effectChain)) << seed;
        // A tap that still pointed to the original chain would pull frames from the wrong voice
        // and move it on, so the pointer is checked before anything is driven.
        ASSERT_EQ(reinterpret_cast<VoiceTap *>(restored.effectChain.head)->source,
                  &restored.voiceChain);

        // Copying the generator in its present state makes both runs draw the same steps from here
        // on.
        Random again = random;
        for (int step = 0; step < 60; ++step) {
            const std::vector<int16_t> expected =
                Drive(random, &voice.voiceChain, &voice.effectChain, voice.frames);
            ASSERT_EQ(Drive(again, &restored.voiceChain, &restored.effectChain, voice.frames),
                      expected)
                << "seed " << seed << " step " << step;
        }
        // Equal frames do not prove equal states, as a change made after the last pull has not
        // been heard yet.
        EXPECT_EQ(KeptState(&restored.voiceChain), KeptState(&voice.voiceChain)) << seed;
        EXPECT_EQ(KeptState(&restored.effectChain), KeptState(&voice.effectChain)) << seed;
    }
}

TEST(NodeSnapshot, ARestoreIntoAUsedNodeKeepsItsOwnBuffers) {
    Random random(5);
    nodetest::Voice first(random, 44100, 3, true);
    nodetest::Voice second(random, 44100, 3, true);
    // Both voices draw from one generator in turn, so they get different steps and the two echoes
    // should hold different contents.
    for (int step = 0; step < 30; ++step) {
        Drive(random, &first.voiceChain, &first.effectChain, first.frames);
        Drive(random, &second.voiceChain, &second.effectChain, second.frames);
    }
    std::vector<uint8_t> saved;
    std::vector<size_t> starts;
    SaveList(&first.effectChain, saved, starts);
    // The effect chain holds the tap and then the echo, so the echo is the tail and its block is
    // the second one saved, at starts[1].
    auto *echo = reinterpret_cast<Echo *>(second.effectChain.tailPred);
    int16_t *line = echo->line;
    const NodeHome home = {44100, second.table.data(), &second.voiceChain};
    RestoreNode(&echo->node, saved.data() + starts[1], &home);
    // The address must be the same as before: the restore fills the buffer the node already has
    // instead of replacing it.
    EXPECT_EQ(echo->line, line);
    EXPECT_EQ(dbmtest::NodeState(&echo->node), dbmtest::NodeState(first.effectChain.tailPred));
}

TEST(NodeSnapshot, AQuietEchoLineIsSavedSmall) {
    Random random(9);
    nodetest::Voice voice(random, 44100, 3, true);
    const AudioNode *echo = voice.effectChain.tailPred;
    // A frame of the line is two samples of two bytes, hence the 4: 22738 frames would take 90952
    // bytes.
    const size_t line = size_t(reinterpret_cast<const Echo *>(echo)->lineLength) * 4;
    // The voice is never driven here, and the bound covers the whole saved node, not just its
    // line.
    EXPECT_LT(SavedNodeBytes(echo), 200u);
    EXPECT_GT(line, 90000u);
}

} // namespace
