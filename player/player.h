// The playback state of one module and the engine's public operations.
// Volume, panning and pitch (with their slides, limits, arpeggio offsets and vibrato depth)
// are stored multiplied by the current speed; pitch is in eighths of a semitone.
#pragma once

#include "module/module.h"
#include "nodes/audio_node.h"
#include "nodes/stereo_delay.h"

enum : int32_t {
    CountdownIdle = 0x7FFFFFFF, // a trigger or cut countdown with nothing pending
    PlayerStopped = 0x7FFFFFFF, // patternDelay of the stopped state
    StoppedThreshold = 16,      // patternDelay from which the player is stopped
    NoRequest = -1,             // breakRow, jumpOrder, loopJump without a request
    DefaultSpeed = 6,           // ticks per row of a new or reset player
    DefaultTempo = 125,         // beats per minute of a new or reset player
    DefaultPlayMode = 6,        // play the song once
    MaxPitchStep = 1008 << 16,  // largest resampling step sent (16.16)
};
constexpr uint16_t EnvelopeNone = 0xFFFF; // no envelope, hold point or loop end

struct PositionReport {
    int32_t order; // position whose row starts now; -1 in all three while stopped
    int32_t pattern;
    int32_t row;
    int32_t frameOffset; // frames of the current RenderFrames call before the row start
    int32_t tempo;       // tempo set by an F command since the previous report, 0 if none
    int32_t speed;       // ticks per row
};

// Called at row starts from inside RenderFrames; must not call back into the player.
using PositionCallback = void (*)(uintptr_t userData, const PositionReport *report);

struct EnvelopeState {
    uint16_t envelope;  // index into the module's envelopes of this kind, 0xFFFF none
    uint16_t remaining; // ticks left in the current segment; 0 = at a point
    uint16_t point;     // point the envelope is at or moving toward
    int16_t length;     // segment length in ticks
    int32_t delta;      // scaled value change over the segment, -32768..32768
    int16_t start;      // scaled value at the segment start
    uint16_t sustainA;  // working copies of the hold points and loop end, 0xFFFF none
    uint16_t sustainB;
    uint16_t loopEnd;
};

struct Channel {
    int32_t instrument;   // 1-based instrument whose voice chain is built, 0 none
    int32_t active;       // the render loop pulls this channel
    int32_t muted;        // pulled but not mixed
    NodeList voiceChain;  // empty, or SampleSource, Resampler, StereoDelay
    NodeList effectChain; // VoiceTap, then at most one Echo
    int16_t gainLeft;     // 2.14, 16384 = 1.0
    int16_t gainRight;    // 2.14
    int32_t volume;       // 0..64 x speed
    int32_t panning;      // -128 x speed..128 x speed
    int32_t pitch;        // eighths of a semitone x speed
    int16_t volumeSlide;  // per tick, speed-scaled
    int16_t panningSlide;
    int16_t pitchSlide;
    int16_t portamentoStep;   // tone portamento change of pitch per tick
    int16_t arpeggio[3];      // speed-scaled pitch offsets; entry 0 stays 0
    int16_t portamentoTarget; // unscaled eighths of a semitone
    int16_t vibratoSpeed;     // phase step per tick
    int16_t vibratoDepth;     // speed-scaled
    int16_t vibratoPhase;     // 0..63
    EnvelopeState volumeEnvelope;
    EnvelopeState panningEnvelope;
    int16_t volumeEnvelopeValue;  // 2.14 factor, 16384 = 1.0
    int16_t panningEnvelopeValue; // 2.14 offset, -16384..16384
    int32_t triggerCountdown;     // ticks until the note starts; 0x7FFFFFFF idle
    int32_t cutCountdown;         // ticks until the volume is cut; 0x7FFFFFFF idle
    int32_t retriggerInterval;    // ticks between restarts, 0 none
    int32_t sampleOffset;         // start frame of the next note start
    int32_t playBackwards;        // the next note start plays backwards
    uint8_t memVolumeSlide;       // last non-zero parameters of commands 10, 25, 1, 2, 3, 5, 4, 6
    uint8_t memPanningSlide;
    uint8_t memPortaUp;
    uint8_t memPortaDown;
    uint8_t memTonePorta;
    uint8_t memTonePortaVolSlide;
    uint8_t memVibrato;
    uint8_t memVibratoVolSlide;
    int32_t echoDelay; // 0..255, this channel's echo values
    int32_t echoFeedback;
    int32_t echoMix;
    int32_t echoCross;
};

