#pragma once

// Finds the binding to which an accepted socket belongs. RPC thread only.

namespace vorn::fs {

struct InboundFrame;
class RpcConnection;
class RpcSocket;

// The socket's connection. Without one, the socket joins the binding to the peer that its first
// frame describes, so that calls can go both ways; or else it gets a binding of its own. Null when
// neither can be done.
RpcConnection* GetConnectionTo(RpcSocket& socket, const InboundFrame& frame);

// Gives a socket a binding of its own, which nobody can look up and which ends with the socket.
RpcConnection& CreateAnon(RpcSocket& socket, bool secure);

}  // namespace vorn::fs
