#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

// The status of a parsed reply whose type the caller has lost. `reply` must be that procedure's.
// EINVAL for a procedure that is never sent this way.
Status GetRespStatus(uint16_t program, uint16_t procedure, const RpcMessage* reply);

// The status of a serialised reply. EPROTO for bytes that do not parse, and EPROTONOSUPPORT for a
// procedure that hosts may not send raw.
Status GetRawStatus(uint16_t program, uint16_t procedure, std::string_view reply);

// Whether a raw request changes data, and so must go to the master.
bool IsUpdateOp(uint16_t program, uint16_t procedure);

}  // namespace vorn::fs
