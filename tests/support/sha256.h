// SHA-256 (FIPS 180-4) of a byte sequence, for pinning rendered output in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbmtest {

// Incremental digest: Add any number of times, then Hex once.
class Sha256 {
  public:
    Sha256();
    void Add(const void *data, size_t length);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string Hex();

  private:
    void Block(const uint8_t *block);
    uint32_t state_[8];
    uint8_t pending_[64] = {};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

// The digest of length bytes at data.
std::string Sha256Hex(const void *data, size_t length);

// The digest of count 16-bit samples taken as little-endian bytes, whatever the machine's
// order: the form the golden render checksums are pinned in.
std::string Sha256HexOfSamples(const int16_t *samples, size_t count);

} // namespace dbmtest
