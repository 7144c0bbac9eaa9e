// A scriptable node for the node tests: writes a signal, records its pulls, tags, resets and
// disposal, and knows one attribute.
#pragma once

#include "nodes/audio_node.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FakeState {
    int channels = 1; // samples per frame written: 1 mono, 2 stereo
    // Value of the sample with the given index, counted over everything written so far.
    std::function<int16_t(int64_t)> signal = [](int64_t) { return int16_t{0}; };
    int64_t written = 0;                    // samples written so far
    int32_t result = 1;                     // what Process returns
    std::vector<int32_t> pulls;             // frame counts asked for, in order
    int resets = 0;                         // Reset calls
    std::vector<std::vector<TagItem>> sets; // tag lists received, without the end item
    uint32_t attribute = 0;                 // attribute this node knows, 0 none
    int32_t attributeValue = 0;
    std::vector<std::string> *log = nullptr; // shared log of "set NAME" and "dispose NAME"
    std::string name;
    int disposed = 0;
};

struct FakeNode {
    AudioNode node;
    FakeState *state;
};

inline FakeState *StateOf(AudioNode *node) {
    return reinterpret_cast<FakeNode *>(node)->state;
}

inline AudioNode *NewFakeNode(FakeState *state) {
    auto *fake = new FakeNode{};
    fake->state = state;
    fake->node.kind = 100;
    fake->node.Process = [](AudioNode *node, int16_t *buffer, int32_t frames) {
        FakeState *s = StateOf(node);
        s->pulls.push_back(frames);
        for (int64_t i = 0; i < int64_t{frames} * s->channels; i++) {
            buffer[i] = s->signal(s->written++);
        }
        return s->result;
    };
    fake->node.Dispose = [](AudioNode *node) {
        FakeState *s = StateOf(node);
        s->disposed++;
        if (s->log) s->log->push_back("dispose " + s->name);
        delete reinterpret_cast<FakeNode *>(node);
    };
    fake->node.Set = [](AudioNode *node, const TagItem *tags) {
        FakeState *s = StateOf(node);
        std::vector<TagItem> list;
        for (const TagItem *t = tags; t->tag != TagEnd; t++)
            list.push_back(*t);
        s->sets.push_back(list);
        if (s->log) s->log->push_back("set " + s->name);
    };
    fake->node.Get = [](AudioNode *node, uint32_t attribute, int32_t *value) {
        FakeState *s = StateOf(node);
        if (s->attribute == 0 || attribute != s->attribute) return int32_t{0};
        *value = s->attributeValue;
        return int32_t{1};
    };
    fake->node.Reset = [](AudioNode *node) { StateOf(node)->resets++; };
    return &fake->node;
}

// A list that disposes of whatever it still holds when the test ends.
struct OwnedList {
    NodeList list;
    OwnedList() { NodeListInit(&list); }
    ~OwnedList() { NodeListDisposeAll(&list); }
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    AudioNode *Add(AudioNode *node) {
        NodeListAddTail(&list, node);
        return node;
    }
    std::vector<AudioNode *> Nodes() {
        std::vector<AudioNode *> nodes;
        for (AudioNode *n = list.head; n->succ != nullptr; n = n->succ)
            nodes.push_back(n);
        return nodes;
    }
};

// Pulls frames from node into a fresh buffer of channels samples per frame.
inline std::vector<int16_t> Pull(AudioNode *node, int32_t frames, int channels,
                                 int32_t *result = nullptr) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels, int16_t{0x5555});
    int32_t r = node->Process(node, out.data(), frames);
    if (result) *result = r;
    return out;
}
