#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_order.h"

namespace vorn::fs {

class RpcProgram;
class RpcServer;

// The start of an ONC RPC call (RFC 5531).
struct OncHeader {
  static constexpr size_t kSize = 24;

  // `call` holds at least kSize bytes.
  static OncHeader Parse(std::string_view call) {
    const auto word = [call](size_t index) { return LoadBE<uint32_t>(call.data() + 4 * index); };
    return {word(1), word(2), word(3), word(4), word(5)};
  }

  bool IsCall() const { return message_type == 0 && rpc_version == 2; }
  bool IsNfs3Write() const { return program == 100003 && version == 3 && procedure == 7; }

  // The program that serves this call of `length` bytes; null, and a line in the log, for none.
  RpcProgram* FindProgram(const RpcServer& server, size_t length) const;

  uint32_t message_type = 0;
  uint32_t rpc_version = 0;
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t procedure = 0;
};

}  // namespace vorn::fs
