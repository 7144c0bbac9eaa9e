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

namespace {

// Takes pitch in speed-scaled eighths of a semitone; writes the 16.16 resampling step of the
// channel's instrument through step and returns true, or returns false for a channel without
// a sample instrument. Pitches below the lowest note play as the lowest note, and the step
// never exceeds what the resampler accepts.
bool PitchStepFor(const Player *player, const Channel *channel, uint16_t pitch, int32_t *step) {
    const Module *module = player->module;
    if (channel->instrument == 0 || channel->instrument > module->instrumentCount) return false;
    const Instrument *instrument = module->instruments[channel->instrument - 1];
    if (instrument == nullptr || instrument->kind != 1) return false;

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

    uint64_t result = ResamplerMaxStep;
    // From 20 octaves above the lowest note on, every step lies beyond the limit.
    if (octaves < 20) {
        const uint64_t product = uint64_t(PitchTable[degree]) * FinePitchTables[speed][fraction] *
                                 instrument->c3Frequency;
        result = product >> (19 - octaves);
        result /= player->mixFrequency;
        if (result > uint64_t(ResamplerMaxStep)) result = ResamplerMaxStep;
    }
    *step = int32_t(result);
    return true;
}

} // namespace

// Sends every channel its pitch step (with vibrato and the arpeggio offset of this tick) and
// its panning, in one tag list (each tag is taken by one node kind, so this is the same as
// sending them one after the other), and computes its left and right gains from volume,
// envelopes, global volume and panning (linear law: the far side falls to 0 at full pan).
void UpdateVoices(Player *player) {
    const int32_t speed = player->speed;
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        const int32_t vibrato = (channel->vibratoDepth * VibratoTable[channel->vibratoPhase]) >> 8;
        channel->vibratoPhase = int16_t((channel->vibratoPhase + channel->vibratoSpeed) & 63);
        const uint16_t pitch =
            uint16_t(channel->pitch + channel->arpeggio[player->arpeggioTick] + vibrato);
        TagItem tags[3] = {{PitchStep, 0}, {Panning, channel->panning / speed}, {TagEnd, 0}};
        const bool stepped = PitchStepFor(player, channel, pitch, &tags[0].value);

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

        NodeListSet(&channel->voiceChain, stepped ? tags : tags + 1);
    }
}

// Converts pitch (speed-scaled eighths of a semitone) into the 16.16 resampling step of the
// channel's instrument (PitchStepFor) and sends it to the voice chain; nothing is sent for a
// channel without a sample instrument.
void SendPitchStep(Player *player, Channel *channel, uint16_t pitch) {
    TagItem tags[] = {{PitchStep, 0}, {TagEnd, 0}};
    if (PitchStepFor(player, channel, pitch, &tags[0].value))
        NodeListSet(&channel->voiceChain, tags);
}
