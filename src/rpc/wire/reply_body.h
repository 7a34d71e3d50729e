#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "rpc/work_area.h"

// How a reply gets into the hands of its caller, whichever way it has come.

namespace vorn::fs {

class RpcSocket;

// False for a message that lacks a required field.
bool SerializeBody(const RpcMessage& message, std::string* body);

// Parses the body into the call's response (EPROTO), or gives it to the call's hook.
Status TakeReplyBody(std::string_view body, RpcWorkArea& call);

// The vectors that are to receive `length` payload bytes. They may be too short.
std::span<const iovec> PlacePayload(RpcWorkArea& call, uint32_t length, bool by_rdma);

// For a payload that is in memory. EPROTO when it does not fit.
Status CopyPayload(std::span<const iovec> from, std::span<const iovec> to);

// For a reply that is not what its frame claims. The call fails with `status`, and the others on
// the socket's connection as for a lost connection.
void RefuseReply(RpcSocket& socket, RpcWorkArea& call, Status status);

// Has the call's payload, which is next in `socket`, read or skipped, and so ends the call.
void TakePayload(RpcSocket& socket, RpcWorkArea& call, uint32_t length, bool by_rdma);

}  // namespace vorn::fs
