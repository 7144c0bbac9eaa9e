// Audio nodes: small processing objects linked into lists and pulled for frames.
// Every node starts with the AudioNode head; its kind's fields follow in the same block.
#pragma once

#include "base/c_library.h"

enum NodeKind : int32_t {
    NodeSampleSource = 1, // reads sample memory, writes mono
    NodeResampler = 2,    // mono in, mono out
    NodeStereoDelay = 3,  // mono in, stereo out
    NodeEcho = 4,         // stereo in, stereo out
    NodeVoiceTap = 5,     // pulls the last node of another list
};

// Tag and attribute numbers; each is accepted by exactly one kind (8 and 9 by none).
enum NodeTag : uint32_t {
    TagEnd = 0,
    PitchStep = 1,     // Resampler: 16.16 source frames per output frame
    Position = 2,      // SampleSource: frame position (Set and Get)
    LoopType = 3,      // SampleSource: 0 none, 1 forward, other ping-pong
    LoopStart = 4,     // SampleSource: first loop frame
    LoopEnd = 5,       // SampleSource: last loop frame, inclusive
    Backwards = 6,     // SampleSource: non-zero plays backwards
    ClampToLoop = 7,   // SampleSource: non-zero moves the position into the loop
    Panning = 10,      // StereoDelay: -128..128
    EchoDelay = 11,    // Echo: 2 ms units, 0..255
    EchoFeedback = 12, // Echo: 0..255
    EchoMix = 13,      // Echo: 0..255
    EchoCross = 14,    // Echo: 0..255
    EchoKind = 15,     // Echo, Get only: 1 shared, 2 private
};

// One attribute assignment; a tag list is an array ended by tag 0.
struct TagItem {
    uint32_t tag;
    int32_t value;
};

struct AudioNode {
    AudioNode *succ; // next node; the last node's succ is the list's tail sentinel
    AudioNode *pred; // previous node; the first node's pred is the list's head sentinel
    // Writes exactly frames frames into buffer; returns 1 alive, 0 finished.
    int32_t (*Process)(AudioNode *node, int16_t *buffer, int32_t frames);
    // Releases the node and everything it owns; does not unlink it.
    void (*Dispose)(AudioNode *node);
    // Applies the tags this kind accepts, skips the others.
    void (*Set)(AudioNode *node, const TagItem *tags);
    // Writes a known attribute through value and returns 1; returns 0 otherwise.
    int32_t (*Get)(AudioNode *node, uint32_t attribute, int32_t *value);
    // Drops buffered state (some kinds pass the reset to their predecessor).
    void (*Reset)(AudioNode *node);
    int32_t kind; // NodeKind
};

// List header doubling as two overlapping sentinel nodes: the head sentinel starts at head
// (succ = head, pred = tail = null), the tail sentinel at tail (succ = null, pred = tailPred).
struct NodeList {
    AudioNode *head;     // first node, or (AudioNode *)&tail when empty
    AudioNode *tail;     // always null
    AudioNode *tailPred; // last node, or (AudioNode *)&head when empty
};

// Makes list empty.
void NodeListInit(NodeList *list);
// Appends node at the end of list.
void NodeListAddTail(NodeList *list, AudioNode *node);
// Unlinks node from its list; the node is not released.
void NodeListRemove(AudioNode *node);
// Takes every node off the front and disposes of it; the list ends empty.
void NodeListDisposeAll(NodeList *list);
// Calls Set with tags on every node, first to last.
void NodeListSet(NodeList *list, const TagItem *tags);
// Returns the value of the first node that knows attribute, 0 when none does.
int32_t NodeListGet(NodeList *list, uint32_t attribute);
// True when list holds no node.
static inline bool NodeListIsEmpty(const NodeList *list) {
    return list->head->succ == nullptr;
}

// The VoiceTap: forwards whatever the last node of another list produces.
struct VoiceTap {
    AudioNode node;   // kind 5
    NodeList *source; // the channel's voiceChain; borrowed
};

// New tap on source, or null when memory runs out.
AudioNode *NewVoiceTap(NodeList *source);
