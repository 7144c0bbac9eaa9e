// Row processing: the cells of one pattern row applied to the channels (instrument changes,
// notes, key-offs, instrument defaults, effects), and the voice chain build of an
// instrument change.
#include "base/clamp.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "player/player_internal.h"

namespace {

// Tone portamento (commands 3 and 5) in either column turns a note into a target.
bool HasTonePortamento(const NoteCell *cell) {
    return cell->command1 == 3 || cell->command1 == 5 || cell->command2 == 3 || cell->command2 == 5;
}

// Key-off: without a volume envelope the note stops at once and the panning envelope is
// dropped; otherwise the next hold stage of both envelopes is released.
void KeyOff(Channel *channel) {
    if (channel->volumeEnvelope.envelope == EnvelopeNone) {
        channel->panningEnvelope.envelope = EnvelopeNone;
        channel->active = 0;
        return;
    }
    ReleaseEnvelope(&channel->volumeEnvelope);
    if (channel->panningEnvelope.envelope != EnvelopeNone) {
        ReleaseEnvelope(&channel->panningEnvelope);
    }
}

} // namespace

// Applies the current row of the current pattern to every channel, track by track: per-row
// reset, instrument change, note or key-off, instrument defaults, then both effect columns.
void ProcessRow(Player *player) {
    const Module *module = player->module;
    const Pattern *pattern = module->patterns[player->pattern];
    const NoteCell *row = &pattern->cells[size_t(player->row) * module->trackCount];
    for (int32_t t = 0; t < module->trackCount; ++t) {
        Channel *channel = &player->channels[t];
        const NoteCell *cell = &row[t];
        const bool tonePortamento = HasTonePortamento(cell);

        channel->playBackwards = 0;
        channel->triggerCountdown = CountdownIdle;
        channel->cutCountdown = CountdownIdle;
        channel->retriggerInterval = 0;
        channel->sampleOffset = 0;

        if (cell->instrument != 0 && cell->octave != 0 && !tonePortamento) {
            TriggerInstrument(player, channel, cell->instrument);
        }
        if (cell->octave != 0) {
            if (cell->note > 11) {
                KeyOff(channel);
            } else {
                const int32_t pitch = (cell->octave * 12 + cell->note) * 8;
                if (tonePortamento) {
                    channel->portamentoTarget = int16_t(pitch);
                } else {
                    channel->pitch = player->speed * pitch;
                    channel->triggerCountdown = 0;
                }
            }
        }
        if (cell->instrument != 0) ApplyInstrumentDefaults(player, channel);
        if (cell->command1 != 0 || cell->parameter1 != 0) {
            ApplyEffect(player, channel, cell->command1, cell->parameter1);
        }
        if (cell->command2 != 0 || cell->parameter2 != 0) {
            ApplyEffect(player, channel, cell->command2, cell->parameter2);
        }
    }
}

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

// Restarts both envelopes from their first point and sets volume and panning to the
// defaults of the channel's current instrument; does nothing for a channel without one.
// The defaults come from the file unchecked, so they are limited to the ranges the gains
// and the stereo delay accept (the values the next tick's clamp would give anyway).
void ApplyInstrumentDefaults(Player *player, Channel *channel) {
    if (channel->instrument == 0) return;
    const Instrument *instrument = player->module->instruments[channel->instrument - 1];
    EnvelopeState *states[2] = {&channel->volumeEnvelope, &channel->panningEnvelope};
    for (EnvelopeState *state : states) {
        state->remaining = 0;
        state->point = 0;
    }
    channel->volume = player->speed * Clamp(instrument->volume, 0, 64);
    channel->panning = player->speed * Clamp(instrument->panning, -128, 128);
}
