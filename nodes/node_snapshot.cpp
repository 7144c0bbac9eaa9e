// Node snapshots: a saved node is a head (its size, kind and two numbers of the kind's own),
// the bytes of the node's record after the AudioNode head, less any scratch block inside it,
// and the live part of what the node owns.
#include "nodes/node_snapshot.h"
#include "nodes/echo.h"
#include "nodes/line_packing.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <stddef.h>

namespace {

struct SavedHead {
    uint32_t bytes; // the whole saved node, this head included
    int32_t kind;   // NodeKind
    int32_t first;  // SampleSource: firstEvent as 0 none, 1 eventA, 2 eventB; Resampler: the
                    // first buffer index still to be read (1024: none)
    int32_t second; // SampleSource: secondEvent as first
};

// A range of a record's bytes, [begin, end).
struct Span {
    size_t begin;
    size_t end;
};

// The record bytes a saved node holds, after the head: everything but the StereoDelay's input
// block, which every pull writes before it is read.
constexpr size_t StereoDelayInputBegin =
    offsetof(StereoDelay, monoBuffer) + StereoDelayHistory * sizeof(int16_t);
constexpr size_t StereoDelayInputEnd =
    offsetof(StereoDelay, monoBuffer) + sizeof(StereoDelay::monoBuffer);

// The record spans of kind (at most two); returns their number, 0 for an unknown kind.
int32_t RecordSpans(int32_t kind, Span *spans) {
    const size_t head = sizeof(AudioNode);
    switch (kind) {
    case NodeSampleSource:
        spans[0] = Span{head, sizeof(SampleSource)};
        return 1;
    case NodeResampler:
        spans[0] = Span{head, sizeof(Resampler)};
        return 1;
    case NodeStereoDelay:
        spans[0] = Span{head, StereoDelayInputBegin};
        spans[1] = Span{StereoDelayInputEnd, sizeof(StereoDelay)};
        return 2;
    case NodeEcho:
        spans[0] = Span{head, sizeof(Echo)};
        return 1;
    case NodeVoiceTap:
        spans[0] = Span{head, sizeof(VoiceTap)};
        return 1;
    default:
        return 0;
    }
}

size_t RecordBytes(int32_t kind) {
    Span spans[2];
    const int32_t count = RecordSpans(kind, spans);
    size_t bytes = 0;
    for (int32_t i = 0; i < count; ++i)
        bytes += spans[i].end - spans[i].begin;
    return bytes;
}

// The first window index the resampler still reads: its read position's frame (the frame
// after it is read as well); none after a restart, which loads the window anew.
int32_t LiveWindowStart(const Resampler *resampler) {
    if (resampler->restart != 0) return ResamplerBufferFrames;
    const uint32_t start = ResamplerCarryFrames + (resampler->position >> 16);
    return start < uint32_t(ResamplerBufferFrames) ? int32_t(start) : ResamplerBufferFrames;
}

int32_t EventIndex(const SampleSource *source, const LoopEvent *event) {
    if (event == nullptr) return 0;
    return event == &source->eventA ? 1 : 2;
}

LoopEvent *EventAt(SampleSource *source, int32_t index) {
    if (index == 0) return nullptr;
    return index == 1 ? &source->eventA : &source->eventB;
}

size_t EchoSamples(const Echo *echo) {
    return size_t(echo->lineLength) * 2;
}

// The bytes after the record: the live part of what the node owns.
size_t OwnedBytes(const AudioNode *node) {
    if (node->kind == NodeResampler) {
        const auto *resampler = reinterpret_cast<const Resampler *>(node);
        return size_t(ResamplerBufferFrames - LiveWindowStart(resampler)) * sizeof(int16_t);
    }
    if (node->kind == NodeEcho) {
        const auto *echo = reinterpret_cast<const Echo *>(node);
        return PackLine(echo->line, EchoSamples(echo), nullptr);
    }
    return 0;
}

} // namespace

size_t SavedNodeBytes(const AudioNode *node) {
    const size_t record = RecordBytes(node->kind);
    if (record == 0) return 0;
    return sizeof(SavedHead) + record + OwnedBytes(node);
}

