// Node lists: doubly linked lists whose header doubles as the head and tail sentinel nodes.
#include "nodes/audio_node.h"

// The sentinels overlap the header's fields: only succ and pred of a sentinel are ever touched,
// and those lie inside the header.
static AudioNode *AsSentinel(AudioNode **field) {
    return reinterpret_cast<AudioNode *>(field);
}

// Takes a list header; leaves it empty, whatever it held (nodes are not released).
void NodeListInit(NodeList *list) {
    list->head = AsSentinel(&list->tail);
    list->tail = nullptr;
    list->tailPred = AsSentinel(&list->head);
}

// Takes an initialised list and a node that is in no list; links the node in last.
void NodeListAddTail(NodeList *list, AudioNode *node) {
    AudioNode *last = list->tailPred;
    node->succ = AsSentinel(&list->tail);
    node->pred = last;
    last->succ = node; // for an empty list this is the header's head field
    list->tailPred = node;
}

// Takes a node that is in a list; unlinks it. The node keeps its own links and is not released.
void NodeListRemove(AudioNode *node) {
    node->pred->succ = node->succ;
    node->succ->pred = node->pred;
}

// Takes an initialised list; unlinks and disposes of every node, first to last.
void NodeListDisposeAll(NodeList *list) {
    for (;;) {
        AudioNode *node = list->head;
        AudioNode *next = node->succ;
        if (next == nullptr) return;
        // Unlink before Dispose so that the list stays consistent while the node goes.
        list->head = next;
        next->pred = AsSentinel(&list->head);
        node->Dispose(node);
    }
}

// Takes an initialised list and a tag list ended by tag 0; hands the tags to every node.
void NodeListSet(NodeList *list, const TagItem *tags) {
    for (AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        node->Set(node, tags);
    }
}

// Takes an initialised list and an attribute number; returns the value of the first node that
// knows the attribute, or 0 when none does.
int32_t NodeListGet(NodeList *list, uint32_t attribute) {
    for (AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        int32_t value = 0;
        if (node->Get(node, attribute, &value) != 0) return value;
    }
    return 0;
}
