/*
 * Hashes the input in little-endian words of eight bytes, then the zero-padded rest, and mixes the
 * result once more.
 */
#include "base/murmur_hash.h"

#include "base/byte_order.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995;
constexpr int kShift = 47;

constexpr uint64_t Fold(uint64_t value) { return value ^ (value >> kShift); }

}  // namespace

uint64_t MurmurHash64A(std::string_view bytes, uint64_t seed) {
  // The length goes in because padding alone would give "a" and "a" plus a zero byte the same
  // tail.
  uint64_t hash = seed ^ (bytes.size() * kMultiplier);
  for (; bytes.size() >= sizeof(uint64_t); bytes.remove_prefix(sizeof(uint64_t))) {
    hash ^= Fold(LoadLE<uint64_t>(bytes.data()) * kMultiplier) * kMultiplier;
    hash *= kMultiplier;
  }
  if (!bytes.empty()) {
    char tail[sizeof(uint64_t)] = {};
    bytes.copy(tail, sizeof(tail));
    hash = (hash ^ LoadLE<uint64_t>(tail)) * kMultiplier;
  }
  return Fold(Fold(hash) * kMultiplier);
}

}  // namespace vorn::fs
