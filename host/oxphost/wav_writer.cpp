#include "host/oxphost/wav_writer.h"

#include <vector>

namespace oxphost {

namespace {

constexpr uint32_t kBytesPerFrame = 4; // two 16-bit channels
constexpr uint32_t kHeaderBytes = 44;

void PutU16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t> &out, uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

void PutText(std::vector<uint8_t> &out, const char *text) {
    for (; *text != '\0'; ++text)
        out.push_back(static_cast<uint8_t>(*text));
}

// Data bytes of frames, held below the 4 GiB a RIFF size field can count.
uint32_t DataBytes(uint32_t frames) {
    uint64_t bytes = static_cast<uint64_t>(frames) * kBytesPerFrame;
    uint64_t limit = 0xFFFFFFFFu - kHeaderBytes;
    return static_cast<uint32_t>(bytes < limit ? bytes : limit);
}

} // namespace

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
    uint32_t dataBytes = DataBytes(frames);
    std::vector<uint8_t> header;
    PutText(header, "RIFF");
    PutU32(header, dataBytes + kHeaderBytes - 8);
    PutText(header, "WAVE");
    PutText(header, "fmt ");
    PutU32(header, 16); // format chunk size
    PutU16(header, 1);  // PCM
    PutU16(header, 2);  // channels
    PutU32(header, frequency_);
    PutU32(header, frequency_ * kBytesPerFrame);
    PutU16(header, kBytesPerFrame);
    PutU16(header, 16); // bits per sample
    PutText(header, "data");
    PutU32(header, dataBytes);
    headerFrames_ = frames;
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    return !failed_;
}

bool WavWriter::Write(const int16_t *frames, uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(count) * kBytesPerFrame);
    for (size_t i = 0; i < static_cast<size_t>(count) * 2; ++i) {
        PutU16(bytes, static_cast<uint16_t>(frames[i]));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    framesWritten_ += count;
    return !failed_;
}

bool WavWriter::Close() {
    if (file_ == nullptr) return !failed_;
    // Standard output can't take a corrected header: a short stream there is a failure.
    if (framesWritten_ != headerFrames_ &&
        (toStandardOutput_ || std::fseek(file_, 0, SEEK_SET) != 0 ||
         !WriteHeader(framesWritten_))) {
        failed_ = true;
    }
    if (std::fflush(file_) != 0) failed_ = true;
    if (!toStandardOutput_ && std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

} // namespace oxphost
