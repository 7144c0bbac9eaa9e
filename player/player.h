// The playback state of one module and the operations its users may call: the stream, the
// tools and the fuzzers. The engine's own steps (tick, rows, effects, modulation, envelopes,
// echo switching, mixing) are declared in player/player_internal.h.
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
};
// How the song position moves after a processed row (Player playMode).
enum PlayMode : int32_t {
    PlayIdle = 0,             // no row is processed, the position stays
    PlayLoopPattern = 1,      // next row, after the last row row 0 of the same pattern
    PlaySong = 2,             // next row, next order, after the last order order 0 again
    PlayStepForward = 3,      // one row as PlayLoopPattern, then PlayIdle
    PlayPatternBackwards = 4, // previous row, before row 0 the pattern's last row
    PlayStepBackward = 5,     // one row as PlayPatternBackwards, then PlayIdle
    PlaySongOnce = 6,         // as PlaySong; the wrap of the order list stops the player
    DefaultPlayMode = PlaySongOnce,
};

// Why a row started: the move of the sequencer that led to it (see GetRowStart).
enum RowStartCause : int32_t {
    RowStartFirst = 0,       // the first row after CreatePlayer or ResetPlayer
    RowStartNext = 1,        // the row advance of the play mode, within the order list
    RowStartOrderWrap = 2,   // the row advance went past the last order to order 0
    RowStartJump = 3,        // a position jump (with or without a break on the same row)
    RowStartBreak = 4,       // a pattern break
    RowStartLoop = 5,        // a pattern loop back to its start
    RowStartSetPosition = 6, // SetPosition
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
    int32_t peak; // largest weighted sample magnitude of the last RenderFrames call while
                  // peaks are measured, 0..32768 (the mix's units); 0 when muted or silent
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
    int32_t nextRowCause;  // RowStartCause of the coming row start, before its requests
    int32_t rowCause;      // RowStartCause of the latest row start
    int32_t rowLoopCount;  // loopCount when the latest row started
    int32_t loopEndInRow;  // the processed row held a pattern loop end; cleared at row start
    // 1: every channel is pulled through its node chains, none is rendered the fused way (the
    // output is the same; tests compare the two); 0 at creation.
    int32_t forceChained;
    // VectorPath of the fused path: the processor's best, asked once at creation; a lower one
    // gives the same output (tests run each).
    int32_t vectorPath;
    int32_t peakMetering; // RenderFrames measures every channel's peak
    // 1: in play mode 6 the wrap of the order list stops the player at the start of the row it
    // wrapped to, which is neither processed nor reported; 0 at creation: that row still plays
    // and the player stops after it. Kept by ResetPlayer.
    int32_t wrapStops;
};

// What GetRowStart tells about the latest row start.
struct RowStart {
    int32_t cause;     // RowStartCause
    int32_t loopCount; // pattern loop passes still to play when the row started, 0 none
};

// What GetRowTiming tells: the speed and tempo in force.
struct RowTiming {
    int32_t speed; // ticks per row, 1..31
    int32_t tempo; // 32..255
};

// --- player object -------------------------------------------------------------------
// Returns a new player for module (borrowed, must outlive it) at mixFrequency Hz (8000 to
// 192000) with buffers for bufferFrames frames (above 0), at the start of song 0 in play
// mode 6; null for other values or when memory runs out.
Player *CreatePlayer(const Module *module, uint32_t mixFrequency, uint32_t bufferFrames);
// Releases the player and every node of its channels; null is ignored.
void DestroyPlayer(Player *player);
// Sets the output gain to 2^(dB/6) divided among the tracks, and its clip threshold.
void SetAmplification(Player *player, int16_t dB);
// Moves to row of order in song from the next row start on; a position outside the module
// is ignored.
void SetPosition(Player *player, uint32_t song, uint32_t order, uint32_t row);
// Installs the callback that RenderFrames calls at every reported row start; null disables it.
void SetPositionCallback(Player *player, PositionCallback callback, uintptr_t userData);
// Returns the player to its start state; audible 0 mutes every channel.
void ResetPlayer(Player *player, int32_t audible);

// --- render loop ---------------------------------------------------------------------
// Renders up to frames stereo frames (at most the buffer size) into output; returns the
// frames rendered, fewer only when the player is stopped.
uint32_t RenderFrames(Player *player, uint32_t frames, int16_t *output);

// Starts (enabled not 0) or stops measuring every channel's peak in RenderFrames, for level
// meters; the peaks start at 0. The output is the same either way.
void SetPeakMetering(Player *player, int32_t enabled);
// The largest magnitude of channel channelIndex's samples weighted by its gains, as the mix
// receives them (2.14 gains: a full-scale sample at gain 1.0 is 32768), over the last
// RenderFrames call while peaks are measured; 0 for a muted, silent or inactive channel and
// while they are not measured. channelIndex must be below the module's track count.
int32_t ChannelPeak(const Player *player, int32_t channelIndex);

