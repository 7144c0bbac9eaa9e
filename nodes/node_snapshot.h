// Node snapshots: the state of one audio node saved into a byte block and given back to a node
// of the same kind, for player snapshots. A saved node holds the node's record after its head
// (so that every plain field is taken as it is), the live part of what it owns (the part of a
// resampler window still to be read, an echo line packed losslessly) and never a scratch block
// that is written before it is read. The block lives in the same process: the node's borrowed
// pointers into the module (sample data) are kept as they are.
#pragma once

#include "nodes/audio_node.h"

// The player and channel a restored node belongs to: what its borrowed pointers must name.
struct NodeHome {
    uint32_t mixFrequency;     // Hz, 8000..192000: the frequency echoes are made for
    const int16_t *delayTable; // the player's StereoDelay table
    NodeList *voiceChain;      // the channel's voice chain: the source of its VoiceTap
};

// The bytes SaveNode writes for node; 0 for a node of a kind it does not know.
size_t SavedNodeBytes(const AudioNode *node);
// Writes the state of node (of a known kind) at out, SavedNodeBytes(node) bytes; returns them.
size_t SaveNode(const AudioNode *node, uint8_t *out);
// The NodeKind of the node saved at saved.
int32_t SavedNodeKind(const uint8_t *saved);
// The bytes of the node saved at saved.
size_t SavedNodeSize(const uint8_t *saved);

// A new node of kind (a NodeKind) made for home, to be given a state by RestoreNode; null for
// an unknown kind or when memory runs out.
AudioNode *NewNodeOfKind(int32_t kind, const NodeHome *home);
// Gives node the state saved at saved: node is in no list, of the saved kind, and made for a
// player of the saved node's mix frequency. The node keeps its head (links and operations)
// and what it owns; its borrowed pointers are set for home. Cannot fail.
void RestoreNode(AudioNode *node, const uint8_t *saved, const NodeHome *home);
