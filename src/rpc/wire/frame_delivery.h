#pragma once

namespace vorn::fs {

struct InboundFrame;
class RpcSocket;

// Hands a frame whose header and body are in order to its program or to the call that waits for
// it, and tells the socket what becomes of the payload. A frame that does not belong on its
// connection closes that.
void DeliverFrame(RpcSocket& socket, const InboundFrame& frame);

}  // namespace vorn::fs
