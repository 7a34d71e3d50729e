/*
 * Reads and writes the fixed head of a frame, computes the check byte of clear parts and cuts
 * buffers at page borders. Parse and Write share the offsets above them and must change together.
 * Byte order is mixed: the total and header lengths are big-endian, the ticket and body lengths
 * little-endian.
 */
#include "rpc/wire/frame.h"

#include "base/byte_order.h"

namespace vorn::fs {
namespace {

constexpr size_t kPageSize = 4096;

// Offsets in the secure layout.
constexpr size_t kEncryptedAt = 4;
constexpr size_t kTicketLenAt = 5;

// Both layouts end alike; these offsets count from the start of that end.
constexpr size_t kTailSize = 7;
constexpr size_t kHdrLenAt = 0;
constexpr size_t kBodyLenAt = 2;
constexpr size_t kHdrXorAt = 5;
constexpr size_t kBodyXorAt = 6;

uint32_t LoadLE24(const char* bytes) {
  // Bytes 45 23 01 give 0x2345 | 0x01 << 16 = 0x012345.
  return LoadLE<uint16_t>(bytes) | uint32_t{LoadLE<uint8_t>(bytes + 2)} << 16;
}

void StoreLE24(char* out, uint32_t value) {
  StoreLE<uint16_t>(out, value);
  StoreLE<uint8_t>(out + 2, value >> 16);
}

}  // namespace

FrameHead FrameHead::Parse(const char* bytes, bool secure_layout) {
  // The common end starts at byte 15 - 7 = 8 in the secure layout and at 11 - 7 = 4 in the other.
  const char* tail = bytes + SizeOf(secure_layout) - kTailSize;
  return {
      .secure_layout = secure_layout,
      .encrypted = secure_layout && (bytes[kEncryptedAt] & 1) != 0,
      .total_len = LoadBE<uint32_t>(bytes),
      // Three bytes are written, but readers take only two.
      .ticket_len = secure_layout ? LoadLE<uint16_t>(bytes + kTicketLenAt) : 0u,
      .hdr_len = LoadBE<uint16_t>(tail + kHdrLenAt),
      .body_len = LoadLE24(tail + kBodyLenAt),
      .hdr_xor = LoadLE<uint8_t>(tail + kHdrXorAt),
      .body_xor = LoadLE<uint8_t>(tail + kBodyXorAt),
  };
}

void FrameHead::Write(char* out) const {
  StoreBE<uint32_t>(out, total_len);
  if (secure_layout) {
    StoreLE<uint8_t>(out + kEncryptedAt, encrypted);
    StoreLE24(out + kTicketLenAt, ticket_len);
  }
  char* tail = out + size() - kTailSize;
  StoreBE<uint16_t>(tail + kHdrLenAt, hdr_len);
  StoreLE24(tail + kBodyLenAt, body_len);
  StoreLE<uint8_t>(tail + kHdrXorAt, hdr_xor);
  StoreLE<uint8_t>(tail + kBodyXorAt, body_xor);
}

uint8_t ComputeXor(std::string_view bytes) {
  uint64_t word = 0;
  for (; bytes.size() >= sizeof(word); bytes.remove_prefix(sizeof(word))) {
    word ^= LoadLE<uint64_t>(bytes.data());
  }
  for (const char byte : bytes) {
    word ^= static_cast<uint8_t>(byte);
  }
  // Folds the word by 32, 16 and 8 bits, so that its low byte becomes the XOR of all bytes: 01 02
  // 04 give 07.
  for (int shift = 32; shift >= 8; shift /= 2) {
    word ^= word >> shift;
  }
  return static_cast<uint8_t>(word);
}

std::vector<iovec> SplitVec(void* buffer, size_t length) {
  if (length <= kPageSize) {
    return {{buffer, length}};
  }
  // The bytes up to the next page border. At address 7936 with length 10000 the head is 256, the
  // tail 9744 % 4096 = 1552 and the middle 8192. The head is under a page and the length over one,
  // so nothing underflows.
  const size_t head = -reinterpret_cast<uintptr_t>(buffer) % kPageSize;
  const size_t tail = (length - head) % kPageSize;

  std::vector<iovec> pieces;
  char* next = static_cast<char*>(buffer);
  for (const size_t size : {head, length - head - tail, tail}) {
    if (size != 0) {
      pieces.push_back({next, size});
      next += size;
    }
  }
  return pieces;
}

}  // namespace vorn::fs
