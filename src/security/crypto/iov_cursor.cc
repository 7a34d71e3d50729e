/*
 * Walks lists of I/O vectors as if each were one run of bytes. Both copy functions share one loop,
 * which asks the cursor for the next contiguous piece, copies it and advances.
 */
#include "security/crypto/iov_cursor.h"

#include <algorithm>
#include <cstring>

namespace vorn::fs {
namespace {

// Calls visit(piece, bytes before it) for the next `size` bytes. Returns how many there were.
template <typename Visit>
size_t ForEachPiece(IovCursor& cursor, size_t size, Visit visit) {
  // Copying 16 bytes where the vectors have 10 and 20 left visits 10 bytes at offset 0, then 6 at
  // offset 10.
  size_t done = 0;
  while (done < size) {
    const std::span<char> room = cursor.Peek();
    if (room.empty()) break;
    const std::span<char> piece = room.first(std::min(room.size(), size - done));
    visit(piece, done);
    cursor.Advance(piece.size());
    done += piece.size();
  }
  return done;
}

}  // namespace

std::span<char> IovCursor::Peek() {
  // A loop, because empty vectors may follow the one just used up. Moving on here rather than in
  // Advance() lets the offset rest at the end of a vector.
  while (!rest_.empty() && offset_ == rest_.front().iov_len) {
    rest_ = rest_.subspan(1);
    offset_ = 0;
  }
  if (rest_.empty()) return {};
  return {static_cast<char*>(rest_.front().iov_base) + offset_, rest_.front().iov_len - offset_};
}

Result<size_t> findTotalLengthIov(std::span<const iovec> vectors) {
  size_t total = 0;
  for (const iovec& vector : vectors) {
    if (vector.iov_base == nullptr && vector.iov_len != 0) return Status(EINVAL);
    total += vector.iov_len;
  }
  return total;
}

Status writeToIov(IovCursor& cursor, const void* bytes, size_t size) {
  const size_t written = ForEachPiece(cursor, size, [bytes](std::span<char> piece, size_t offset) {
    std::memcpy(piece.data(), static_cast<const char*>(bytes) + offset, piece.size());
  });
  // If the list runs out, the bytes that did fit have already been written.
  return written == size ? Status::Ok() : Status(EINVAL);
}

size_t readFromIov(IovCursor& cursor, void* bytes, size_t size) {
  return ForEachPiece(cursor, size, [bytes](std::span<char> piece, size_t offset) {
    std::memcpy(static_cast<char*>(bytes) + offset, piece.data(), piece.size());
  });
}

}  // namespace vorn::fs
