// The input layout of the library scenario: a header, a script of API calls, then a module.
// The module is either a DBM0 file as it is (header flag LibraryRawFile) or a player scenario
// input (player_input.h), which always describes a loadable module. Every byte string is a
// valid input: missing bytes read as 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbmfuzz {

enum LibraryInputField : size_t {
    LibFlags = 0,       // LibraryFlag bits; bits 4-6: the rate, one of kPlayerMixFrequencies
    LibScriptCalls = 1, // calls in the script
    LibHeaderSize = 2,
};

enum LibraryFlag : uint8_t {
    LibraryRawFile = 1,      // the module part is a file, loaded as it is
    LibraryByteReads = 2,    // the second load's callback hands out one byte at a time
    LibraryFailingReads = 4, // a third load's callback fails half-way
};

// One call of the script: an operation (byte % LibraryOpCount) and three argument bytes.
constexpr size_t kLibraryCallSize = 4;

enum LibraryOp : uint8_t {
    OpRender = 0,        // a size from the table, a: index
    OpSelectSong = 1,    // a % (songs + 1): the last one is refused
    OpSeekFrame = 2,     // a: which frame (see LibraryRun::SeekTarget), b c: offset
    OpSeekOrder = 3,     // order a, row b (out of range ones are refused)
    OpMute = 4,          // track a - 1 (-1 and the track count are refused), muted b & 1
    OpAmplification = 5, // (int8_t)a dB: beyond -60..60 refused
    OpPlayMode = 6,      // a % 4: 3 refused
    OpPasses = 7,        // a % 4: 0 refused
    OpFade = 8,          // a x 20 ms; b == 255: -1 ms, refused
    OpTail = 9,          // a x 20 ms; b == 255: -1 ms, refused
    OpLength = 10,       // a == 0: -1 (the rules' length); a == 255: -2, refused; else a x b x 16
    OpRowStarts = 11,    // capacity a % 8
    OpCells = 12,        // pattern a, row b, track c, each possibly out of range
    OpMetering = 13,     // on a & 1, then every peak
    OpScan = 14,         // the whole render's length, when it is short enough to afford
    OpSongLengths = 15,  // every song's length and ending, and refusals around them
    OpExactSeek = 16,    // seek a target and compare the frames after it with a reference
    LibraryOpCount = 17,
};

// Builder for seeds: the header, the calls, then the module part.
struct LibraryInputBuilder {
    std::vector<uint8_t> calls;
    LibraryInputBuilder &Call(uint8_t op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0) {
        const uint8_t call[kLibraryCallSize] = {op, a, b, c};
        calls.insert(calls.end(), call, call + kLibraryCallSize);
        return *this;
    }
    std::vector<uint8_t> Build(uint8_t flags, const std::vector<uint8_t> &module) const {
        std::vector<uint8_t> bytes(LibHeaderSize + calls.size() + module.size());
        bytes[LibFlags] = flags;
        bytes[LibScriptCalls] = static_cast<uint8_t>(calls.size() / kLibraryCallSize);
        std::copy(calls.begin(), calls.end(), bytes.begin() + LibHeaderSize);
        std::copy(module.begin(), module.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(LibHeaderSize + calls.size()));
        return bytes;
    }
};

} // namespace dbmfuzz
