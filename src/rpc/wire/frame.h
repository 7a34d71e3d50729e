#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The byte format of a frame: fixed head, ticket, header, body, payload. See docs/rpc.md.

namespace vorn::fs {

inline constexpr uint32_t kHeaderVersion = 1;
inline constexpr size_t kLengthWordSize = 4;
inline constexpr uint32_t kMinTotalLen = 12;
inline constexpr uint32_t kMaxTotalLen = 2'181'103'623;
inline constexpr uint32_t kMinHdrLen = 10;
inline constexpr uint32_t kMaxHdrLen = 512;
inline constexpr uint32_t kMaxTicketLen = 0xffff;
inline constexpr uint32_t kMaxBodyLen = 0xffffff;

// Of a reply that no call waits for any more, a payload up to this is skipped. A longer one is
// taken for a damaged length word, and the connection is closed rather than read blind to its end.
inline constexpr uint32_t kMaxStrayPayload = 16 << 20;

// A frame with no more than this behind its fixed head is taken in whole, payload included.
inline constexpr uint32_t kSmallFrameSize = 1536;

// In a header's flags: the body of this encrypted frame travels in clear.
inline constexpr uint32_t kBodyInClear = 0x40;

// In a header's capabilities, and the only one that we have: such bodies are understood.
inline constexpr uint32_t kAcceptsClearBodies = 0x1;

// A reply of this program is a rejection, and its procedure the reason.
inline constexpr uint16_t ReservedProgramId = 1;

enum class RejectReason : uint16_t {
  kRefused = 2,
  kBadTicket = 3,
  kNoServerKey = 4,
};

constexpr uint32_t MakeProgProc(uint16_t program, uint16_t procedure) {
  return uint32_t{program} << 16 | procedure;
}

// The fixed head. Secure bindings use the longer layout, whether or not a frame is encrypted.
struct FrameHead {
  static constexpr size_t SizeOf(bool secure_layout) { return secure_layout ? 15 : 11; }

  // `bytes` holds SizeOf(secure_layout) bytes. Nothing is checked.
  static FrameHead Parse(const char* bytes, bool secure_layout);
  void Write(char* out) const;

  size_t size() const { return SizeOf(secure_layout); }

  // What `total_len` must be at least.
  uint32_t LengthBeforePayload() const {
    return size() - kLengthWordSize + ticket_len + hdr_len + body_len;
  }

  uint32_t PayloadLength() const { return total_len - LengthBeforePayload(); }
  uint32_t LengthBehindHead() const { return total_len + kLengthWordSize - size(); }
  bool IsSmall() const { return LengthBehindHead() <= kSmallFrameSize; }

  bool secure_layout = false;
  bool encrypted = false;
  uint32_t total_len = 0;  // all that follows the length word
  uint32_t ticket_len = 0;
  uint32_t hdr_len = 0;
  uint32_t body_len = 0;
  uint8_t hdr_xor = 0;
  uint8_t body_xor = 0;
};

// The check byte of a part that travels in clear.
uint8_t ComputeXor(std::string_view bytes);

// Cuts a buffer into an unaligned head, whole pages and a tail, leaving out what is empty. A buffer
// of at most one page stays whole.
std::vector<iovec> SplitVec(void* buffer, size_t length);

}  // namespace vorn::fs
