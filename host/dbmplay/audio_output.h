// Where rendered audio goes: a 16-bit PCM WAV file or headerless signed 16-bit
// little-endian stereo, to a file or to standard output, or a FLAC or Ogg Vorbis file
// (through libsndfile, in builds that have it, loaded when the first such file is opened).
// A file is written under a temporary name and put into place by Commit (output_file.h).
#pragma once

#include "host/dbmplay/options.h"
#include "host/dbmplay/output_file.h"
#include "host/wav/wav_format.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dbmplay {

struct SndfileFunctions;

// Largest number of frames a WAV file can hold (its sizes are 32-bit).
constexpr int64_t kMaxWavFrames = wavfile::kMaxFrames;

class AudioOutput {
  public:
    // path "-" is standard output (WAV or raw only). Returns null with error set when the
    // file cannot be created.
    static std::unique_ptr<AudioOutput> Open(const std::string &path, FileFormat format,
                                             uint32_t rate, std::string &error);
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Appends interleaved stereo frames; false when writing failed (WriteError says why).
    bool Write(const int16_t *samples, size_t frames);
    // Completes the audio (the WAV header gets its sizes, an encoder its last pages) and
    // closes it; a file waits for Commit. False with error set ("cannot write NAME: reason",
    // NAME the path or "standard output") when that failed; the file is then abandoned.
    bool Finish(std::string &error);
    // Puts a finished file into place; false with error set. Standard output: nothing to do.
    bool Commit(std::string &error);
    // Drops what was written: a file that was begun goes, a file there before stays as it was.
    void Abandon();
    // What went wrong with a write, as "cannot write NAME: reason"; empty when nothing did.
    std::string WriteError() const;
    // The name of the output in messages: its path, or "standard output".
    std::string Name() const;

  private:
    AudioOutput() = default;
    bool WriteBytes(const uint8_t *bytes, size_t count);
    // Writes count bytes to the descriptor, all of them; false with the errno kept.
    bool WriteAll(const uint8_t *bytes, size_t count);
    bool OpenEncoded(std::string &error);
    bool FinishEncoded();
    std::string Failure(int code) const;

    std::string path_;
    std::unique_ptr<OutputFile> file_; // null for standard output
    int fd_ = -1;                      // where the bytes go
    bool open_ = false;                // not yet finished nor abandoned
    FileFormat format_ = FileFormat::Wav;
    bool seekable_ = false; // the WAV header is patched at the end
    off_t start_ = 0;       // byte offset of the WAV header in a seekable standard output
    bool buffered_ = false; // the WAV is kept in memory until its length is known
    uint32_t rate_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
    int failedErrno_ = 0;
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> bytes_; // the samples of one Write as little-endian bytes
    // libsndfile's virtual I/O over the descriptor, so that a failed write is seen with the
    // system's reason.
    friend struct EncoderIo;
    void *encoder_ = nullptr;                   // libsndfile's SNDFILE of a FLAC or Ogg file
    const SndfileFunctions *sndfile_ = nullptr; // libsndfile's functions, once loaded
    std::string encoderError_;                  // what libsndfile said when a write failed
};

} // namespace dbmplay
