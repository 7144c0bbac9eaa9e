// Where rendered audio goes: a 16-bit PCM WAV file or headerless signed 16-bit
// little-endian stereo, to a file or to standard output, or a FLAC or Ogg Vorbis file
// (through libsndfile, in builds that have it, loaded when the first such file is opened).
#pragma once

#include "host/dbmplay/options.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

struct SndfileFunctions;

// The 44-byte header of a 16-bit stereo PCM WAV file holding `frames` frames.
std::vector<uint8_t> WavHeader(uint32_t rate, uint64_t frames);

// Largest number of frames a WAV file can hold (its sizes are 32-bit).
constexpr int64_t kMaxWavFrames = (0xFFFFFFFFll - 36) / 4;

class AudioOutput {
  public:
    // path "-" is standard output (WAV or raw only). Returns null with error set when the
    // file cannot be created.
    static std::unique_ptr<AudioOutput> Open(const std::string &path, FileFormat format,
                                             uint32_t rate, std::string &error);
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Appends interleaved stereo frames; false when writing failed.
    bool Write(const int16_t *samples, size_t frames);
    // Completes the file (the WAV header gets its sizes) and closes it.
    bool Finish(std::string &error);
    // Closes and removes a file that was not finished.
    void Abandon();
    // What went wrong with a write, as "cannot write PATH: reason"; empty when nothing did.
    std::string WriteError() const;

  private:
    AudioOutput() = default;
    bool WriteBytes(const uint8_t *bytes, size_t count);
    // Opens a FLAC or Ogg file on the open descriptor fd (taken over); false with error set.
    bool OpenEncoded(int fd, FileFormat format, std::string &error);
    bool FinishEncoded();

    std::string path_;
    std::FILE *file_ = nullptr;
    bool ownsFile_ = false;  // not standard output
    bool removable_ = false; // a regular file this output created
    FileFormat format_ = FileFormat::Wav;
    bool seekable_ = false; // a regular file: the WAV header is patched at the end
    long start_ = 0;        // byte offset of the WAV header in a seekable standard output
    bool buffered_ = false; // the WAV is kept in memory until its length is known
    uint32_t rate_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
    int failedErrno_ = 0;
    std::vector<uint8_t> memory_;
    void *encoder_ = nullptr;                   // libsndfile's SNDFILE of a FLAC or Ogg file
    const SndfileFunctions *sndfile_ = nullptr; // libsndfile's functions, once loaded
    std::string encoderError_;                  // what libsndfile said when a write failed
};

} // namespace dbmplay
