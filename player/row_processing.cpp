// Row processing: the cells of one pattern row applied to the channels (instrument changes,
// notes, key-offs, instrument defaults, effects).
#include "base/clamp.h"
#include "module/effect_commands.h"
#include "player/player_internal.h"

namespace {

// Tone portamento (commands 3 and 5) in either column turns a note into a target.
bool HasTonePortamento(const NoteCell *cell) {
    const auto slides = [](uint8_t command) {
        return command == EffectTonePortamento || command == EffectTonePortamentoVolumeSlide;
    };
    return slides(cell->command1) || slides(cell->command2);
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
