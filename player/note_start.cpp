// The two note starts: an instrument change builds the channel's voice chain for the
// instrument (TriggerInstrument), and the tick's note start restarts the envelopes and the
// voice from the note's start position (TriggerNote).
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"
#include "player/player_internal.h"

namespace {

// Restarts an envelope state at its first point with the envelope's hold points and loop.
void RestartEnvelope(EnvelopeState *state, const Envelope *envelopes) {
    state->remaining = 0;
    state->point = 0;
    if (state->envelope == EnvelopeNone) return;
    const Envelope *envelope = &envelopes[state->envelope];
    state->sustainA = envelope->sustainA;
    state->sustainB = envelope->sustainB;
    state->loopEnd = envelope->loopEnd;
}

} // namespace

// Rebuilds the channel's voice chain (SampleSource, Resampler, StereoDelay) for instrument
// number n (1-based). Returns 1 on success; 0 for a number beyond the module, an instrument
// that is not a sample instrument, an empty sample or a node that cannot be made, leaving
// the chain empty and the channel without instrument. The note is not started.
int32_t TriggerInstrument(Player *player, Channel *channel, int32_t instrumentNumber) {
    const Module *module = player->module;
    NodeListDisposeAll(&channel->voiceChain);
    channel->instrument = 0;
    if (instrumentNumber < 1 || instrumentNumber > module->instrumentCount) return 0;
    const Instrument *instrument = module->instruments[instrumentNumber - 1];
    channel->volumeEnvelope.envelope = instrument->volumeEnvelope;
    channel->panningEnvelope.envelope = instrument->panningEnvelope;
    if (instrument->kind != 1) return 0;
    const Sample *sample = module->samples[instrument->sampleNumber];
    if (sample->data == nullptr || sample->frameCount == 0) return 0;

    const int32_t loopType = instrument->flags & 3;
    const int32_t loopStart = loopType != 0 ? int32_t(instrument->loopStart) : 0;
    const int32_t loopLength = loopType != 0 ? int32_t(instrument->loopLength) : 0;
    AudioNode *source =
        NewSampleSource(sample->data, loopStart, loopLength, sample->frameCount, loopType);
    AudioNode *resampler = NewResampler();
    AudioNode *delay = NewStereoDelay(player->delayTable);
    if (source == nullptr || resampler == nullptr || delay == nullptr) {
        if (source != nullptr) source->Dispose(source);
        if (resampler != nullptr) resampler->Dispose(resampler);
        if (delay != nullptr) delay->Dispose(delay);
        return 0;
    }
    NodeListAddTail(&channel->voiceChain, source);
    NodeListAddTail(&channel->voiceChain, resampler);
    NodeListAddTail(&channel->voiceChain, delay);
    channel->instrument = instrumentNumber;
    return 1;
}

// Starts the channel's note: both envelopes from their first point, the voice chain reset
// and sent its direction and start position (direction first: the position counts from the
// end when playing backwards), vibrato from phase 0, and the channel active.
void TriggerNote(const Module *module, Channel *channel) {
    channel->volumeEnvelopeValue = 16384;
    channel->panningEnvelopeValue = 0;
    RestartEnvelope(&channel->volumeEnvelope, module->volumeEnvelopes);
    RestartEnvelope(&channel->panningEnvelope, module->panningEnvelopes);
    if (!NodeListIsEmpty(&channel->voiceChain)) {
        AudioNode *last = channel->voiceChain.tailPred;
        last->Reset(last);
    }
    const TagItem tags[] = {
        {Backwards, channel->playBackwards != 0 ? 1 : 0},
        {Position, channel->sampleOffset},
        {TagEnd, 0},
    };
    NodeListSet(&channel->voiceChain, tags);
    channel->vibratoPhase = 0;
    channel->sampleOffset = 0;
    channel->active = 1;
}
