// Player snapshots: one block holding the player record, then for every channel its record and
// its two node chains, each node saved by nodes/node_snapshot. A restore rebuilds the chains out
// of the nodes the player already has, making only the ones it lacks, all before it changes
// anything, so that running out of memory leaves the player as it was.
#include "base/allocation.h"
#include "nodes/node_snapshot.h"
#include "player/player_internal.h"

struct PlayerSnapshot {
    size_t bytes;         // the whole block, this record included
    const Module *module; // the module of the saved player, borrowed
    Player player;        // the saved record; its pointers are not used
    // Followed by trackCount channel blocks: the Channel record, a ChainLengths, then the
    // voice chain's saved nodes and the effect chain's, first to last.
};

namespace {

// Node kinds are 1 to 5; a restore keeps spare nodes in one list per kind.
constexpr int32_t KindSlots = NodeVoiceTap + 1;

struct ChainLengths {
    uint32_t voiceNodes;  // saved nodes of the voice chain
    uint32_t effectNodes; // saved nodes of the effect chain, after them
};

uint8_t *BlocksOf(PlayerSnapshot *snapshot) {
    return reinterpret_cast<uint8_t *>(snapshot) + sizeof(PlayerSnapshot);
}

const uint8_t *BlocksOf(const PlayerSnapshot *snapshot) {
    return reinterpret_cast<const uint8_t *>(snapshot) + sizeof(PlayerSnapshot);
}

uint32_t ListLength(const NodeList *list) {
    uint32_t length = 0;
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ)
        ++length;
    return length;
}

// The bytes the saved nodes of list take; 0 when it holds a node of a kind that cannot be
// saved (the player makes none).
size_t SavedListBytes(const NodeList *list, bool *savable) {
    size_t bytes = 0;
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        const size_t one = SavedNodeBytes(node);
        if (one == 0) *savable = false;
        bytes += one;
    }
    return bytes;
}

uint8_t *SaveList(const NodeList *list, uint8_t *at) {
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ)
        at += SaveNode(node, at);
    return at;
}

// Calls visit(kind) for every node saved in snapshot, channel by channel.
template <typename Visit>
void ForEachSavedNode(const PlayerSnapshot *snapshot, int32_t tracks, Visit &&visit) {
    const uint8_t *at = BlocksOf(snapshot);
    for (int32_t i = 0; i < tracks; ++i) {
        ChainLengths lengths;
        memcpy(&lengths, at + sizeof(Channel), sizeof lengths);
        at += sizeof(Channel) + sizeof lengths;
        for (uint32_t n = 0; n < lengths.voiceNodes + lengths.effectNodes; ++n) {
            visit(SavedNodeKind(at));
            at += SavedNodeSize(at);
        }
    }
}

// Makes the nodes of each kind that the snapshot needs beyond those the player has, into
// spares; false when memory runs out (the spares made are then disposed of).
bool MakeMissingNodes(const Player *player, const PlayerSnapshot *snapshot, const NodeHome *home,
                      NodeList *spares) {
    const int32_t tracks = player->module->trackCount;
    int64_t missing[KindSlots] = {};
    ForEachSavedNode(snapshot, tracks, [&](int32_t kind) { missing[kind] += 1; });
    for (int32_t i = 0; i < tracks; ++i) {
        const NodeList *lists[2] = {&player->channels[i].voiceChain,
                                    &player->channels[i].effectChain};
        for (const NodeList *list : lists) {
            for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
                if (node->kind > 0 && node->kind < KindSlots) missing[node->kind] -= 1;
            }
        }
    }
    for (int32_t kind = 1; kind < KindSlots; ++kind) {
        for (int64_t k = 0; k < missing[kind]; ++k) {
            AudioNode *node = NewNodeOfKind(kind, home);
            if (node == nullptr) {
                for (int32_t j = 1; j < KindSlots; ++j)
                    NodeListDisposeAll(&spares[j]);
                return false;
            }
            NodeListAddTail(&spares[kind], node);
        }
    }
    return true;
}

// Moves every node of list into the spares of its kind; the list ends empty.
void TakeNodes(NodeList *list, NodeList *spares) {
    for (AudioNode *node = list->head; node->succ != nullptr;) {
        AudioNode *next = node->succ;
        NodeListRemove(node);
        if (node->kind > 0 && node->kind < KindSlots) {
            NodeListAddTail(&spares[node->kind], node);
        } else {
            node->Dispose(node);
        }
        node = next;
    }
    NodeListInit(list);
}

