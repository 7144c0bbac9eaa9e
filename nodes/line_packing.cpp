// Line packing: the samples go in chunks of 64 (32 stereo frames). Each sample is taken as its
// difference to the sample two before it, the one before on the same side (before the line the
// sides count as 0), and each chunk is stored in the narrowest form its differences fit:
//   run     code, uint16 n: n chunks whose differences are all 0 (a silent line, or a line
//           settled on one value per side, is a single run)
//   delta4  code, the differences in 4 bits each (-8..7), the first in the low half of a byte
//   delta8  code, the differences in one byte each
//   raw     code, the samples themselves, two bytes each
// Unpacking a chunk is one pass over its samples, filling a run is a plain store loop.
#include "nodes/line_packing.h"

namespace {

enum PackCode : uint8_t { PackRun = 0, PackDelta4 = 1, PackDelta8 = 2, PackRaw = 3 };

constexpr size_t ChunkSamples = 64;
constexpr uint32_t RunLimit = 0xFFFF; // chunks one run token counts

// The difference of sample i of chunk to the sample two before it; last holds the two samples
// before the chunk.
inline int32_t Difference(const int16_t *chunk, size_t i, const int32_t *last) {
    return int32_t(chunk[i]) - (i >= 2 ? int32_t(chunk[i - 2]) : last[i]);
}

// The code of the narrowest form for the n samples of chunk.
PackCode ChunkCode(const int16_t *chunk, size_t n, const int32_t *last) {
    int32_t low = 0;
    int32_t high = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t d = Difference(chunk, i, last);
        low = d < low ? d : low;
        high = d > high ? d : high;
    }
    if (low == 0 && high == 0) return PackRun;
    if (low >= -8 && high <= 7) return PackDelta4;
    if (low >= -128 && high <= 127) return PackDelta8;
    return PackRaw;
}

// Bytes of the data after the code of a chunk of n samples in form code (not a run).
size_t ChunkDataBytes(PackCode code, size_t n) {
    if (code == PackDelta4) return (n + 1) / 2;
    if (code == PackDelta8) return n;
    return n * sizeof(int16_t);
}

// Writes the data of a chunk of n samples in form code (not a run) at out.
void WriteChunk(PackCode code, const int16_t *chunk, size_t n, const int32_t *last, uint8_t *out) {
    if (code == PackRaw) {
        memcpy(out, chunk, n * sizeof(int16_t));
        return;
    }
    if (code == PackDelta8) {
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(Difference(chunk, i, last));
        return;
    }
    for (size_t i = 0; i < n; i += 2) {
        const uint32_t first = uint32_t(Difference(chunk, i, last)) & 15;
        const uint32_t second = i + 1 < n ? uint32_t(Difference(chunk, i + 1, last)) & 15 : 0;
        out[i / 2] = uint8_t(first | second << 4);
    }
}

// A 4-bit difference, sign extended.
inline int32_t Nibble(uint32_t bits) {
    return int32_t(bits ^ 8) - 8;
}

} // namespace

// Chunk by chunk; a chunk of all-zero differences after a run token lengthens that run.
size_t PackLine(const int16_t *samples, size_t count, uint8_t *out) {
    size_t bytes = 0;
    size_t runAt = 0;       // offset of the open run token's count
    uint32_t runChunks = 0; // chunks of the open run, 0 when none is open
    int32_t last[2] = {0, 0};
    for (size_t start = 0; start < count; start += ChunkSamples) {
        const size_t n = count - start < ChunkSamples ? count - start : ChunkSamples;
        const int16_t *chunk = samples + start;
        const PackCode code = ChunkCode(chunk, n, last);
        if (code == PackRun && runChunks != 0 && runChunks < RunLimit) {
            runChunks += 1;
            if (out != nullptr) {
                const uint16_t chunks = uint16_t(runChunks);
                memcpy(out + runAt, &chunks, sizeof chunks);
            }
        } else if (code == PackRun) {
            runChunks = 1;
            runAt = bytes + 1;
            if (out != nullptr) {
                const uint16_t chunks = 1;
                out[bytes] = PackRun;
                memcpy(out + runAt, &chunks, sizeof chunks);
            }
            bytes += 1 + sizeof(uint16_t);
        } else {
            runChunks = 0;
            if (out != nullptr) {
                out[bytes] = code;
                WriteChunk(code, chunk, n, last, out + bytes + 1);
            }
            bytes += 1 + ChunkDataBytes(code, n);
        }
        // The chunks hold an even number of samples but the last, so the sides stay in step.
        if (n >= 2) {
            last[0] = chunk[n - 2];
            last[1] = chunk[n - 1];
        }
    }
    return bytes;
}

// The differences are added in 16-bit arithmetic that wraps, which gives back every sample
// exactly: each difference is that of two 16-bit values.
const uint8_t *UnpackLine(const uint8_t *in, int16_t *samples, size_t count) {
    uint16_t last[2] = {0, 0};
    size_t start = 0;
    while (start < count) {
        const uint8_t code = *in++;
        size_t n = count - start < ChunkSamples ? count - start : ChunkSamples;
        int16_t *chunk = samples + start;
        if (code == PackRun) {
            uint16_t chunks = 0;
            memcpy(&chunks, in, sizeof chunks);
            in += sizeof chunks;
            n = size_t(chunks) * ChunkSamples;
            if (n > count - start) n = count - start;
            for (size_t i = 0; i + 1 < n; i += 2) {
                chunk[i] = int16_t(last[0]);
                chunk[i + 1] = int16_t(last[1]);
            }
            if ((n & 1) != 0) chunk[n - 1] = int16_t(last[0]);
        } else if (code == PackRaw) {
            memcpy(chunk, in, n * sizeof(int16_t));
            in += n * sizeof(int16_t);
        } else if (code == PackDelta8) {
            for (size_t i = 0; i < n; ++i) {
                last[i & 1] = uint16_t(last[i & 1] + uint16_t(int8_t(in[i])));
                chunk[i] = int16_t(last[i & 1]);
            }
            in += n;
        } else {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t bits = (i & 1) == 0 ? in[i / 2] & 15u : uint32_t(in[i / 2]) >> 4;
                last[i & 1] = uint16_t(last[i & 1] + uint16_t(Nibble(bits)));
                chunk[i] = int16_t(last[i & 1]);
            }
            in += (n + 1) / 2;
        }
        if (n >= 2) {
            last[0] = uint16_t(chunk[n - 2]);
            last[1] = uint16_t(chunk[n - 1]);
        }
        start += n;
    }
    return in;
}
