#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "standin/net/slice.h"

namespace vorn::fs {
class RpcHeader;
}

namespace vorn::standin {

class SocketReader;

// A reply of this program is a rejection, and its procedure one of the reasons below.
inline constexpr uint16_t kRejectionProgram = 1;
inline constexpr uint16_t kRejectCall = 2;
inline constexpr uint16_t kRejectTicket = 3;
inline constexpr uint16_t kRejectNoServerKey = 4;

// The header flag of an encrypted frame whose body is not encrypted.
inline constexpr uint32_t kBodyInClear = 0x40;

// The capability of a peer that accepts such frames.
inline constexpr uint32_t kAcceptsClearBodies = 1;

constexpr uint32_t ProgProc(uint16_t program, uint16_t procedure) {
  return uint32_t{program} << 16 | procedure;
}
constexpr uint16_t ProgramOf(uint32_t progproc) { return progproc >> 16; }
constexpr uint16_t ProcedureOf(uint32_t progproc) { return progproc & 0xffff; }

// All frames of a connection have one layout. Only the secure one has room for a ticket.
enum class Layout { kPlain, kSecure };

// The pieces of one frame as they travel: encrypted, where they are.
struct Frame {
  bool encrypted = false;
  std::string ticket = {};
  std::string header = {};
  std::string body = {};
  uint8_t header_check = 0;
  uint8_t body_check = 0;
  Payload payload = {};

  // Encrypts with `key` unless it is empty, and the body only if the header's flags allow it.
  static Frame Pack(const fs::RpcHeader& header, std::string body, std::string_view key);

  // Both verify or decrypt their piece. `key` counts only for a piece that is encrypted.
  bool UnpackHeader(std::string_view key, fs::RpcHeader* unpacked) const;
  std::optional<std::string> UnpackBody(std::string_view key, const fs::RpcHeader& unpacked) const;

  // The bytes on the wire: everything up to the body in the first slice, then the payload.
  Payload Encode(Layout layout) const;

  // Whether `bytes` begin with a whole frame, whatever its layout.
  static bool BeginsWhole(std::string_view bytes);

  // Waits for a whole frame, whose payload is then at most one slice. E2BIG for impossible lengths.
  static fs::Result<Frame> Read(SocketReader& reader, Layout layout);
};

}  // namespace vorn::standin
