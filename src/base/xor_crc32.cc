/*
 * XORs the input 16 bytes at a time into four 32-bit lanes, then folds the lanes into one word.
 * The overload for vectors adds up its pieces by their positions.
 */
#include "base/xor_crc32.h"

#include <bit>
#include <cstring>

namespace vorn::fs {
namespace {

// One vector register on every platform we build for.
using Lanes = uint32_t __attribute__((vector_size(16)));

// Copying allows unaligned input, and a short length leaves the remaining bytes zero.
Lanes LoadLanes(const uint8_t* bytes, size_t length = sizeof(Lanes)) {
  Lanes lanes = {};
  std::memcpy(&lanes, bytes, length);
  return lanes;
}

}  // namespace

uint32_t XorCrc32::Compute(const void* bytes, size_t length, size_t position) {
  constexpr size_t kWidth = sizeof(Lanes);
  const auto* next = static_cast<const uint8_t*>(bytes);
  Lanes sum = {};
  for (; length >= 4 * kWidth; length -= 4 * kWidth, next += 4 * kWidth) {
    sum ^= (LoadLanes(next) ^ LoadLanes(next + kWidth)) ^
           (LoadLanes(next + 2 * kWidth) ^ LoadLanes(next + 3 * kWidth));
  }
  for (; length >= kWidth; length -= kWidth, next += kWidth) {
    sum ^= LoadLanes(next);
  }
  if (length > 0) sum ^= LoadLanes(next, length);

  // The rotation moves each byte to its place in the whole string's words: a lone 0x12 at position
  // 1 gives 0x1200.
  return std::rotl(sum[0] ^ sum[1] ^ sum[2] ^ sum[3], static_cast<int>(position % 4 * 8));
}

uint32_t XorCrc32::Compute(IovSpan iovs, size_t skip, size_t length) {
  uint32_t sum = 0;
  size_t position = 0;
  ForEachIovPiece(iovs, skip, length, [&](iovec piece) {
    sum ^= Compute(piece.iov_base, piece.iov_len, position);
    position += piece.iov_len;
  });
  return sum;
}

}  // namespace vorn::fs
