/*
 * Builds a WAV header and sample data as bytes in memory; numbers go through PutLittle, which
 * shifts values instead of copying their memory.
 */
#include "host/wav/wav_format.h"

namespace wavfile {

namespace {

// Keep bytes within 0..4: shifting a 32-bit value by 32 is undefined.
void PutLittle(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t> &out, const char *four) {
    out.insert(out.end(), four, four + 4);
}

} // namespace

std::vector<uint8_t> Header(uint32_t rate, uint64_t frames) {
    // Clamping before the multiplication keeps both sizes in 32 bits: at most 4294967256 data
    // bytes, 4294967292 with the 36 added.
    uint64_t dataBytes = frames < static_cast<uint64_t>(kMaxFrames)
                             ? frames * kBytesPerFrame
                             : static_cast<uint64_t>(kMaxFrames) * kBytesPerFrame;
    std::vector<uint8_t> header;
    header.reserve(kHeaderBytes);
    PutText(header, "RIFF");
    // The RIFF size omits its own 8 bytes (tag and size): 44 - 8 = 36.
    PutLittle(header, static_cast<uint32_t>(36 + dataBytes), 4);
    PutText(header, "WAVE");
    PutText(header, "fmt ");
    PutLittle(header, 16, 4); // format chunk size
    PutLittle(header, 1, 2);  // PCM
    PutLittle(header, 2, 2);  // channels
    PutLittle(header, rate, 4);
    PutLittle(header, rate * kBytesPerFrame, 4); // bytes per second
    PutLittle(header, kBytesPerFrame, 2);        // bytes per frame
    PutLittle(header, 16, 2);                    // bits per sample
    PutText(header, "data");
    PutLittle(header, static_cast<uint32_t>(dataBytes), 4);
    return header;
}

void AppendSamples(std::vector<uint8_t> &out, const int16_t *samples, size_t count) {
    out.reserve(out.size() + 2 * count);
    // The unsigned cast keeps the bit pattern: -2 becomes 0xFFFE, stored FE FF.
    for (size_t i = 0; i < count; ++i)
        PutLittle(out, static_cast<uint16_t>(samples[i]), 2);
}

} // namespace wavfile
