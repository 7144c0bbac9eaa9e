// Line packing: the samples go in chunks of 32 (16 stereo frames). Each sample is taken as its
// difference to the sample two before it, the one before on the same side, or as the difference
// of that difference to the one two before it (second order, small on smooth waves); before the
// line the samples and differences count as 0. The differences are taken modulo 65536 as 16-bit
// values, folded to unsigned (0, -1, 1, -2, ... give 0, 1, 2, 3, ...), and a chunk stores them
// with the order and the fewest bits that hold every one of them:
//   run    code 0, uint16 n: n chunks whose first-order differences are all 0 (a silent line, or
//          one settled on a value per side, is a single run)
//   packed code order << 5 | bits (order 1 or 2, bits 0 to 16), then the values in groups of
//          eight, each group in `bits` bytes, the first value in the lowest bits (a last short
//          group is filled up with zeros)
// The packed form ends with sixteen zero bytes, so that the unpacking may read sixteen bytes at
// the start of any group. Differences, folding and sums go eight samples (four frames) at a time
// in vector lanes.
#include "nodes/line_packing.h"
#include "base/vector128.h"

namespace {

constexpr size_t ChunkSamples = 32;
constexpr size_t GroupSamples = 8;
constexpr uint32_t RunLimit = 0xFFFF; // chunks one run token counts
constexpr uint8_t RunCode = 0;
constexpr uint32_t OrderShift = 5;
constexpr size_t TailBytes = 16;

// The last sample and the last first-order difference of each side, in lanes 6 (left) and 7
// (right): the last frame of the samples and differences before.
struct History {
    Uint16x8 samples;
    Uint16x8 differences;
};

// Lane i of the result: lane i - 2 of v (the frame before), for the first frame the last frame
// of before.
inline Uint16x8 FrameBefore(Uint16x8 v, Uint16x8 before) {
    return __builtin_shufflevector(before, v, 6, 7, 8, 9, 10, 11, 12, 13);
}

// The last frame of v in every frame.
inline Uint16x8 LastFrame(Uint16x8 v) {
    return __builtin_shufflevector(v, v, 6, 7, 6, 7, 6, 7, 6, 7);
}

// Lane i of the result: the sum of lanes i, i - 2, i - 4, ... of v and lane 6 or 7 (the same
// side) of before.
inline Uint16x8 SumFrames(Uint16x8 v, Uint16x8 before) {
    const Uint16x8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    v += __builtin_shufflevector(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
    return v + LastFrame(before);
}

inline Uint16x8 Fold(Uint16x8 v) {
    return (v << 1) ^ reinterpret_cast<Uint16x8>(reinterpret_cast<Int16x8>(v) >> 15);
}

inline Uint16x8 Unfold(Uint16x8 v) {
    const Uint16x8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    return (v >> 1) ^ (zero - (v & 1));
}

inline uint32_t LanesOr(Uint16x8 v) {
    uint32_t bits = 0;
    for (int lane = 0; lane < 8; ++lane)
        bits |= v[lane];
    return bits;
}

inline uint32_t BitWidth(uint32_t value) {
    uint32_t bits = 0;
    while (value >> bits != 0)
        ++bits;
    return bits;
}

// The folded first- and second-order differences of the n samples of chunk, from history on;
// history moves past the chunk. Lanes beyond n repeat the last frame and count as 0. Returns the
// bits that both orders' values need through bits.
void Differences(const int16_t *chunk, size_t n, History *history, uint16_t *first,
                 uint16_t *second, uint32_t *bits) {
    Uint16x8 firstAny = {0, 0, 0, 0, 0, 0, 0, 0};
    Uint16x8 secondAny = firstAny;
    History h = *history;
    for (size_t i = 0; i < n; i += GroupSamples) {
        Uint16x8 samples;
        Uint16x8 kept = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        if (n - i >= GroupSamples) {
            memcpy(&samples, chunk + i, sizeof samples);
        } else {
            // The short last group of the line.
            samples = LastFrame(h.samples);
            memcpy(&samples, chunk + i, (n - i) * sizeof(int16_t));
            for (size_t lane = n - i; lane < GroupSamples; ++lane) {
                kept[lane] = 0;
                if (lane >= 2) samples[lane] = samples[lane - 2];
            }
        }
        const Uint16x8 differences = samples - FrameBefore(samples, h.samples);
        const Uint16x8 folded = Fold(differences) & kept;
        const Uint16x8 foldedSecond =
            Fold(differences - FrameBefore(differences, h.differences)) & kept;
        memcpy(first + i, &folded, sizeof folded);
        memcpy(second + i, &foldedSecond, sizeof foldedSecond);
        firstAny |= folded;
        secondAny |= foldedSecond;
        h.samples = samples;
        h.differences = differences;
    }
    *history = h;
    bits[0] = BitWidth(LanesOr(firstAny));
    bits[1] = BitWidth(LanesOr(secondAny));
}

size_t PackedBytes(size_t n, uint32_t bits) {
    return (n + GroupSamples - 1) / GroupSamples * bits;
}

// Puts value K of a group of eight values of Bits bits into the group's words low (bytes 0 to
// 7) and high (bytes 8 to 15).
template <uint32_t Bits, uint32_t K>
__attribute__((always_inline)) inline void PutValue(uint64_t value, uint64_t &low, uint64_t &high) {
    constexpr uint32_t Bit = K * Bits;
    if constexpr (Bit >= 64) {
        high |= value << (Bit - 64);
    } else {
        low |= value << Bit;
        if constexpr (Bit + Bits > 64) high |= value >> (64 - Bit);
    }
}

// Writes n values (the last group filled up with zeros) in groups of eight of Bits bits, each
// group in Bits bytes.
template <uint32_t Bits>
void WriteGroups(const uint16_t *values, size_t n, uint8_t *out) {
    for (size_t group = 0; group < n; group += GroupSamples, out += Bits) {
        uint16_t v[GroupSamples] = {};
        memcpy(v, values + group, (n - group < GroupSamples ? n - group : GroupSamples) * 2);
        uint64_t low = 0;
        uint64_t high = 0;
        PutValue<Bits, 0>(v[0], low, high);
        PutValue<Bits, 1>(v[1], low, high);
        PutValue<Bits, 2>(v[2], low, high);
        PutValue<Bits, 3>(v[3], low, high);
        PutValue<Bits, 4>(v[4], low, high);
        PutValue<Bits, 5>(v[5], low, high);
        PutValue<Bits, 6>(v[6], low, high);
        PutValue<Bits, 7>(v[7], low, high);
        memcpy(out, &low, Bits < 8 ? Bits : 8);
        if constexpr (Bits > 8) memcpy(out + 8, &high, Bits - 8);
    }
}

using GroupWriter = void (*)(const uint16_t *, size_t, uint8_t *);
constexpr GroupWriter GroupWriters[17] = {
    WriteGroups<0>,  WriteGroups<1>,  WriteGroups<2>,  WriteGroups<3>,  WriteGroups<4>,
    WriteGroups<5>,  WriteGroups<6>,  WriteGroups<7>,  WriteGroups<8>,  WriteGroups<9>,
    WriteGroups<10>, WriteGroups<11>, WriteGroups<12>, WriteGroups<13>, WriteGroups<14>,
    WriteGroups<15>, WriteGroups<16>};

// Value K of a group of eight values of Bits bits whose bytes start with low (bytes 0 to 7)
// and go on with high (bytes 8 to 15).
template <uint32_t Bits, uint32_t K>
__attribute__((always_inline)) inline uint16_t GroupValue(uint64_t low, uint64_t high) {
    constexpr uint64_t Mask = (uint64_t{1} << Bits) - 1;
    constexpr uint32_t Bit = K * Bits;
    if constexpr (Bit >= 64) {
        return uint16_t((high >> (Bit - 64)) & Mask);
    } else if constexpr (Bit + Bits <= 64) {
        return uint16_t((low >> Bit) & Mask);
    } else {
        return uint16_t(((low >> Bit) | (high << (64 - Bit))) & Mask);
    }
}

// Reads groups groups of eight values of Bits bits (the input readable sixteen bytes from the
// start of every group).
template <uint32_t Bits>
void ReadGroups(const uint8_t *in, size_t groups, uint16_t *values) {
    for (size_t g = 0; g < groups; ++g, in += Bits, values += GroupSamples) {
        uint64_t low = 0;
        uint64_t high = 0;
        memcpy(&low, in, sizeof low);
        memcpy(&high, in + sizeof low, sizeof high);
        values[0] = GroupValue<Bits, 0>(low, high);
        values[1] = GroupValue<Bits, 1>(low, high);
        values[2] = GroupValue<Bits, 2>(low, high);
        values[3] = GroupValue<Bits, 3>(low, high);
        values[4] = GroupValue<Bits, 4>(low, high);
        values[5] = GroupValue<Bits, 5>(low, high);
        values[6] = GroupValue<Bits, 6>(low, high);
        values[7] = GroupValue<Bits, 7>(low, high);
    }
}

using GroupReader = void (*)(const uint8_t *, size_t, uint16_t *);
constexpr GroupReader GroupReaders[17] = {
    ReadGroups<0>,  ReadGroups<1>,  ReadGroups<2>,  ReadGroups<3>,  ReadGroups<4>,  ReadGroups<5>,
    ReadGroups<6>,  ReadGroups<7>,  ReadGroups<8>,  ReadGroups<9>,  ReadGroups<10>, ReadGroups<11>,
    ReadGroups<12>, ReadGroups<13>, ReadGroups<14>, ReadGroups<15>, ReadGroups<16>};

// The n samples of a chunk from its unpacked values (a short last group filled up with zeros),
// from history on; history moves past the chunk. Order 1 adds each difference to the sample
// before on its side; Order 2 first adds each value to the difference before.
template <int Order>
void Integrate(const uint16_t *values, size_t n, History *history, int16_t *chunk) {
    History h = *history;
    for (size_t i = 0; i < n; i += GroupSamples) {
        Uint16x8 differences;
        memcpy(&differences, values + i, sizeof differences);
        differences = Unfold(differences);
        if constexpr (Order == 2) differences = SumFrames(differences, h.differences);
        h.samples = SumFrames(differences, h.samples);
        h.differences = differences;
        if (n - i >= GroupSamples) {
            memcpy(chunk + i, &h.samples, sizeof h.samples);
        } else {
            memcpy(chunk + i, &h.samples, (n - i) * sizeof(int16_t));
        }
    }
    *history = h;
}

} // namespace

// Chunk by chunk; a chunk of all-zero differences after a run token lengthens that run.
size_t PackLine(const int16_t *samples, size_t count, uint8_t *out) {
    size_t bytes = 0;
    size_t runAt = 0;       // offset of the open run token's count
    uint32_t runChunks = 0; // chunks of the open run, 0 when none is open
    History history = {};
    uint16_t first[ChunkSamples];
    uint16_t second[ChunkSamples];
    for (size_t start = 0; start < count; start += ChunkSamples) {
        const size_t n = count - start < ChunkSamples ? count - start : ChunkSamples;
        uint32_t bits[2];
        Differences(samples + start, n, &history, first, second, bits);
        if (bits[0] == 0 && runChunks != 0 && runChunks < RunLimit) {
            runChunks += 1;
            if (out != nullptr) {
                const auto chunks = uint16_t(runChunks);
                memcpy(out + runAt, &chunks, sizeof chunks);
            }
        } else if (bits[0] == 0) {
            runChunks = 1;
            runAt = bytes + 1;
            if (out != nullptr) {
                const uint16_t chunks = 1;
                out[bytes] = RunCode;
                memcpy(out + runAt, &chunks, sizeof chunks);
            }
            bytes += 1 + sizeof(uint16_t);
        } else {
            runChunks = 0;
            const uint32_t order = bits[1] < bits[0] ? 2 : 1;
            const uint32_t width = bits[order - 1];
            if (out != nullptr) {
                out[bytes] = uint8_t(order << OrderShift | width);
                GroupWriters[width](order == 2 ? second : first, n, out + bytes + 1);
            }
            bytes += 1 + PackedBytes(n, width);
        }
    }
    if (out != nullptr) memset(out + bytes, 0, TailBytes);
    return bytes + TailBytes;
}

// The differences are added in 16-bit arithmetic that wraps, which gives back every sample
// exactly.
const uint8_t *UnpackLine(const uint8_t *in, int16_t *samples, size_t count) {
    History history = {};
    uint16_t values[ChunkSamples];
    size_t start = 0;
    while (start < count) {
        const uint8_t code = *in++;
        size_t n = count - start < ChunkSamples ? count - start : ChunkSamples;
        int16_t *chunk = samples + start;
        if (code == RunCode) {
            uint16_t chunks = 0;
            memcpy(&chunks, in, sizeof chunks);
            in += sizeof chunks;
            n = size_t(chunks) * ChunkSamples;
            if (n > count - start) n = count - start;
            const Uint16x8 frames = LastFrame(history.samples);
            size_t i = 0;
            for (; i + GroupSamples <= n; i += GroupSamples)
                memcpy(chunk + i, &frames, sizeof frames);
            memcpy(chunk + i, &frames, (n - i) * sizeof(int16_t));
            history.differences = frames - frames;
        } else {
            const uint32_t bits = code & ((1u << OrderShift) - 1);
            GroupReaders[bits](in, (n + GroupSamples - 1) / GroupSamples, values);
            in += PackedBytes(n, bits);
            if (code >> OrderShift == 2) {
                Integrate<2>(values, n, &history, chunk);
            } else {
                Integrate<1>(values, n, &history, chunk);
            }
        }
        start += n;
    }
    return in + TailBytes;
}
