/*
 * Hands a reply's body and payload to the waiting call. The body is parsed or passed to a hook. A
 * payload in memory is copied by CopyPayload; one still in the socket goes through TakePayload,
 * which gets the vectors from PlacePayload and starts the socket's PayloadReader.
 */
#include "rpc/wire/reply_body.h"

#include <google/protobuf/message_lite.h>

#include "base/iovec.h"
#include "rpc/binding/channel.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_server.h"

namespace vorn::fs {

bool SerializeBody(const RpcMessage& message, std::string* body) {
  // SerializePartialToString does not look for missing required fields, hence the test before it.
  return message.IsInitialized() && message.SerializePartialToString(body);
}

Status TakeReplyBody(std::string_view body, RpcWorkArea& call) {
  if (call.response != nullptr) {
    const bool parsed = call.response->ParsePartialFromArray(body.data(), body.size());
    return parsed && call.response->IsInitialized() ? Status::Ok() : Status(EPROTO);
  }
  if (call.options.raw_reply) {
    call.options.raw_reply(body);
  }
  return Status::Ok();
}

std::span<const iovec> PlacePayload(RpcWorkArea& call, uint32_t length, bool by_rdma) {
  const CallOptions& options = call.options;
  // Unless always_place is set, the hook is not asked about an empty payload.
  return options.place_payload && (length != 0 || options.always_place)
             ? options.place_payload(length, by_rdma)
             : options.reply_payload;
}

Status CopyPayload(std::span<const iovec> from, std::span<const iovec> to) {
  // Tested before the first copy, so a refused payload leaves the target untouched.
  if (IovLength(to) < IovLength(from)) {
    return Status(EPROTO);
  }
  size_t copied = 0;
  for (const iovec& piece : from) {
    copied += CopyToIovs(to, copied, piece.iov_base, piece.iov_len);
  }
  return Status::Ok();
}

void RefuseReply(RpcSocket& socket, RpcWorkArea& call, Status status) {
  // Answered before the close, so that this call ends with its own status.
  call.binding->channel().Answered(call, status);
  socket.CloseForBrokenFrame();
}

void TakePayload(RpcSocket& socket, RpcWorkArea& call, uint32_t length, bool by_rdma) {
  const std::span<const iovec> vectors = PlacePayload(call, length, by_rdma);
  if (length != 0) {
    RPC_TRACE(1, "RPC: getdata: %s %d.%d mtr:%d ctx:%llx\n", call.binding->GetPeerSockAddr(),
              call.program, call.procedure, length, &call);
    call.options.timeout.reset();  // the payload has the usual time of its own
    socket.server().timer().RememberWA(call);
  }
  if (!socket.payload().Read(length, vectors, call)) {
    RPC_TRACE(1, "Payload of %u bytes does not fit the %zu of its call, closing socket %d\n",
              length, IovLength(vectors), socket.fd());
    // Read has already answered the call with EPROTO, but the payload is still in the stream,
    // where the next frame would be expected.
    socket.CloseForBrokenFrame();
  }
}

}  // namespace vorn::fs
