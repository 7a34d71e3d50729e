#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "base/ip_addr.h"
#include "base/status.h"
#include "rpc/call_context.h"
#include "rpc/call_options.h"

// For a host that serves ONC RPC clients: on the port that `RpcEntrances::ListenONC` opens, or
// through an RDMA layer.

namespace vorn::fs {

class RpcServer;

// Sends the vectors as they are, so the record mark is the program's business too. Completes like
// `RpcBinding::SendReply`, but with ENOTCONN when the caller is gone. Any thread.
void SendONCReply(IncomingCall call, std::span<const iovec> reply, RpcCompletion done);

// The same for any other protocol that frames its own replies.
inline void SendKafkaReply(IncomingCall call, std::span<const iovec> reply, RpcCompletion done) {
  SendONCReply(std::move(call), reply, std::move(done));
}

// A binding without a socket for a client of the RDMA layer, until `CloseBinding`. RPC thread only.
RpcBinding& CreateAnonRdmaOnc(RpcServer& server, const IpAddr& peer, uint16_t listen_port,
                              uint16_t rdma_port);

// Serves a call that the layer has received from such a client. ENOSYS for an unknown program,
// ESPIPE for less than a header, ENOTCONN once the binding has closed. RPC thread only.
Status DataArrivedOnRdmaOnc(RpcBinding& binding, std::string_view message, const RdmaOncCall& rdma);

}  // namespace vorn::fs
