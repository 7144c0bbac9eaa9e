// The synthesised instruments of the demo module. Every waveform is computed here; the
// noise comes from a fixed integer generator, so the samples are the same on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

// Tonal samples are tuned so that the note C-4 (the pitch that plays a sample at its C-3
// frequency) sounds at middle C, 261.63 Hz.
constexpr uint32_t kDrumRate = 44100;
constexpr uint32_t kPeriod256Rate = 66976; // a 256-frame period is middle C
constexpr uint32_t kPeriod128Rate = 33488; // a 128-frame period is middle C
constexpr uint32_t kBassRate = 88200;
constexpr int kPadLoopFrames = 256 * 100; // the pad's loop: 100 periods of middle C
constexpr int kLeadLoopStart = 256;
constexpr int kLeadLoopFrames = 256 * 3;

std::vector<int16_t> Kick();
std::vector<int16_t> Snare();
std::vector<int16_t> HiHat(); // 8-bit range, -128..127
std::vector<int16_t> Crash(); // 8-bit range
std::vector<int16_t> PluckedBass();
std::vector<int16_t> Pad();
std::vector<int16_t> Lead();
std::vector<int16_t> Bell();

} // namespace demo