size_t SaveNode(const AudioNode *node, uint8_t *out) {
    SavedHead head = {0, node->kind, 0, 0};
    uint8_t *at = out + sizeof head;
    Span spans[2];
    const int32_t count = RecordSpans(node->kind, spans);
    const auto *record = reinterpret_cast<const uint8_t *>(node);
    for (int32_t i = 0; i < count; ++i) {
        memcpy(at, record + spans[i].begin, spans[i].end - spans[i].begin);
        at += spans[i].end - spans[i].begin;
    }
    if (node->kind == NodeSampleSource) {
        const auto *source = reinterpret_cast<const SampleSource *>(node);
        head.first = EventIndex(source, source->firstEvent);
        head.second = EventIndex(source, source->secondEvent);
    } else if (node->kind == NodeResampler) {
        const auto *resampler = reinterpret_cast<const Resampler *>(node);
        head.first = LiveWindowStart(resampler);
        const size_t live = size_t(ResamplerBufferFrames - head.first) * sizeof(int16_t);
        memcpy(at, resampler->buffer + head.first, live);
        at += live;
    } else if (node->kind == NodeEcho) {
        const auto *echo = reinterpret_cast<const Echo *>(node);
        at += PackLine(echo->line, EchoSamples(echo), at);
    }
    head.bytes = uint32_t(at - out);
    memcpy(out, &head, sizeof head);
    return head.bytes;
}

int32_t SavedNodeKind(const uint8_t *saved) {
    SavedHead head;
    memcpy(&head, saved, sizeof head);
    return head.kind;
}

size_t SavedNodeSize(const uint8_t *saved) {
    SavedHead head;
    memcpy(&head, saved, sizeof head);
    return head.bytes;
}

AudioNode *NewNodeOfKind(int32_t kind, const NodeHome *home) {
    switch (kind) {
    case NodeSampleSource:
        // Every field is given by RestoreNode; the data pointer is the saved one.
        return NewSampleSource(nullptr, 0, 0, 0, 0);
    case NodeResampler:
        return NewResampler();
    case NodeStereoDelay:
        return NewStereoDelay(home->delayTable);
    case NodeEcho:
        return NewEcho(home->mixFrequency, EchoShared);
    case NodeVoiceTap:
        return NewVoiceTap(home->voiceChain);
    default:
        return nullptr;
    }
}

// The owned pointers (resampler window, echo line) are the node's own and stay; the borrowed
// ones are set for home, but the sample data, which the saved node names in the module.
void RestoreNode(AudioNode *node, const uint8_t *saved, const NodeHome *home) {
    SavedHead head;
    memcpy(&head, saved, sizeof head);
    const uint8_t *at = saved + sizeof head;
    int16_t *owned = nullptr;
    if (node->kind == NodeResampler) owned = reinterpret_cast<Resampler *>(node)->buffer;
    if (node->kind == NodeEcho) owned = reinterpret_cast<Echo *>(node)->line;
    Span spans[2];
    const int32_t count = RecordSpans(node->kind, spans);
    auto *record = reinterpret_cast<uint8_t *>(node);
    for (int32_t i = 0; i < count; ++i) {
        memcpy(record + spans[i].begin, at, spans[i].end - spans[i].begin);
        at += spans[i].end - spans[i].begin;
    }
    switch (node->kind) {
    case NodeSampleSource: {
        auto *source = reinterpret_cast<SampleSource *>(node);
        source->firstEvent = EventAt(source, head.first);
        source->secondEvent = EventAt(source, head.second);
        break;
    }
    case NodeResampler: {
        auto *resampler = reinterpret_cast<Resampler *>(node);
        resampler->buffer = owned;
        // The frames before the live part are never read again; they are cleared so that the
        // restored node does not depend on what the record held before.
        memset(owned, 0, size_t(head.first) * sizeof(int16_t));
        memcpy(owned + head.first, at,
               size_t(ResamplerBufferFrames - head.first) * sizeof(int16_t));
        break;
    }
    case NodeStereoDelay:
        reinterpret_cast<StereoDelay *>(node)->delayTable = home->delayTable;
        break;
    case NodeEcho: {
        auto *echo = reinterpret_cast<Echo *>(node);
        echo->line = owned;
        UnpackLine(at, owned, EchoSamples(echo));
        break;
    }
    case NodeVoiceTap:
        reinterpret_cast<VoiceTap *>(node)->source = home->voiceChain;
        break;
    default:
        break;
    }
}
