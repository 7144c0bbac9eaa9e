// A dense description of a DBM0 module (version 3) for the programs in tools/ that compose
// one: patterns as full grids of cells, echo tracks as flags. WriteModule hands it to the
// project's one DBM writer (tests/support/dbm_writer.h) for the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dbmfile {

struct Cell {
    uint8_t note = 0;   // semitone 0..11; 15 with an octave is a key-off
    uint8_t octave = 0; // 0: no note
    uint8_t instrument = 0;
    uint8_t command1 = 0;
    uint8_t parameter1 = 0;
    uint8_t command2 = 0;
    uint8_t parameter2 = 0;
};

struct Pattern {
    int rows = 64;
    std::vector<Cell> cells; // rows x tracks, row-major
};

struct Song {
    std::string name;
    std::vector<uint16_t> orders;
};

struct Instrument {
    std::string name;
    uint16_t sample = 1; // 1-based
    uint16_t volume = 64;
    uint32_t c3Frequency = 44100;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
    int16_t panning = 0;
    uint16_t flags = 0; // loop type: 0 none, 1 forward, 2 ping-pong
};

struct Sample {
    int bits = 16;               // 8 or 16
    std::vector<int16_t> frames; // 8-bit samples hold -128..127
};

struct EnvelopePoint {
    uint16_t position = 0; // ticks
    int16_t value = 0;     // volume 0..64, panning -128..128
};

struct Envelope {
    uint16_t instrument = 1; // 1-based
    std::vector<EnvelopePoint> points;
    int sustain = -1; // point index or -1
    int loopStart = -1;
    int loopEnd = -1;
};

struct Echo {
    std::vector<bool> tracks; // true: the track starts with the echo on
    uint8_t delay = 64;       // 2 ms units
    uint8_t feedback = 128;
    uint8_t mix = 128;
    uint8_t cross = 255;
};

struct Module {
    std::string name;
    int tracks = 4;
    std::vector<Song> songs;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    std::vector<Pattern> patterns;
    std::vector<Envelope> volumeEnvelopes;
    std::vector<Envelope> panningEnvelopes;
    Echo echo;
};

// The whole file: header, NAME, INFO, SONG, INST, VENV, PENV, PATT, SMPL, DSPE.
std::vector<uint8_t> WriteModule(const Module &module);

} // namespace dbmfile
