// Per-tick modulation: slides and tone portamento, vibrato and arpeggio, the conversion of
// pitch into a resampling step, and the stereo gains.
#include "base/clamp.h"
#include "nodes/resampler.h"
#include "player/pitch_tables.h"
#include "player/player_internal.h"

namespace {

int32_t Magnitude(int32_t value) {
    return value < 0 ? -value : value;
}

// Natural pitch of the lowest note (octave 1, semitone 0); PitchTable starts there.
constexpr uint32_t LowestPitch = 96;

} // namespace

// Moves every channel's volume, panning and pitch by their slides and tone portamento and
// clamps them to the limits of the current speed; then applies the global volume slide.
void ApplySlides(Player *player) {
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        channel->volume =
            Clamp(channel->volume + channel->volumeSlide, player->volumeMin, player->volumeMax);
        channel->panning =
            Clamp(channel->panning + channel->panningSlide, player->panningMin, player->panningMax);
        if (channel->portamentoStep != 0) {
            const int32_t target = channel->portamentoTarget * player->speed;
            channel->pitch += channel->portamentoStep;
            if (channel->portamentoStep > 0 && channel->pitch > target) channel->pitch = target;
            if (channel->portamentoStep < 0 && channel->pitch < target) channel->pitch = target;
        }
        channel->pitch =
            Clamp(channel->pitch + channel->pitchSlide, player->pitchMin, player->pitchMax);
    }
    const int16_t globalVolume = int16_t(player->globalVolume + player->globalVolumeSlide);
    player->globalVolume = int16_t(Clamp(globalVolume, 0, 64));
}

// Sends every channel its pitch step (with vibrato and the arpeggio offset of this tick) and
// its panning, and computes its left and right gains from volume, envelopes, global volume
// and panning (linear law: the far side falls to 0 at full pan).
void UpdateVoices(Player *player) {
    const int32_t speed = player->speed;
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        const int32_t vibrato = (channel->vibratoDepth * VibratoTable[channel->vibratoPhase]) >> 8;
        channel->vibratoPhase = int16_t((channel->vibratoPhase + channel->vibratoSpeed) & 63);
        const uint16_t pitch =
            uint16_t(channel->pitch + channel->arpeggio[player->arpeggioTick] + vibrato);
        SendPitchStep(player, channel, pitch);

        const int32_t pan = channel->panning * 128 / speed;
        int32_t level = channel->volume * 256 / speed;
        level = (level * channel->volumeEnvelopeValue) >> 14;
        const int32_t amplitude = (level * player->globalVolume) >> 6;
        const int32_t place =
            pan + (((16384 - Magnitude(pan)) * channel->panningEnvelopeValue) >> 14);
        if (place > 0) {
            channel->gainLeft = int16_t(((16384 - place) * amplitude) >> 14);
            channel->gainRight = int16_t(amplitude);
        } else if (place < 0) {
            channel->gainLeft = int16_t(amplitude);
            channel->gainRight = int16_t(((16384 + place) * amplitude) >> 14);
        } else {
            channel->gainLeft = int16_t(amplitude);
            channel->gainRight = int16_t(amplitude);
        }

        const TagItem tags[] = {{Panning, channel->panning / speed}, {TagEnd, 0}};
        NodeListSet(&channel->voiceChain, tags);
    }
}

// Converts pitch (speed-scaled eighths of a semitone) into the 16.16 resampling step of the
// channel's instrument and sends it to the voice chain. Nothing is sent for a channel
// without a sample instrument. Pitches below the lowest note play as the lowest note, and
// the step never exceeds what the resampler accepts.
void SendPitchStep(Player *player, Channel *channel, uint16_t pitch) {
    const Module *module = player->module;
    if (channel->instrument == 0 || channel->instrument > module->instrumentCount) return;
    const Instrument *instrument = module->instruments[channel->instrument - 1];
    if (instrument == nullptr || instrument->kind != 1) return;

    const uint32_t speed = uint32_t(player->speed);
    uint32_t natural = pitch / speed;
    uint32_t fraction = pitch % speed;
    // Vibrato can carry the lowest note below the table; the octave count would wrap.
    if (natural < LowestPitch) {
        natural = LowestPitch;
        fraction = 0;
    }
    const uint32_t octaves = (natural - LowestPitch) / 96;
    const uint32_t degree = (natural - LowestPitch) % 96;

    uint64_t step = ResamplerMaxStep;
    // From 20 octaves above the lowest note on, every step lies beyond the limit.
    if (octaves < 20) {
        const uint64_t product = uint64_t(PitchTable[degree]) * FinePitchTables[speed][fraction] *
                                 instrument->c3Frequency;
        step = product >> (19 - octaves);
        step /= player->mixFrequency;
        if (step > uint64_t(ResamplerMaxStep)) step = ResamplerMaxStep;
    }
    const TagItem tags[] = {{PitchStep, int32_t(step)}, {TagEnd, 0}};
    NodeListSet(&channel->voiceChain, tags);
}
