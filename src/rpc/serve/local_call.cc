/*
 * Carries out calls whose program is served by the binding's own instance, without a socket.
 * LocalRequest turns the caller's work area into a call context and dispatches it, with
 * local_request tying the two together. LocalReply follows that link back, hands the answer to the
 * caller and completes both sides.
 */
#include "rpc/serve/local_call.h"

#include <google/protobuf/message_lite.h>

#include "base/iovec.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/new_call.h"
#include "rpc/wire/reply_body.h"

namespace vorn::fs {
namespace {

bool FlattenMsgIntoContext(const RpcWorkArea& request, RpcCallContext* call) {
  const size_t vector_bytes = IovLength(request.options.payload);
  // With neither a message nor a serialised body, the vectors are the body and are copied;
  // payload_length is not set.
  if (request.message == nullptr && !request.serialized) {
    if (vector_bytes > kMaxBodyLen) {
      RPC_LOG("localrpc: iov data len %d too large\n", vector_bytes);
      return false;
    }
    call->body = IovsToString(request.options.payload);
    return true;
  }

  const size_t size =
      request.serialized ? request.serialized->size() : request.message->ByteSizeLong();
  if (size >= kMaxBodyLen) {
    RPC_LOG("localrpc: msglen %d too large\n", size);
    return false;
  }
  if (request.serialized) {
    call->body = *request.serialized;
  } else if (!SerializeBody(*request.message, &call->body)) {
    RPC_LOG("localrpc: body serialize failed\n");
    return false;
  }
  // The data is not copied here: it stays in the caller's vectors, and the context only notes its
  // length.
  call->payload_length = vector_bytes;
  call->payload_place = RpcCallContext::Payload::kWithCaller;
  return true;
}

// The body as a frame would carry it. It is taken out of `payload` when that is where it is.
Result<std::string> FlattenReply(const RpcWorkArea& reply, IovSpan* payload) {
  if (reply.message != nullptr) {
    std::string body;
    if (!SerializeBody(*reply.message, &body)) {
      RPC_LOG("******* local serialize failed\n");
      return Status(EPERM);
    }
    return body;
  }
  // A single vector and nothing else is the body itself. Emptying `payload` keeps HandOver from
  // delivering it twice: one vector of 40 bytes gives a body of 40 and a payload of 0, while two
  // vectors give an empty body and stay payload.
  if (!reply.serialized && payload->size() == 1) {
    return IovsToString(std::exchange(*payload, {}));
  }
  return std::string(reply.serialized.value_or(""));
}

Status HandOver(const RpcWorkArea& reply, RpcWorkArea& request) {
  IovSpan payload = reply.options.payload;
  VORN_ASSIGN(const std::string body, FlattenReply(reply, &payload));
  // Checked after FlattenReply, so that a body that came in a vector does not count as payload.
  if (request.response == nullptr && IovLength(payload) != 0) {
    return Status(EPROTO);
  }
  if (!TakeReplyBody(body, request).ok()) {
    RPC_LOG("local reply: parse from IOV failed\n");
    return Status(ENOENT);
  }
  return CopyPayload(payload, PlacePayload(request, IovLength(payload), false));
}

}  // namespace

void LocalRequest(RpcWorkArea& request) {
  RpcServer& server = request.binding->server();
  RpcProgram* program = server.LookupProgram(request.program);
  auto connections = request.binding->channel().connections().all();
  IncomingCall call;
  if (program != nullptr) {
    call = NewCallContext(connections.front(), *program, request.procedure);
  }
  if (!call || !FlattenMsgIntoContext(request, call.get())) {
    server.CallAllCBs(request, Status(ENOSYS));
    return;
  }

  RPC_TRACE(4, ">LRpc %s %d.%d len:%d dlen:%d\n", request.binding->GetPeerSockAddr(),
            request.program, request.procedure, call->body.size(), call->payload_length);
  // Set before the dispatch, after which another thread may already be answering.
  call->local_request = &request;
  ++server.stats().local_calls;
  DispatchNewCall(std::move(call));
}

void LocalReply(const RpcCallContext& call, RpcWorkArea& reply) {
  RpcServer& server = call.binding->server();
  RpcWorkArea& request = *call.local_request;
  RPC_TRACE(4, ">Lreply %s %d.%d\n", call.binding->GetPeerSockAddr(), request.program,
            request.procedure);

  // A rejection reaches the caller as ENOSYS, yet delivering it succeeded, so the rejecting side
  // gets Ok. Otherwise both sides get the status of HandOver.
  const bool rejected = reply.program == ReservedProgramId;
  const Status status = rejected ? Status::Ok() : HandOver(reply, request);
  // HandOver must be finished by now, since the caller may free its response once its call
  // completes.
  server.CallAllCBs(request, rejected ? Status(ENOSYS) : status);
  server.CallAllCBs(reply, status);
}

}  // namespace vorn::fs
