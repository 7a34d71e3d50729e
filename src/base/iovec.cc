/*
 * Copies, clears and slices byte ranges that may cross vector boundaries. ForEachIovPiece finds
 * the pieces, and the functions differ in what they do with one; those that copy bytes advance the
 * flat side themselves. Ranges beyond the end are cut short, which shows in the returned count.
 */
#include "base/iovec.h"

#include <cstring>

namespace vorn::fs {

size_t IovLength(IovSpan iovs) {
  size_t length = 0;
  for (const iovec& iov : iovs) length += iov.iov_len;
  return length;
}

size_t CopyFromIovs(IovSpan from, size_t skip, void* to, size_t length) {
  return ForEachIovPiece(from, skip, length,
                         [&](iovec piece) { to = mempcpy(to, piece.iov_base, piece.iov_len); });
}

size_t CopyToIovs(IovSpan to, size_t skip, const void* from, size_t length) {
  const auto* next = static_cast<const uint8_t*>(from);
  return ForEachIovPiece(to, skip, length, [&](iovec piece) {
    std::memcpy(piece.iov_base, next, piece.iov_len);
    next += piece.iov_len;
  });
}

size_t ZeroIovs(IovSpan iovs, size_t skip, size_t length) {
  return ForEachIovPiece(iovs, skip, length,
                         [](iovec piece) { std::memset(piece.iov_base, 0, piece.iov_len); });
}

std::vector<iovec> SliceIovs(IovSpan iovs, size_t skip, size_t length) {
  std::vector<iovec> slice;
  ForEachIovPiece(iovs, skip, length, [&](iovec piece) { slice.push_back(piece); });
  return slice;
}

size_t CopyIovUpto(size_t length, size_t* outLength, std::span<iovec> out, IovSpan in,
                   size_t skip) {
  size_t used = 0;
  // Pieces that find no room are dropped, so the byte count is taken from the stored ones. With
  // one slot and pieces of 4 and 6 bytes, `outLength` is 4.
  ForEachIovPiece(in, skip, length, [&](iovec piece) {
    if (used < out.size()) out[used++] = piece;
  });
  *outLength = IovLength(out.first(used));
  return used;
}

std::string IovsToString(IovSpan iovs) {
  std::string bytes(IovLength(iovs), '\0');
  CopyFromIovs(iovs, 0, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace vorn::fs
