// Envelopes: their tick-by-tick playback with loop and sustain points, and the key-off
// release.
#include "player/player_internal.h"

namespace {

// Points the envelope record holds; a state's point index never leaves this range.
constexpr uint16_t EnvelopePoints = 32;

} // namespace

// Advances the envelope one tick and returns its value scaled by shift (8 for volume, 7 for
// panning). A segment of zero or negative length lasts one tick. A hold point (sustain point,
// the last point, or a one-point loop while its loop end is in force) keeps the envelope
// there until a release.
int16_t StepEnvelope(EnvelopeState *state, const Envelope *envelope, int32_t shift) {
    if (state->remaining == 0) {
        const bool hasLoop = envelope->loopStart != EnvelopeNone;
        bool loopHold = false;
        if (hasLoop && state->point == state->loopEnd) {
            // A jump from the point to itself (a one-point loop) holds like a sustain point;
            // followed as a jump it would let the envelope run straight through.
            loopHold = envelope->loopStart == state->point;
            state->point = envelope->loopStart;
        }
        // Working copies left over from another instrument may name any point.
        if (state->point >= EnvelopePoints) state->point = envelope->lastPoint;
        const EnvelopePoint *points = envelope->points;
        state->start = int16_t(points[state->point].value << shift);
        if (loopHold || state->point == state->sustainA || state->point == state->sustainB ||
            state->point >= envelope->lastPoint) {
            return state->start;
        }
        int32_t length =
            int32_t(points[state->point + 1].position) - int32_t(points[state->point].position);
        if (length <= 0) length = 1;
        state->length = int16_t(length);
        state->remaining = uint16_t(length);
        state->delta = (int32_t(points[state->point + 1].value) << shift) - state->start;
        state->point = uint16_t(state->point + 1);
    }
    const int32_t elapsed = state->length - state->remaining;
    const int32_t value = state->start + elapsed * state->delta / state->length;
    state->remaining = uint16_t(state->remaining - 1);
    return int16_t(value);
}

// Steps the volume and panning envelopes of every active channel; inactive channels keep
// their envelope states and values.
void UpdateEnvelopes(Player *player) {
    const Module *module = player->module;
    for (int32_t i = 0; i < module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        if (channel->active == 0) continue;
        EnvelopeState *volume = &channel->volumeEnvelope;
        if (volume->envelope != EnvelopeNone) {
            channel->volumeEnvelopeValue =
                StepEnvelope(volume, &module->volumeEnvelopes[volume->envelope], 8);
        }
        EnvelopeState *panning = &channel->panningEnvelope;
        if (panning->envelope != EnvelopeNone) {
            channel->panningEnvelopeValue =
                StepEnvelope(panning, &module->panningEnvelopes[panning->envelope], 7);
        }
    }
}

// Releases the first stage that holds the envelope: the earlier sustain point if one comes
// before the loop end (or there is no loop), otherwise the loop.
void ReleaseEnvelope(EnvelopeState *state) {
    if (state->loopEnd > state->sustainA || state->loopEnd > state->sustainB) {
        if (state->sustainA <= state->sustainB) {
            state->sustainA = EnvelopeNone;
        } else {
            state->sustainB = EnvelopeNone;
        }
    } else {
        state->loopEnd = EnvelopeNone;
    }
}