struct Player {
    uint32_t mixFrequency; // Hz, 8000..192000
    const Module *module;  // borrowed; outlives the player
    Channel *channels;     // trackCount entries, owned
    int32_t playMode;      // 0..6, 6 at creation
    int32_t pattern;       // the current song's order list entry at order
    int32_t song;
    int32_t row;
    int32_t order;
    int32_t tick;          // 0..speed-1
    int32_t speed;         // ticks per row, 1..31
    int32_t tempo;         // 32..255
    int32_t reportTempo;   // tempo set since the last report, 0 none
    int32_t tickRemainder; // carried remainder of the frames-per-tick division
    int32_t framesToTick;  // frames before the next tick; 0 = tick due
    int32_t patternDelay;  // rows to wait; 16 or more = stopped
    int32_t songEnded;     // the order list wrapped in mode 6
    int32_t breakRow;      // pending break row, -1 none
    int32_t jumpOrder;     // pending jump order, -1 none
    int32_t loopJump;      // pending loop jump, -1 none
    int32_t loopCount;     // loop repetitions still to play
    int32_t loopOrder;     // loop start
    int32_t loopRow;
    int16_t globalVolume;      // 0..64
    int16_t globalVolumeSlide; // per tick
    uint8_t memGlobalVolumeSlide;
    int16_t *channelBuffer; // bufferFrames stereo frames, owned
    int32_t *mixBuffer;     // bufferFrames stereo frames, owned
    PositionCallback positionCallback;
    uintptr_t callbackUserData;
    PositionReport report;
    int16_t volumeMin;                     // 0
    int16_t volumeMax;                     // 64 x speed
    int16_t panningMin;                    // -128 x speed
    int16_t panningMax;                    // 128 x speed
    int16_t pitchMin;                      // 96 x speed
    int16_t pitchMax;                      // 864 x speed
    uint8_t arpeggioTick;                  // 0, 1, 2
    int32_t gain;                          // output gain per channel, 16.16
    int32_t clipThreshold;                 // 0x7FFFFFFF / gain
    int32_t stepReport;                    // a single step moved the row; report once
    int16_t delayTable[DelayTableEntries]; // StereoDelay delays in frames
    uint32_t bufferFrames; // frames the two buffers hold: the largest RenderFrames request
    // 1: every channel is pulled through its node chains, none is rendered the fused way (the
    // output is the same; tests compare the two); 0 at creation.
    int32_t forceChained;
};

// --- player object -------------------------------------------------------------------
Player *CreatePlayer(const Module *module, uint32_t mixFrequency, uint32_t bufferFrames);
void DestroyPlayer(Player *player);
void SetAmplification(Player *player, int16_t dB);
void SetPosition(Player *player, uint32_t song, uint32_t order, uint32_t row);
void SetPositionCallback(Player *player, PositionCallback callback, uintptr_t userData);
void ResetPlayer(Player *player, int32_t audible);
void ResetChannels(Player *player, int32_t audible);

// --- render loop ---------------------------------------------------------------------
uint32_t RenderFrames(Player *player, uint32_t frames, int16_t *output);
void MixChannel(Player *player, int32_t channelIndex, int32_t mixPosition, int32_t frames);
void ConvertMix(const Player *player, uint32_t frames, int16_t *output);

// --- tick scheduler ------------------------------------------------------------------
int32_t RunTick(Player *player, int32_t frameOffset);
void ApplyPositionChanges(Player *player);
void ReportPosition(Player *player, int32_t frameOffset);
void ReportStopped(Player *player, int32_t frameOffset);
void ScanTempoCommands(Player *player);
void AdvanceRow(Player *player);
void NextOrder(Player *player);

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
