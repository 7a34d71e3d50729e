#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

// The status in a serialized Reply. EPROTO for bytes that do not parse.
template <typename Reply>
Result<int> ParseStatus(std::string_view bytes) {
  // In two steps, or protobuf would complain of a missing field on the host's standard error.
  Reply reply;
  if (!reply.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
      !reply.IsInitialized()) {
    return Status(EPROTO);
  }
  return reply.status();
}

// The status in a serialized reply of a program that the CLDB nodes serve. EPROTO for bytes that do
// not parse, EPROTONOSUPPORT for a procedure whose reply is not known here.
Result<int> GetStatus(uint16_t program, uint16_t procedure, std::string_view reply);

// The status of a reply that has it in its first field, as every CLDB reply does.
int GetRpcStatus(const RpcMessage& reply);

}  // namespace vorn::fs
