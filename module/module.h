// The loaded module: plain records owned by one Module, built complete by the loader and
// never changed afterwards. The player trusts every invariant listed with the records.
#pragma once

#include "base/c_library.h"

// One pattern cell, eight bytes.
struct NoteCell {
    uint8_t note;       // semitone 0..11; above 11 with a non-zero octave: key-off
    uint8_t octave;     // 0: the cell has no note
    uint8_t instrument; // 1-based instrument number, 0 none; not checked against the module
    uint8_t command1;   // first effect command
    uint8_t parameter1;
    uint8_t command2; // second effect command
    uint8_t parameter2;
    uint8_t spare; // always 0
};
static_assert(sizeof(NoteCell) == 8);

struct EnvelopePoint {
    uint16_t position; // ticks from the envelope's start, 0..2048 (not necessarily ascending)
    int16_t value;     // volume 0..64 (64 full), panning -128..128 (0 centre)
};

struct Envelope {
    uint16_t instrument;      // 1-based owner, 0xFFFF none
    uint16_t lastPoint;       // 0..31; the envelope has lastPoint + 1 points
    uint16_t loopStart;       // point index or 0xFFFF; loopStart <= loopEnd <= lastPoint when set
    uint16_t loopEnd;         // point index or 0xFFFF; set together with loopStart
    uint16_t sustainA;        // point index or 0xFFFF, at most lastPoint
    uint16_t sustainB;        // point index or 0xFFFF, at most lastPoint; sustainA <= sustainB
    EnvelopePoint points[32]; // points beyond lastPoint are zero
};

struct Instrument {
    char *name;               // at most 30 characters
    uint16_t volume;          // default volume 0..64, as the file gives it (unchecked)
    int16_t panning;          // default panning -128..128, as the file gives it (unchecked)
    uint16_t kind;            // 1 = sample instrument (the only kind loaded)
    uint16_t volumeEnvelope;  // index into volumeEnvelopes, 0xFFFF none
    uint16_t panningEnvelope; // index into panningEnvelopes, 0xFFFF none
    uint32_t c3Frequency;     // Hz at the reference pitch, 2000..192000
    uint16_t sampleNumber;    // 0-based index into samples, below sampleCount
    uint32_t loopStart;       // first loop frame; 0 without loop
    uint32_t loopLength;      // loop frames; >= 1 with a loop, 0 without; inside the sample
    uint16_t flags;           // bits 0-1 loop type: 0 none, 1 forward, 2 ping-pong (3 kept)
};

struct Sample {
    int32_t frameCount; // mono frames, 0..2^31-1
    int16_t *data;      // frameCount samples; null exactly when frameCount is 0
};

struct Song {
    char *name;          // at most 44 characters
    uint16_t orderCount; // at least 1
    uint16_t *orders;    // pattern numbers, each below patternCount
};

struct Pattern {
    uint16_t rowCount; // 1..65535
    NoteCell *cells;   // rowCount x trackCount, row-major: cell (r, t) is r * trackCount + t
};

struct Module {
    char *name;                    // NAME chunk text (<= 44 chars), null without NAME chunk
    uint16_t version;              // format version, 2 or 3
    uint16_t revision;             // format revision as a decimal number (informational)
    uint16_t instrumentCount;      // 1..255
    uint16_t sampleCount;          // 1..255
    uint16_t songCount;            // 1..255
    uint16_t patternCount;         // 1..65535
    uint16_t trackCount;           // even, 2..254; also the number of player channels
    uint16_t volumeEnvelopeCount;  // 0..255
    uint16_t panningEnvelopeCount; // 0..255
    Instrument **instruments;      // instrumentCount entries; number n is entry n - 1
    Sample **samples;              // sampleCount entries
    Song **songs;                  // songCount entries; song 0 plays first
    Pattern **patterns;            // patternCount entries
    Envelope *volumeEnvelopes;     // volumeEnvelopeCount records, null when 0
    Envelope *panningEnvelopes;    // panningEnvelopeCount records, null when 0
    uint32_t *trackDspFlags;       // trackCount words; bit 0: the track starts with an echo
    uint8_t echoDelay;             // 2 ms units; 64 without DSPE chunk
    uint8_t echoFeedback;          // 0..255; 128 by default
    uint8_t echoMix;               // 0..255; 128 by default
    uint8_t echoCross;             // 0..255; 255 by default
};

// Releases a module and everything it owns, complete or half-built; null is ignored.
void FreeModule(Module *module);
