// The input layout of the player scenario: a fixed header that picks the module's shape, the
// mix frequency and the render plan, two envelope shapes, an order list, then pattern cells.
// Every byte string is a valid input: missing bytes read as 0 and every field is reduced into
// its range, so the fuzzer spends its time in playback rather than in the loader's refusals.
#pragma once

#include "tests/support/dbm_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbmfuzz {

// Byte offsets of the header fields.
enum PlayerInputField : size_t {
    InTracks = 0,        // tracks = 2 + 2 x (byte % 4)
    InFrequency = 1,     // mix frequency, one of kPlayerMixFrequencies
    InModuleFlags = 2,   // ModuleFlag bits
    InLoopTypes = 3,     // two bits of loop type for each of instruments 1 to 4
    InPlayMode = 4,      // below 160: mode 6; otherwise byte % 7
    InAmplification = 5, // dB, signed
    InRows = 6,          // rows per pattern = 1 + byte % 64
    InPatterns = 7,      // patterns = 1 + byte % 4; orders = 1 + (byte >> 2) % 8
    InEchoMask = 8,      // bit t % 8 clear: track t starts with an echo (with ModuleDspe)
    InEchoDelay = 9,     // the DSPE chunk's four echo values
    InEchoFeedback = 10,
    InEchoMix = 11,
    InEchoCross = 12,
    InRenderPlan = 13, // bits 0-1: buffer size; the rest seeds the request sizes
    InEvent = 14,      // bits 0-2: PlayerEvent; bits 3-5: after which render call; bits
                       // 6-7: SnapshotPlan
    InEventArgument = 15,
    InHeaderSize = 16,
};

enum ModuleFlag : uint8_t {
    ModuleVersion2 = 1, // a version 2 file (panning envelope values 0..64)
    ModuleVolumeEnvelopes = 2,
    ModulePanningEnvelopes = 4,
    ModuleDspe = 8,
    ModuleSecondSong = 16,   // a second song with the order list reversed
    ModuleWildDefaults = 32, // instrument 5 has volume 300 and panning -2000
    ModuleMuted = 64,        // ResetPlayer(player, 0) before the first render
    ModuleWrapStops = 128,   // SetWrapStops(player, 1) before the first render
};

// How often the player's state is saved between render calls (InEvent bits 6-7): never, or
// every 2, 5 or 11 calls. The calls that follow a save (up to four, none with an event) are
// rendered again after a restore into the same player, and sometimes into a second one, and
// must give the same output.
constexpr int kSnapshotPeriods[4] = {0, 2, 5, 11};

// What happens between two render calls (InEvent bits 0-2).
enum PlayerEvent : uint8_t {
    EventNone = 0,
    EventSetPosition = 1,    // song arg & 1, order (arg >> 1) & 7, row arg >> 4
    EventReset = 2,          // ResetPlayer(player, arg & 1)
    EventPlayMode = 3,       // SetPlayMode(player, arg % 7)
    EventAmplification = 4,  // SetAmplification(player, (int8_t)arg)
    EventSetPositionFar = 5, // SetPosition far outside the module: ignored
    EventNoCallback = 6,     // SetPositionCallback(player, null)
    EventStepAndJump = 7,    // SetPlayMode 3 or 5, then SetPosition as event 1
};

// Envelope shape bytes: flags, lastPoint, sustainA, loopStart, loopEnd, sustainB, then eight
// points of (position / 8, value).
constexpr size_t kEnvelopeShapeSize = 6 + 8 * 2;
constexpr size_t kEnvelopeOffset = InHeaderSize;                           // volume, then panning
constexpr size_t kOrdersOffset = kEnvelopeOffset + 2 * kEnvelopeShapeSize; // 8 order bytes
constexpr size_t kCellsOffset = kOrdersOffset + 8;
// A cell: note byte (low nibble note, high nibble octave), instrument, command1, parameter1,
// command2, parameter2. Cells fill pattern 0 row by row, track by track, then pattern 1...
constexpr size_t kCellSize = 6;

constexpr uint32_t kPlayerMixFrequencies[8] = {44100,  8000,  48000, 22050,
                                               192000, 11025, 32000, 44100};
constexpr uint32_t kPlayerBufferFrames[4] = {44100, 4096, 1000, 333};

// The module the input describes (always loadable unless the envelope shapes break a rule
// the reduction does not cover).
dbmtest::ModuleSpec PlayerModuleSpec(const uint8_t *data, size_t size);

// A cell as the input stores it: the command byte's top bit keeps it raw, otherwise it is
// taken modulo 40 so that most mutations land on a command that does something.
uint8_t PlayerCommand(uint8_t byte);

// Builder for seeds: a header with every field, envelope shapes, orders and cells.
struct PlayerInputBuilder {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kCellsOffset, 0);
    PlayerInputBuilder &Set(size_t offset, uint8_t value) {
        bytes[offset] = value;
        return *this;
    }
    // Appends a cell; note byte = octave << 4 | note.
    PlayerInputBuilder &Cell(uint8_t note, uint8_t octave, uint8_t instrument, uint8_t command1,
                             uint8_t parameter1, uint8_t command2 = 0, uint8_t parameter2 = 0) {
        const uint8_t cell[kCellSize] = {static_cast<uint8_t>(octave << 4 | (note & 15)),
                                         instrument,
                                         command1,
                                         parameter1,
                                         command2,
                                         parameter2};
        bytes.insert(bytes.end(), cell, cell + kCellSize);
        return *this;
    }
    PlayerInputBuilder &EmptyCells(size_t count) {
        bytes.insert(bytes.end(), count * kCellSize, 0);
        return *this;
    }
};

} // namespace dbmfuzz
