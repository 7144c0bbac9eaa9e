// Node lists: the sentinel layout, linking, broadcasting, queries, disposal and the VoiceTap.
#include "nodes/audio_node.h"
#include "tests/nodes/fake_node.h"

#include <gtest/gtest.h>

namespace {

// Views a pointer field of the list header as a node. A node starting at head reads head as its
// succ and tail as its pred; one starting at tail reads tail as its succ and tailPred as its pred.
// The two share the tail field, which stays null and so ends walks in both directions.
AudioNode *Sentinel(AudioNode **field) {
    return reinterpret_cast<AudioNode *>(field);
}

// An empty list is not made of null pointers: head and tailPred point back into the header itself.
// A walk ends at once because the node that head leads to has a null succ.
void ExpectEmpty(NodeList *list) {
    EXPECT_EQ(list->head, Sentinel(&list->tail));
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->tailPred, Sentinel(&list->head));
    EXPECT_TRUE(NodeListIsEmpty(list));
}

TEST(NodeList, InitMakesEmptyListThatWalksNoNode) {
    NodeList list{};
    list.tail = Sentinel(&list.head); // garbage to be overwritten
    NodeListInit(&list);
    ExpectEmpty(&list);
    // With no node linked, the broadcast, the query and the disposal must all stop at the sentinel
    // and not call through the header as if it were a node.
    TagItem tags[] = {{Panning, 5}, {TagEnd, 0}};
    NodeListSet(&list, tags);
    EXPECT_EQ(NodeListGet(&list, EchoKind), 0);
    NodeListDisposeAll(&list);
    ExpectEmpty(&list);
}

TEST(NodeList, AddTailLinksThroughTheSentinels) {
    // The states are declared before the list because locals are destroyed in reverse order: the
    // list disposes of its nodes on the way out, and each fake node then writes to its state.
    FakeState a, b, c;
    OwnedList owned;
    AudioNode *na = owned.Add(NewFakeNode(&a));
    AudioNode *nb = owned.Add(NewFakeNode(&b));
    AudioNode *nc = owned.Add(NewFakeNode(&c));
    NodeList &list = owned.list;
    EXPECT_FALSE(NodeListIsEmpty(&list));
    EXPECT_EQ(owned.Nodes(), (std::vector<AudioNode *>{na, nb, nc}));
    EXPECT_EQ(list.head, na);
    EXPECT_EQ(list.tailPred, nc);
    // The first node's predecessor is the head sentinel, whose own pred is null.
    EXPECT_EQ(na->pred, Sentinel(&list.head));
    EXPECT_EQ(na->pred->pred, nullptr);
    // The contrast to the line above: only the first node has a predecessor whose own pred is
    // null, while the second one's predecessor is a real node.
    EXPECT_NE(nb->pred->pred, nullptr);
    EXPECT_EQ(nc->succ, Sentinel(&list.tail));
    EXPECT_EQ(nc->succ->succ, nullptr);
    EXPECT_EQ(nc->succ->pred, nc);
    EXPECT_EQ(nb->succ, nc);
    EXPECT_EQ(nc->pred, nb);
}

TEST(NodeList, RemoveUnlinksAnyNodeWithoutReleasingIt) {
    // Taking out the first, the middle and the last node in turn covers both ends, where a
    // neighbour is a sentinel.
    for (int removed = 0; removed < 3; removed++) {
        SCOPED_TRACE(removed);
        FakeState states[3];
        OwnedList owned;
        std::vector<AudioNode *> nodes;
        for (FakeState &s : states)
            nodes.push_back(owned.Add(NewFakeNode(&s)));
        // No list is passed: relinking the two neighbours is enough, since writing to a sentinel's
        // succ or pred updates head or tailPred. Removing the last of three thus leaves tailPred
        // at the second.
        NodeListRemove(nodes[removed]);
        std::vector<AudioNode *> expected = nodes;
        expected.erase(expected.begin() + removed);
        EXPECT_EQ(owned.Nodes(), expected);
        EXPECT_EQ(owned.list.tailPred, expected.back());
        EXPECT_EQ(owned.list.head, expected.front());
        EXPECT_EQ(states[removed].disposed, 0);
        // The rest is unlinked before the disposal by hand below, or the destructor of the owning
        // list would dispose of the same nodes a second time.
        for (AudioNode *n : expected)
            NodeListRemove(n);
        ExpectEmpty(&owned.list);
        for (AudioNode *n : nodes)
            n->Dispose(n);
    }
}

TEST(NodeList, DisposeAllReleasesFirstToLastUnlinkingEachFirst) {
    std::vector<std::string> log;
    FakeState a, b;
    a.name = "a";
    b.name = "b";
    // Both nodes write to one log, which shows the order between them; the counters checked below
    // only show that each was released once.
    a.log = b.log = &log;
    NodeList list;
    NodeListInit(&list);
    NodeListAddTail(&list, NewFakeNode(&a));
    AudioNode *nb = NewFakeNode(&b);
    NodeListAddTail(&list, nb);
    NodeListDisposeAll(&list);
    EXPECT_EQ(log, (std::vector<std::string>{"dispose a", "dispose b"}));
    EXPECT_EQ(a.disposed, 1);
    EXPECT_EQ(b.disposed, 1);
    ExpectEmpty(&list);
}

