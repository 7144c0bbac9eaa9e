// Echo switching: shared (kind 1) and private (kind 2) echoes at the end of the channels'
// effect chains, and the parameter changes the echo commands send them.
#include "nodes/echo.h"
#include "player/player_internal.h"

namespace {

// The kind of the channel's echo, 0 when it has none.
int32_t EchoKindOf(Channel *channel) {
    return NodeListGet(&channel->effectChain, EchoKind);
}

} // namespace

// Appends a new echo of echoKind with its default parameters, unless the channel already has
// an echo of either kind. An effect chain without its VoiceTap gets none (the echo would pull
// from a missing predecessor); a failed creation leaves the channel without echo.
void EnableEcho(Player *player, Channel *channel, int32_t echoKind) {
    if (NodeListIsEmpty(&channel->effectChain)) return;
    if (EchoKindOf(channel) > 0) return;
    AudioNode *echo = NewEcho(player->mixFrequency, echoKind);
    if (echo != nullptr) NodeListAddTail(&channel->effectChain, echo);
}

// Switches on a shared echo on every channel that has no echo yet.
void EnableEchoAll(Player *player) {
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        EnableEcho(player, &player->channels[i], EchoShared);
    }
}

// Removes and disposes of the channel's echo if it is of echoKind; otherwise does nothing.
// The echo's tail is cut at once.
void DisableEcho(Channel *channel, int32_t echoKind) {
    if (EchoKindOf(channel) != echoKind) return;
    for (AudioNode *node = channel->effectChain.head; node->succ != nullptr; node = node->succ) {
        if (node->kind == NodeEcho) {
            NodeListRemove(node);
            node->Dispose(node);
            return;
        }
    }
}

// Removes every shared echo; private echoes stay.
void DisableEchoAll(Player *player) {
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        DisableEcho(&player->channels[i], EchoShared);
    }
}

// Sends the channel's four echo values to its own echo if that is private; otherwise copies
// them into every channel with a shared echo and sends them to those echoes (the issuing
// channel need not have an echo itself).
void ApplyEchoParameters(Player *player, Channel *channel) {
    const TagItem tags[] = {
        {EchoFeedback, channel->echoFeedback},
        {EchoMix, channel->echoMix},
        {EchoCross, channel->echoCross},
        {EchoDelay, channel->echoDelay},
        {TagEnd, 0},
    };
    if (EchoKindOf(channel) == EchoPrivate) {
        NodeListSet(&channel->effectChain, tags);
        return;
    }
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *other = &player->channels[i];
        if (EchoKindOf(other) != EchoShared) continue;
        other->echoDelay = channel->echoDelay;
        other->echoFeedback = channel->echoFeedback;
        other->echoMix = channel->echoMix;
        other->echoCross = channel->echoCross;
        NodeListSet(&other->effectChain, tags);
    }
}