// Rebuilds list from count saved nodes at at, each out of a spare of its kind; returns the
// first byte after them.
const uint8_t *RestoreList(NodeList *list, uint32_t count, const uint8_t *at, NodeList *spares,
                           const NodeHome *home) {
    for (uint32_t n = 0; n < count; ++n) {
        AudioNode *node = spares[SavedNodeKind(at)].head;
        NodeListRemove(node);
        RestoreNode(node, at, home);
        NodeListAddTail(list, node);
        at += SavedNodeSize(at);
    }
    return at;
}

// Puts the destination's own settings back after the saved record has been copied over it.
void KeepSettings(Player *player, const Player *own) {
    player->mixFrequency = own->mixFrequency;
    player->module = own->module;
    player->channels = own->channels;
    player->channelBuffer = own->channelBuffer;
    player->mixBuffer = own->mixBuffer;
    player->bufferFrames = own->bufferFrames;
    player->positionCallback = own->positionCallback;
    player->callbackUserData = own->callbackUserData;
    player->gain = own->gain;
    player->clipThreshold = own->clipThreshold;
    player->forceChained = own->forceChained;
    player->vectorPath = own->vectorPath;
    player->peakMetering = own->peakMetering;
    player->wrapStops = own->wrapStops;
    memcpy(player->delayTable, own->delayTable, sizeof player->delayTable);
}

} // namespace

// Two passes over the chains: one for the size of the block, one to fill it.
PlayerSnapshot *SavePlayerState(const Player *player) {
    const int32_t tracks = player->module->trackCount;
    size_t bytes = sizeof(PlayerSnapshot);
    bool savable = true;
    for (int32_t i = 0; i < tracks; ++i) {
        const Channel *channel = &player->channels[i];
        bytes += sizeof(Channel) + sizeof(ChainLengths);
        bytes += SavedListBytes(&channel->voiceChain, &savable);
        bytes += SavedListBytes(&channel->effectChain, &savable);
    }
    if (!savable) return nullptr;
    auto *snapshot = static_cast<PlayerSnapshot *>(AllocZeroed(1, bytes));
    if (snapshot == nullptr) return nullptr;
    snapshot->bytes = bytes;
    snapshot->module = player->module;
    snapshot->player = *player;
    uint8_t *at = BlocksOf(snapshot);
    for (int32_t i = 0; i < tracks; ++i) {
        const Channel *channel = &player->channels[i];
        const ChainLengths lengths = {ListLength(&channel->voiceChain),
                                      ListLength(&channel->effectChain)};
        memcpy(at, channel, sizeof(Channel));
        memcpy(at + sizeof(Channel), &lengths, sizeof lengths);
        at += sizeof(Channel) + sizeof lengths;
        at = SaveList(&channel->voiceChain, at);
        at = SaveList(&channel->effectChain, at);
    }
    return snapshot;
}

// Every node the snapshot needs is made first; after that nothing can fail. The channel
// records are copied whole, then given back their own lists and mutes.
int32_t RestorePlayerState(Player *player, const PlayerSnapshot *snapshot) {
    if (snapshot->module != player->module ||
        snapshot->player.mixFrequency != player->mixFrequency) {
        return 0;
    }
    NodeHome home = {player->mixFrequency, player->delayTable, nullptr};
    NodeList spares[KindSlots];
    for (NodeList &list : spares)
        NodeListInit(&list);
    if (!MakeMissingNodes(player, snapshot, &home, spares)) return 0;

    const int32_t tracks = player->module->trackCount;
    for (int32_t i = 0; i < tracks; ++i) {
        TakeNodes(&player->channels[i].voiceChain, spares);
        TakeNodes(&player->channels[i].effectChain, spares);
    }
    const Player own = *player;
    *player = snapshot->player;
    KeepSettings(player, &own);

    const uint8_t *at = BlocksOf(snapshot);
    for (int32_t i = 0; i < tracks; ++i) {
        Channel *channel = &player->channels[i];
        const int32_t muted = channel->muted;
        memcpy(channel, at, sizeof(Channel));
        ChainLengths lengths;
        memcpy(&lengths, at + sizeof(Channel), sizeof lengths);
        at += sizeof(Channel) + sizeof lengths;
        channel->muted = muted;
        channel->peak = 0;
        NodeListInit(&channel->voiceChain);
        NodeListInit(&channel->effectChain);
        home.voiceChain = &channel->voiceChain;
        at = RestoreList(&channel->voiceChain, lengths.voiceNodes, at, spares, &home);
        at = RestoreList(&channel->effectChain, lengths.effectNodes, at, spares, &home);
    }
    for (NodeList &list : spares)
        NodeListDisposeAll(&list);
    return 1;
}

void FreePlayerSnapshot(PlayerSnapshot *snapshot) {
    Release(snapshot);
}

size_t PlayerSnapshotBytes(const PlayerSnapshot *snapshot) {
    return snapshot->bytes;
}
