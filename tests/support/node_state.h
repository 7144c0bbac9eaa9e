// The state of audio nodes as plain numbers, for tests that compare two ways of rendering the
// same voice: everything a later Process, Set, Get or Reset of the node reads (positions,
// windows, histories, loop events and their repeats, delays, echo lines and weights), and not
// the scratch blocks that are always written before they are read.
#pragma once

#include "nodes/audio_node.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"

#include <cstdint>
#include <vector>

namespace dbmtest {

inline void AppendEvent(std::vector<int64_t> &state, const SampleSource *source,
                        const LoopEvent *event) {
    // Which of the two storages the pointer names (or none), then the event's fields.
    state.push_back(event == nullptr ? 0 : event == &source->eventA ? 1 : 2);
    if (event == nullptr) return;
    state.insert(state.end(), {event->frame, event->jump, event->direction, event->newDirection,
                               event->repeats});
}

// The kind followed by the kind's state.
inline std::vector<int64_t> NodeState(const AudioNode *node) {
    std::vector<int64_t> state = {node->kind};
    switch (node->kind) {
    case NodeSampleSource: {
        const auto *source = reinterpret_cast<const SampleSource *>(node);
        state.insert(state.end(),
                     {source->frameCount, source->position, source->loopStart, source->loopEnd,
                      source->direction, source->loopType, source->backwards});
        AppendEvent(state, source, source->firstEvent);
        AppendEvent(state, source, source->secondEvent);
        break;
    }
    case NodeResampler: {
        const auto *resampler = reinterpret_cast<const Resampler *>(node);
        state.insert(state.end(), {resampler->position, resampler->step, resampler->restart});
        state.insert(state.end(), resampler->buffer, resampler->buffer + ResamplerBufferFrames);
        break;
    }
    case NodeStereoDelay: {
        const auto *delay = reinterpret_cast<const StereoDelay *>(node);
        state.insert(state.end(), {delay->delayLeft, delay->delayRight});
        state.insert(state.end(), delay->monoBuffer, delay->monoBuffer + StereoDelayHistory);
        break;
    }
    case NodeEcho: {
        const auto *echo = reinterpret_cast<const Echo *>(node);
        state.insert(state.end(),
                     {echo->lineLength, echo->writePos, echo->delayFrames, echo->echoKind,
                      echo->mixFrequency, echo->wetGain, echo->dryGain, echo->feedbackCross,
                      echo->inputCross, echo->feedbackSame, echo->inputSame});
        state.insert(state.end(), echo->line, echo->line + size_t(echo->lineLength) * 2);
        break;
    }
    default: // the VoiceTap holds nothing but its list
        break;
    }
    return state;
}

// The states of every node of list, first to last, one after the other.
inline std::vector<int64_t> ListState(const NodeList *list) {
    std::vector<int64_t> state;
    for (const AudioNode *node = list->head; node->succ != nullptr; node = node->succ) {
        const std::vector<int64_t> one = NodeState(node);
        state.push_back(int64_t(one.size()));
        state.insert(state.end(), one.begin(), one.end());
    }
    return state;
}

} // namespace dbmtest
