/*
 * Chooses a Bloom filter's size from the row count and sets each key's bits by double hashing. A
 * lookup must repeat the same steps with the same array size and probe count to find them.
 */
#include "table/segment/bloom_filter.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/murmur_hash.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kLargestOnBits = 4194303;  // 7N above it takes the largest array
constexpr uint64_t kSmallestOnBits = 8008;    // 7N below it takes the smallest
constexpr double kProbesPerBit = 0.69;

}  // namespace

BloomFilter::Sizing BloomFilter::Size(bool on, uint64_t rows) {
  Sizing sizing;
  if (on) {
    // 2000 rows give 14000 bits, so 1750 bytes, and 4 probes (7 * 0.69 = 4.83).
    const uint64_t bits = kBitsPerKeyOn * rows;
    sizing.bitsPerKey = kBitsPerKeyOn;
    sizing.arraySize = bits < kSmallestOnBits  ? kMinBytes
                       : bits > kLargestOnBits ? kMaxBytes
                                               : bits / 8;
  } else {
    // 1000 rows get 8 bits each and 5 probes; above 8000 rows this is 0 and the clamp keeps one
    // probe.
    sizing.bitsPerKey = static_cast<uint32_t>(kBitsWhenOff / std::max<uint64_t>(rows, 1));
    sizing.arraySize = kMinBytes;
  }
  sizing.probes = std::clamp(static_cast<int>(sizing.bitsPerKey * kProbesPerBit), 1, kMaxProbes);
  return sizing;
}

uint64_t BloomFilter::BloomHash(std::string_view key) { return MurmurHash64A(key, kSeed); }

void BloomFilter::AddKey(std::span<uint8_t> bits, int probes, std::string_view key) {
  // Bits must not be empty, or the remainder below divides by zero.
  const uint64_t count = 8 * bits.size();
  uint64_t h = BloomHash(key);
  char hashBytes[sizeof(h)];
  StoreLE(hashBytes, h);
  const uint64_t delta = BloomHash({hashBytes, sizeof(hashBytes)});
  for (int i = 0; i < probes; ++i) {
    const uint64_t bit = h % count;
    bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    // Wraps modulo 2^64, which is well defined for unsigned numbers.
    h += delta;
  }
}

}  // namespace vorn::fs
