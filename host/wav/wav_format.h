// The layout of the WAV files the host programs write: 16-bit PCM stereo, a 44-byte header
// and the samples little-endian whatever the machine. dbmplay and oxphost both write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wavfile {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kBytesPerFrame = 4; // two 16-bit channels

// Largest number of frames a WAV file can hold (its RIFF size is 32-bit).
constexpr int64_t kMaxFrames = (0xFFFFFFFFll - 36) / kBytesPerFrame;

// The header of a file of frames frames at rate Hz; frames beyond kMaxFrames count as
// kMaxFrames (the sizes saturate).
std::vector<uint8_t> Header(uint32_t rate, uint64_t frames);

// Appends count interleaved samples to out as little-endian 16-bit values.
void AppendSamples(std::vector<uint8_t> &out, const int16_t *samples, size_t count);

} // namespace wavfile
