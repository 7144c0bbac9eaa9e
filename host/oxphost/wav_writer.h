// A WAV file of 16-bit stereo PCM written as it streams: the header is written first with the
// expected length and corrected at the end when the output can seek.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace oxphost {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Opens path ("-" is standard output) and writes the header for expectedFrames frames.
    bool Open(const std::string &path, uint32_t frequency, uint32_t expectedFrames);
    // Appends interleaved stereo frames, little-endian whatever the machine.
    bool Write(const int16_t *frames, uint32_t count);
    // Fixes the header to the frames written (when the output can seek) and closes. Returns
    // false when a write failed, or when standard output got fewer frames than its header says.
    bool Close();
    uint32_t framesWritten() const { return framesWritten_; }

  private:
    bool WriteHeader(uint32_t frames);

    std::FILE *file_ = nullptr;
    bool toStandardOutput_ = false;
    bool failed_ = false;
    uint32_t frequency_ = 0;
    uint32_t headerFrames_ = 0;
    uint32_t framesWritten_ = 0;
};

} // namespace oxphost
