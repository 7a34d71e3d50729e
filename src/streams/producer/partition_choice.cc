/*
 * Turns a key's bytes into a non-negative number, and tells a partition list that grew at its end
 * from one that must be rebuilt. Neither result depends on anything but the arguments.
 */
#include "streams/producer/partition_choice.h"

#include <algorithm>
#include <cstring>

namespace vorn::fs {
namespace {

// Products wrap modulo 2^32; shifts keep the sign.
int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

int32_t CalculateTopicFeedHashFromKey(const char* key, uint32_t length) {
  constexpr int32_t m = 0x5bd1e995;
  constexpr uint32_t seed = 0x9747b28c;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  int32_t h = static_cast<int32_t>(length ^ seed);
  uint32_t left = length;
  for (; left >= 4; left -= 4, bytes += 4) {
    int32_t k = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                     uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    k = Mul(k, m);
    // k is signed, so the shift copies its top bit: 0x80000000 becomes 0xffffff80, where an
    // unsigned shift would give 0x80 and move keys to other partitions.
    k ^= k >> 24;
    k = Mul(k, m);
    h = Mul(h, m);
    h ^= k;
  }
  switch (left) {
    case 3:
      h ^= static_cast<int32_t>(uint32_t{bytes[2]} << 16);
      [[fallthrough]];
    case 2:
      h ^= static_cast<int32_t>(uint32_t{bytes[1]} << 8);
      [[fallthrough]];
    case 1:
      h ^= static_cast<int32_t>(bytes[0]);
      h = Mul(h, m);
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h = Mul(h, m);
  h ^= h >> 15;
  return h & 0x7fffffff;
}

PartitionListChange ComparePartitionLists(std::span<const int32_t> stored,
                                          std::span<const int32_t> incoming) {
  // The size test comes first, since std::equal reads as many ids from incoming as stored has. {4,
  // 5} against {4, 5, 9} gives first_new 2.
  if (stored.size() <= incoming.size() &&
      std::equal(stored.begin(), stored.end(), incoming.begin())) {
    return {.release_all = false, .first_new = static_cast<int32_t>(stored.size())};
  }
  return {.release_all = true, .first_new = 0};
}

}  // namespace vorn::fs
