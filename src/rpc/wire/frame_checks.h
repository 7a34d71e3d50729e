#pragma once

#include <string_view>

// Decides whether a frame is intact and authentic. A frame under the binding's next session key
// makes that key the current one; one under the previous key passes and changes nothing.

namespace vorn::fs {

struct InboundFrame;
class RpcConnection;
class RpcSocket;

enum class HeaderVerdict {
  kGood,
  kBroken,       // the connection must close
  kBadTicket,    // the call must be rejected
  kNoServerKey,  // likewise
};

// Opens the ticket and the header of `frame`, whose head is known.
HeaderVerdict ValidateRpcHeader(RpcSocket& socket, std::string_view ticket, std::string_view header,
                                InboundFrame* frame);

// Opens the body, and checks that a frame with a ticket also knows the session key.
bool ValidateRequest(RpcSocket& socket, std::string_view body, InboundFrame* frame);

// Encrypted requests must keep to one connection id of their own, and count upwards.
bool IsReplayAttack(RpcConnection& connection, const InboundFrame& frame);

}  // namespace vorn::fs
