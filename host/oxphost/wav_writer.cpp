/*
 * Streams 16-bit stereo samples into a WAV file whose header has to be written before the true
 * length is known. Open writes the header, Write appends and counts frames, and Close compares
 * that count with the header and rewrites it if they differ. One sticky failure flag links the
 * calls, so an early write error still shows in the result of Close.
 */
#include "host/oxphost/wav_writer.h"

#include "host/wav/wav_format.h"

#include <vector>

namespace oxphost {

WavWriter::~WavWriter() {
    if (file_ != nullptr) Close();
}

bool WavWriter::Open(const std::string &path, uint32_t frequency, uint32_t expectedFrames) {
    toStandardOutput_ = path == "-";
    file_ = toStandardOutput_ ? stdout : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    frequency_ = frequency;
    return WriteHeader(expectedFrames);
}

bool WavWriter::WriteHeader(uint32_t frames) {
    std::vector<uint8_t> header = wavfile::Header(frequency_, frames);
    headerFrames_ = frames;
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    return !failed_;
}

bool WavWriter::Write(const int16_t *frames, uint32_t count) {
    std::vector<uint8_t> bytes;
    // Two samples per frame, left and right.
    wavfile::AppendSamples(bytes, frames, static_cast<size_t>(count) * 2);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    framesWritten_ += count;
    return !failed_;
}

bool WavWriter::Close() {
    // After a first Close, another call touches no file and repeats the earlier result.
    if (file_ == nullptr) return !failed_;
    // Standard output can't take a corrected header: a short stream there is a failure.
    if (framesWritten_ != headerFrames_ &&
        (toStandardOutput_ || std::fseek(file_, 0, SEEK_SET) != 0 ||
         !WriteHeader(framesWritten_))) {
        failed_ = true;
    }
    if (std::fflush(file_) != 0) failed_ = true;
    // Standard output is flushed but left open, as it belongs to the process.
    if (!toStandardOutput_ && std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

} // namespace oxphost
