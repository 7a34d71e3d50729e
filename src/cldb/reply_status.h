#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

// The status in a serialized reply of a program that the CLDB nodes serve. EPROTO for bytes that do
// not parse, EPROTONOSUPPORT for a procedure whose reply is not known here.
Result<int> GetStatus(uint16_t program, uint16_t procedure, std::string_view reply);

// The status of a reply that has it in its first field, as every CLDB reply does.
int GetRpcStatus(const RpcMessage& reply);

}  // namespace vorn::fs
