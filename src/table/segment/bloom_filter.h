#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::fs {

// The Bloom filter over a segment's row keys. Bit b is bit b % 8 of byte b / 8.
class BloomFilter {
 public:
  static constexpr uint64_t kSeed = 0xDEADF00D;
  static constexpr uint64_t kMinBytes = 1000;    // also the copy that the map entry carries
  static constexpr uint64_t kMaxBytes = 524288;  // 512 KiB
  static constexpr uint32_t kBitsPerKeyOn = 7;
  static constexpr uint32_t kBitsWhenOff = 8000;
  static constexpr int kMaxProbes = 30;

  struct Sizing {
    uint32_t bitsPerKey = 0;
    uint64_t arraySize = 0;
    int probes = 0;
  };

  // With the filter on, 7 bits a key within 1000 to 524288 bytes; off, 8000 bits shared by all.
  static Sizing Size(bool on, uint64_t rows);

  static uint64_t BloomHash(std::string_view key);

  // Sets the key's probes bits.
  static void AddKey(std::span<uint8_t> bits, int probes, std::string_view key);
};

}  // namespace vorn::fs
