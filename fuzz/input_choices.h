// Deterministic choices derived from an input, so that a scenario's request sizes and host
// details follow from the bytes alone and every saved input replays exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbmfuzz {

inline uint64_t HashBytes(const uint8_t *data, size_t size) {
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A splitmix64 stream.
class Choices {
  public:
    explicit Choices(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A value below count (count > 0).
    uint32_t Below(uint32_t count) { return static_cast<uint32_t>(Next() % count); }
    bool OneIn(uint32_t count) { return Below(count) == 0; }
    template <typename T, size_t N>
    T Pick(const T (&table)[N]) {
        return table[Below(static_cast<uint32_t>(N))];
    }

  private:
    uint64_t state_;
};

} // namespace dbmfuzz
