// The engine's own steps, called from inside the player: player/*.cpp and the player's unit
// tests include this header; everything else uses player/player.h.
#pragma once

#include "player/player.h"

// --- player object -------------------------------------------------------------------
void ResetChannels(Player *player, int32_t audible);

// --- render loop ---------------------------------------------------------------------
void MixChannel(Player *player, int32_t channelIndex, int32_t mixPosition, int32_t frames);
void ConvertMix(const Player *player, uint32_t frames, int16_t *output);
#if defined(__x86_64__)
// The conversion's AVX2 loop (player/convert_mix_avx2.cpp): converts samples mix samples with
// gain and its clip threshold when there are at least 16 and returns how many it converted
// (all of them, or none).
size_t ConvertRangeAvx2(const int32_t *mix, size_t samples, int16_t *output, int32_t gain,
                        int32_t threshold);
#endif

// --- tick scheduler ------------------------------------------------------------------
int32_t RunTick(Player *player, int32_t frameOffset);

// Runs the tick when one is due (frameOffset: the frames of the request before it) and returns
// the frames up to the next tick, at most remaining; stop receives RunTick's result, 0 when no
// tick ran. RenderFrames and RunSequencer both cut their requests with it, so the ticks fall on
// the same frames and the reports carry the same offsets.
static inline uint32_t NextSlice(Player *player, uint32_t frameOffset, uint32_t remaining,
                                 int32_t *stop) {
    *stop = 0;
    if (player->framesToTick == 0) *stop = RunTick(player, int32_t(frameOffset));
    const uint32_t ticking = uint32_t(player->framesToTick);
    return ticking < remaining ? ticking : remaining;
}

// Sets the six speed-scaled limits (volume 0..64, panning -128..128, pitch 96..864, each
// times speed) for the player's current speed.
void SetSpeedLimits(Player *player);

// --- row processing ------------------------------------------------------------------
void ProcessRow(Player *player);
int32_t TriggerInstrument(Player *player, Channel *channel, int32_t instrumentNumber);
void ApplyInstrumentDefaults(Player *player, Channel *channel);

// --- effects -------------------------------------------------------------------------
void ApplyEffect(Player *player, Channel *channel, uint8_t command, uint8_t parameter);
void ApplyExtendedEffect(Player *player, Channel *channel, uint8_t parameter);

// --- per-tick modulation -------------------------------------------------------------
void ApplySlides(Player *player);
void UpdateVoices(Player *player);
void SendPitchStep(Player *player, Channel *channel, uint16_t pitch);

// --- envelopes -----------------------------------------------------------------------
void TriggerNote(const Module *module, Channel *channel);
int16_t StepEnvelope(EnvelopeState *state, const Envelope *envelope, int32_t shift);
void UpdateEnvelopes(Player *player);
void ReleaseEnvelope(EnvelopeState *state);

// --- echo switching ------------------------------------------------------------------
void EnableEcho(Player *player, Channel *channel, int32_t echoKind);
void EnableEchoAll(Player *player);
void DisableEcho(Channel *channel, int32_t echoKind);
void DisableEchoAll(Player *player);
void ApplyEchoParameters(Player *player, Channel *channel);