// Chooses what the wrap of the order list does in play mode 6: enabled 1 stops the player at
// the start of the row it wrapped to, so that nothing that row would start is heard (the row
// start is reported as stopped: order, pattern and row -1, and RenderFrames returns there);
// enabled 0, as at creation, plays that row and stops after it. Other values are refused and
// change nothing.
void SetWrapStops(Player *player, int32_t enabled);

// --- player snapshots ----------------------------------------------------------------
// A copy of everything that decides a player's future output; owned by the caller.
struct PlayerSnapshot;
// Takes a copy of the player's state: position, timing, requests and loops, the channels with
// their envelopes and countdowns, and every node of every chain (sample positions and loop
// events, resampler windows, stereo delay histories, echo lines, packed). Scratch buffers are
// not copied. Returns null when memory runs out. The snapshot borrows the module as the
// player does and outlives the player it came from.
PlayerSnapshot *SavePlayerState(const Player *player);
// Puts the state saved in snapshot into player, rebuilding its node chains; from then on
// RenderFrames gives exactly the frames the saved player would have given. snapshot must come
// from a player of the same module and mix frequency (another one is refused: 0, nothing
// changes). The player keeps its own settings: position callback and user data, gain and clip
// threshold, channel mutes, peak metering (the peaks start at 0), forced chaining, vector
// path, wrapStops and buffers. Returns 1, or 0 when memory runs out, in which case the player
// is left as it was. The snapshot is only read: players on several threads may restore from
// one snapshot at once.
int32_t RestorePlayerState(Player *player, const PlayerSnapshot *snapshot);
// Releases snapshot; null is ignored.
void FreePlayerSnapshot(PlayerSnapshot *snapshot);
// The bytes of memory snapshot holds, for memory budgets.
size_t PlayerSnapshotBytes(const PlayerSnapshot *snapshot);

// --- operations for tools and fuzzers ------------------------------------------------
// Sets the play mode (PlayMode, 0..6), read at the next row start; other values are refused
// and change nothing. Does not leave the stopped state.
void SetPlayMode(Player *player, int32_t mode);

// Mutes (muted not 0) or unmutes channel channelIndex (0 to trackCount - 1): a muted
// channel is still pulled, so it keeps its course, but not mixed. Other indexes are refused.
void MuteChannel(Player *player, int32_t channelIndex, int32_t muted);
// Makes the fused render path use vectorPath (a VectorPath of nodes/voice_mix.h) where this
// processor runs it, so that benchmarks can time each; a path above the processor's best is
// ignored. Every path gives the same output.
void SetVectorPath(Player *player, int32_t vectorPath);

// Runs the sequencer for frames frames exactly as RenderFrames would, ticks, position reports
// and their frame offsets included, but pulls no voice and writes no output: the song's
// course alone, for measuring it. The channels' active flags are left as the ticks set them,
// so a later RenderFrames pulls the voices that started meanwhile from their beginning.
// Returns the frames run, fewer than asked only when the player is stopped (as RenderFrames);
// frames above 0x7FFFFFFF count as 0x7FFFFFFF. A request for 0 frames does nothing.
uint32_t RunSequencer(Player *player, uint32_t frames);

// Returns 1 while some channel can still make sound by itself: it was still pulled (its voice
// or echo gave frames at the last pull) or it has a note start pending within 65535 ticks;
// else 0. A stopped player that returns 0 stays silent; a playing one may start notes again
// at a later row.
int32_t CanStillSound(const Player *player);

// Tells why the latest row start happened and the pattern loop passes then left. Both are
// fixed when the row starts, before its position report, so they are valid inside the
// position callback for the row it reports, and after the tick until the next row start.
// A jump, break or loop that lands on the row the row advance chose keeps the advance's
// cause; a jump and a break on one row count as the jump; a loop wins over both, and a jump
// or break that lands on the start of the pattern loop whose end the row held counts as the
// loop (after the loop's last pass its start is order 0, row 0 again); the wrap of
// the order list wins over a jump, break or loop on the song's last row (in mode 6 the song
// ends there). Row-start ticks held by a pattern delay or the stopped state start no row and
// change nothing; in idle mode a row start that processes no row keeps the cause that led
// to the position.
RowStart GetRowStart(const Player *player);

// The frames of the tick that starts now at mixFrequency and tempo (32..255): 5 x mixFrequency
// / (2 x tempo), with the division's remainder carried in *remainder (the player's
// tickRemainder) so that no frame is lost or gained over time. The scheduler's own rule, for
// callers that follow the ticks of a row they saw start.
int32_t NextTickFrames(uint32_t mixFrequency, int32_t tempo, int32_t *remainder);

// Returns the speed and tempo in force. After a row-start tick they are those the row plays
// at, F commands of the row included. Inside the position callback the reported row's F
// commands are not yet read: there they are still those the previous row played at.
RowTiming GetRowTiming(const Player *player);