TEST(NodeList, SetBroadcastsTheSameListFirstToLast) {
    std::vector<std::string> log;
    FakeState a, b;
    a.name = "a";
    b.name = "b";
    a.log = b.log = &log;
    OwnedList owned;
    owned.Add(NewFakeNode(&a));
    owned.Add(NewFakeNode(&b));
    // The end item carries a value of 99 to show that its tag alone ends the list; the nodes must
    // see two items.
    TagItem tags[] = {{Backwards, 1}, {Position, 7}, {TagEnd, 99}};
    NodeListSet(&owned.list, tags);
    EXPECT_EQ(log, (std::vector<std::string>{"set a", "set b"}));
    for (FakeState *s : {&a, &b}) {
        ASSERT_EQ(s->sets.size(), 1u);
        ASSERT_EQ(s->sets[0].size(), 2u);
        EXPECT_EQ(s->sets[0][0].tag, uint32_t{Backwards});
        EXPECT_EQ(s->sets[0][1].value, 7);
    }
}

TEST(NodeList, GetReturnsTheFirstKnowingNodesValue) {
    struct Case {
        uint32_t firstKnows;
        int32_t firstValue;
        uint32_t secondKnows;
        int32_t expected;
    };
    // The second node's value is always 2, so the result tells who answered. In the fourth row a
    // search that took the first node's 0 for "not known" would go on and return 2.
    const Case cases[] = {
        {0, 1, 0, 0},               // nobody knows: 0
        {0, 1, EchoKind, 2},        // only the second knows
        {EchoKind, 1, EchoKind, 1}, // the first wins
        {EchoKind, 0, EchoKind, 0}, // even with a value of 0
        {Position, 1, EchoKind, 2}, // the first knows another attribute
    };
    for (const Case &c : cases) {
        FakeState a, b;
        a.attribute = c.firstKnows;
        a.attributeValue = c.firstValue;
        b.attribute = c.secondKnows;
        b.attributeValue = 2;
        OwnedList owned;
        owned.Add(NewFakeNode(&a));
        owned.Add(NewFakeNode(&b));
        EXPECT_EQ(NodeListGet(&owned.list, EchoKind), c.expected);
    }
}

TEST(VoiceTap, ForwardsTheChainsLastNodeAndFollowsRebuilds) {
    FakeState first, last, rebuilt; // outlive the lists that dispose of their nodes
    OwnedList voice, effect;
    AudioNode *tap = effect.Add(NewVoiceTap(&voice.list));
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->kind, NodeVoiceTap);
    EXPECT_EQ(reinterpret_cast<VoiceTap *>(tap)->source, &voice.list);

    // Two samples a frame make the three frames pulled below come out as 1 to 6.
    last.channels = 2;
    last.signal = [](int64_t i) { return int16_t(i + 1); };
    last.result = 0;
    voice.Add(NewFakeNode(&first));
    voice.Add(NewFakeNode(&last));
    // Starts at a value that no node here returns, so the 0 checked below must come from the last
    // node by way of the tap.
    int32_t result = -1;
    EXPECT_EQ(Pull(tap, 3, 2, &result), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(last.pulls, (std::vector<int32_t>{3}));
    EXPECT_TRUE(first.pulls.empty());
    tap->Reset(tap);
    EXPECT_EQ(last.resets, 1);
    EXPECT_EQ(first.resets, 0);

    // An instrument change rebuilds the chain; the tap pulls the new last node untouched.
    NodeListDisposeAll(&voice.list);
    // The tap was made with the address of the list, not of a node, so it finds the new last node
    // without being told. This one keeps the default result of 1, which tells it from the old
    // one's 0.
    rebuilt.channels = 2;
    rebuilt.signal = [](int64_t) { return int16_t{-7}; };
    voice.Add(NewFakeNode(&rebuilt));
    EXPECT_EQ(Pull(tap, 2, 2, &result), (std::vector<int16_t>{-7, -7, -7, -7}));
    EXPECT_EQ(result, 1);

    // Tags and queries stop at the tap: the voice's nodes get nothing from it, and an unknown
    // attribute returns 0 and leaves the caller's value alone.
    TagItem tags[] = {{Panning, 3}, {TagEnd, 0}};
    tap->Set(tap, tags);
    EXPECT_TRUE(rebuilt.sets.empty());
    int32_t value = 42;
    EXPECT_EQ(tap->Get(tap, EchoKind, &value), 0);
    EXPECT_EQ(value, 42);
}

TEST(VoiceTap, OnAnEmptyChainWritesSilenceAndReportsFinished) {
    OwnedList voice;
    AudioNode *tap = NewVoiceTap(&voice.list);
    ASSERT_NE(tap, nullptr);
    int32_t result = -1;
    // Pull fills its buffer with a non-zero pattern first, so eight zeros mean that the tap wrote
    // the silence itself, two samples for each of the four frames.
    EXPECT_EQ(Pull(tap, 4, 2, &result), std::vector<int16_t>(8, 0));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Pull(tap, 0, 2, &result).size(), 0u);
    tap->Reset(tap); // nothing to reset; must not call through the header
    ExpectEmpty(&voice.list);
    // This tap was never put in a list, so no list disposes of it.
    tap->Dispose(tap);
}

} // namespace
