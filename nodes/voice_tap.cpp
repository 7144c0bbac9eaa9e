// VoiceTap: the first node of an EffectChain, forwarding what the VoiceChain produces.
#include "base/allocation.h"
#include "nodes/audio_node.h"

// Pulls the VoiceChain's last node. An empty chain (a failed instrument change on a sounding
// channel leaves one) has no node to pull: its tailPred is the header itself, so the tap writes
// stereo silence and reports the voice finished instead.
static int32_t VoiceTapProcess(AudioNode *node, int16_t *buffer, int32_t frames) {
    NodeList *source = reinterpret_cast<VoiceTap *>(node)->source;
    AudioNode *last = source->tailPred;
    // The same test as NodeListIsEmpty, with one load fewer on the way of every pull.
    if (last == reinterpret_cast<AudioNode *>(&source->head)) {
        if (frames > 0) memset(buffer, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
        return 0;
    }
    return last->Process(last, buffer, frames);
}

// Releases the tap only; the VoiceChain belongs to the channel.
static void VoiceTapDispose(AudioNode *node) {
    Release(node);
}

// The tap accepts no tag.
static void VoiceTapSet(AudioNode *, const TagItem *) {}

// The tap knows no attribute.
static int32_t VoiceTapGet(AudioNode *, uint32_t, int32_t *) {
    return 0;
}

// Resets the VoiceChain's last node, which passes the reset on upstream; nothing on an empty
// chain.
static void VoiceTapReset(AudioNode *node) {
    NodeList *source = reinterpret_cast<VoiceTap *>(node)->source;
    if (NodeListIsEmpty(source)) return;
    AudioNode *last = source->tailPred;
    last->Reset(last);
}

// Takes the channel's voiceChain (borrowed); returns a new tap, or null when memory runs out.
AudioNode *NewVoiceTap(NodeList *source) {
    VoiceTap *tap = static_cast<VoiceTap *>(AllocZeroed(1, sizeof(VoiceTap)));
    if (tap == nullptr) return nullptr;
    tap->node.Process = VoiceTapProcess;
    tap->node.Dispose = VoiceTapDispose;
    tap->node.Set = VoiceTapSet;
    tap->node.Get = VoiceTapGet;
    tap->node.Reset = VoiceTapReset;
    tap->node.kind = NodeVoiceTap;
    tap->source = source;
    return &tap->node;
}
