#pragma once

#include <cstdint>
#include <source_location>

#include "rpc/call_context.h"

namespace vorn::fs {

class RpcConnection;

// A context that knows who is calling, and what for. RPC thread only.
IncomingCall NewCallContext(RpcConnection& connection, RpcProgram& program, uint16_t procedure,
                            std::source_location where = std::source_location::current());

// Hands a complete call to its program's hook, or else to its program's queue. RPC thread only.
void DispatchNewCall(IncomingCall call);

// Gives the memory of all idle contexts back to the system. Any thread.
void ShrinkCallContexts();

}  // namespace vorn::fs
