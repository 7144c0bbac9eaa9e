// Writer-built modules whose rendered output the golden checksums pin. Together they use
// every effect command and sub-command, volume and panning envelopes with every kind of hold
// point, shared and private echoes, several songs, the pattern loop, delay, break and jump,
// and the end of a song with its stopped state. Sample data is computed with integers only,
// so the modules are the same on every platform.
#pragma once

#include "tests/support/dbm_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dbmtest {

// One rendering: the module, the song it starts at, and how long it plays.
struct GoldenCase {
    std::string name;
    ModuleSpec desc;
    uint32_t song = 0;   // played from its first row (SetPosition when not 0)
    uint32_t frames = 0; // stereo frames at 44100 Hz
};

// 8 tracks, one song over four patterns: every effect command 0 to 35 and every
// sub-command of 14, speed and tempo changes, F00 at the end.
ModuleSpec GoldenCommandsModule();
// Version 2, 4 tracks: volume and panning envelopes with sustain points, loops, a one-point
// loop, a disabled record and segments without length, released by key-offs.
ModuleSpec GoldenEnvelopesModule();
// 4 tracks with the DSP flag on two of them and three songs: the echo switches and
// parameters of both kinds; the last song is short and ends.
ModuleSpec GoldenEchoModule();

// The renderings the checksums are taken of, in a fixed order.
std::vector<GoldenCase> GoldenCases();

} // namespace dbmtest
