/*
 * Ends served calls and reads their payloads. The Start functions put what the reply needs into a
 * work area and post it to the RPC thread, where epoch, keys and sockets may be looked at. There
 * NewReply hands local calls to LocalReply; for others PrepareReply checks the epoch and picks the
 * key, and the reply is then serialised elsewhere or sent by SendPreparedReply. StartGetData takes
 * the same way to GetDataStart. A work area ends through its completion, with a Status that tells
 * how it went.
 */
#include "rpc/serve/reply.h"

#include "base/iovec.h"
#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/local_call.h"
#include "rpc/wire/reply_body.h"

namespace vorn::fs {
namespace {

using Payload = RpcCallContext::Payload;

// Work that belongs to a served call.
RpcWorkArea& NewWorkFor(const RpcCallContext& call, QueuedCompletion completion) {
  // The work area gets its own copy of the ids and numbers of the call, because the context is
  // released as soon as NewReply has run, which may be before the reply is complete.
  RpcWorkArea& work =
      call.binding->server().AllocateWorkArea(*call.binding, std::move(completion.done));
  work.origin = completion.origin;
  work.is_reply = true;
  work.program = call.program->program_id();
  work.procedure = call.procedure;
  work.ids = call.ids;
  work.request_connection_id = call.connection_id;
  work.echo_capabilities = call.capabilities != 0;
  return work;
}

void MakeRejection(RpcWorkArea& work, RejectReason reason) {
  // Replaces the program and procedure that NewWorkFor took from the call, so it has to run after
  // that. The ids stay, as they tell the caller which call was rejected.
  work.program = ReservedProgramId;
  work.procedure = static_cast<uint16_t>(reason);
  // With this false, PrepareReply asks for no key, so the other reasons reach a caller with whom
  // we share none.
  work.encrypt = reason == RejectReason::kRefused;
}

// The key that the caller will try on our reply.
std::optional<RpcKey> ReplyKey(RpcChannel& channel, const RpcCallContext& call) {
  // A challenger learns the session key only from this very reply, so it must be able to open it
  // with the user key of its ticket.
  if (call.is_challenge && call.ticket) {
    return RpcKey::From(call.ticket->userkey().key());
  }
  // A call that came under a session key gets no fallback to the user key: if the current key is
  // gone, the result is empty and PrepareReply drops the reply.
  if (channel.keys().current() || call.session_key_used) {
    return channel.keys().current();
  }
  RPC_LOG("Using userkey as request arrived with it\n");
  return channel.tickets().OwnUserKey();
}

Status PrepareReply(RpcChannel& channel, const RpcCallContext& call, RpcWorkArea& reply) {
  // The binding has been set up anew since the call came, and the peer of the new epoch does not
  // wait for this reply.
  if (call.binding_epoch != channel.epoch()) {
    if (reply.unframed) {
      return Status(ENOTCONN);
    }
    RPC_TRACE(1,
              "Epoch mistmach: Dropping reply (to be sent), seqno %lld binding epoch %u epoch %u ",
              call.ids.seq, call.binding_epoch, channel.epoch());
    return Status(ESTALE);
  }
  if (channel.peer().secure && reply.encrypt) {
    reply.reply_key = ReplyKey(channel, call);
    if (!reply.reply_key) {
      RPC_TRACE(1, "Null key: Dropping reply (to be sent), seqno %lld binding epoch %u epoch %u ",
                call.ids.seq, call.binding_epoch, channel.epoch());
      return Status(ESTALE);
    }
  }
  return Status::Ok();
}

// Lets the socket go on to its next frame.
void SkipUnreadPayload(const RpcCallContext& call) {
  // Once ReadFromSocket has marked the payload as taken this finds nothing to do, so the same
  // bytes are not drained twice.
  RpcConnection* connection =
      call.payload_place == Payload::kInSocket ? ConnectionOf(call) : nullptr;
  if (connection != nullptr) {
    RpcSocket& socket = *connection->socket();
    socket.payload().Drain(call.payload_length);
    socket.DataArrived();
  }
}

void NewReply(const RpcCallContext& call, RpcWorkArea& reply) {
  if (call.local_request != nullptr) {
    LocalReply(call, reply);
    return;
  }
  Offloader& offloader = call.binding->server().offloader();
  const Status prepared = PrepareReply(call.binding->channel(), call, reply);
  // The key has been chosen by now, on the RPC thread, before serialising may move to another one.
  // A failed preparation also goes to SendPreparedReply, which completes the work with the error.
  if (prepared.ok() && offloader.WantsToSerialize(reply)) {
    offloader.OffloadSerialize(reply);
  } else {
    SendPreparedReply(reply, prepared);
  }
  // A program may reply without having read the payload. Left in the socket, those bytes would
  // stand where the next frame is expected.
  SkipUnreadPayload(call);
}

void PostReply(IncomingCall call, RpcWorkArea& reply) {
  // Fetched first, because `call` is empty once the lambda has taken it. The lambda keeps the
  // context alive until NewReply is done.
  RpcServer& server = call->binding->server();
  server.Post([call = std::move(call), &reply] { NewReply(*call, reply); });
}

// On success the socket's payload reader completes `work`.
Status ReadFromSocket(RpcCallContext& call, RpcWorkArea& work) {
  RpcChannel& channel = call.binding->channel();
  RpcConnection* connection = ConnectionOf(call);
  if (connection == nullptr) {
    RPC_TRACE(2, "ctx %p, state CallFailed, sock %d\n", &call, -1);
    return Status(ENOTCONN);
  }
  if (channel.state() != RpcChannel::State::kConnected) {
    RPC_TRACE(2, "ctx %p, ctx epoch %d, conn epoch %d, connectState %d, failing ESTALE\n", &call,
              call.binding_epoch, channel.epoch(), channel.state());
    return Status(ESTALE);
  }

  RpcSocket& socket = *connection->socket();
  RPC_TRACE(
      3, "GetData ip %s proc %d.%d seq %lld callid %u connid %u sock %d len %d datalen %d ctx %p\n",
      connection->addr(), work.program, work.procedure, call.ids.seq, call.ids.call_id,
      call.ids.conn_id, socket.fd(), call.body.size(), call.payload_length, &call);
  // Set before the read, so that a second GetData gets EINVAL and SkipUnreadPayload leaves the
  // socket alone.
  call.payload_place = Payload::kTaken;
  channel.server().timer().RememberWA(work);
  if (!socket.payload().Read(call.payload_length, work.options.reply_payload, work)) {
    socket.payload().Drain(call.payload_length);  // the request's own length: it is only skipped
  }
  socket.DataArrived();
  RPC_TRACE(5, "context has %d bytes data after DataArrived call on sock %d\n",
            socket.payload().left(), socket.fd());
  // Ok tells GetDataStart not to complete `work`, and that holds for a payload that was drained
  // too. The errors above return before anything is taken from the socket, and GetDataStart
  // completes those.
  return Status::Ok();
}

void GetDataStart(RpcCallContext& call, RpcWorkArea& work) {
  RpcServer& server = call.binding->server();
  switch (call.payload_place) {
    case Payload::kInMemory:
      // The place stays kInMemory, so this payload can be read more than once, unlike one from a
      // socket.
      server.CallAllCBs(work,
                        CopyPayload(std::array{MakeIov(call.payload)}, work.options.reply_payload));
      return;
    case Payload::kWithCaller:
      server.CallAllCBs(
          work, CopyPayload(call.local_request->options.payload, work.options.reply_payload));
      return;
    case Payload::kInSocket:
      if (const Status started = ReadFromSocket(call, work); !started.ok()) {
        server.CallAllCBs(work, started);
      }
      return;
    case Payload::kByRdma:
      // Nothing is copied here for such a payload; only a caller that asks for no bytes succeeds.
      server.CallAllCBs(work, work.options.reply_payload.empty() ? Status::Ok() : Status(ENOTSUP));
      return;
    case Payload::kTaken:
      server.CallAllCBs(work, Status(EINVAL));
      return;
  }
}

}  // namespace

RpcConnection* ConnectionOf(const RpcCallContext& call) {
  RpcChannel& channel = call.binding->channel();
  // The id is looked up only within the epoch of the call; after a change of epoch the call has no
  // connection any more.
  return call.binding_epoch == channel.epoch() ? channel.connections().FindById(call.connection_id)
                                               : nullptr;
}

void StartReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                QueuedCompletion completion) {
  RpcWorkArea& work = NewWorkFor(*call, std::move(completion));
  // Only the pointer is kept, and the iovecs only point at their bytes. Both are read after this
  // function has returned, so the caller must keep them alive until the completion runs.
  work.message = reply;
  work.serialized = options.serialized;
  work.options.payload = options.payload;
  work.options.encrypt_body = options.encrypt_body;
  PostReply(std::move(call), work);
}

void AnswerWith(IncomingCall call, std::shared_ptr<const RpcMessage> response) {
  // The completion does nothing but hold a reference, which keeps the message alive until the
  // reply is done with it.
  StartReply(std::move(call), response.get(), {}, {.done = [response](Status) {}});
}

void StartUnframedReply(IncomingCall call, std::span<const iovec> bytes,
                        QueuedCompletion completion) {
  RpcWorkArea& work = NewWorkFor(*call, std::move(completion));
  work.unframed = true;
  work.options.payload = bytes;
  PostReply(std::move(call), work);
}

void SendPreparedReply(RpcWorkArea& reply, Status prepared) {
  RpcServer& server = reply.binding->server();
  if (prepared.ok()) {
    server.timer().RememberWA(reply);
    reply.binding->channel().SendReply(reply);
  } else {
    server.CallAllCBs(reply, prepared);
  }
}

void StartRejection(IncomingCall call, RejectReason reason, QueuedCompletion completion) {
  RpcWorkArea& work = NewWorkFor(*call, std::move(completion));
  MakeRejection(work, reason);
  PostReply(std::move(call), work);
}

void RejectUnreadableCall(RpcConnection& connection, RejectReason reason) {
  RpcChannel& channel = connection.channel();
  RpcWorkArea& work = channel.server().AllocateWorkArea(channel.binding(), nullptr);
  work.is_reply = true;
  work.ids.epoch = channel.server().bindings().NextEpoch();
  work.request_connection_id = connection.session().id;
  MakeRejection(work, reason);
  // No context exists for such a call and we are on the RPC thread already, so the work goes
  // straight to sending. PrepareReply does not run and no reply key is chosen, which suits the
  // reasons that travel in clear.
  SendPreparedReply(work, Status::Ok());
}

void KafkaRejectCall(IncomingCall call) {
  RpcServer& server = call->binding->server();
  // No work area is needed, as nothing is sent. The post is, because the connection may only be
  // looked up on the RPC thread; the context is released along with the lambda.
  server.Post([call = std::move(call)] { SkipUnreadPayload(*call); });
}

void StartGetData(RpcCallContext* call, std::span<const iovec> vectors,
                  QueuedCompletion completion) {
  RpcWorkArea& work = NewWorkFor(*call, std::move(completion));
  work.options.reply_payload = vectors;
  // The call is only borrowed, since it still has to be answered afterwards. The caller must keep
  // it, and the memory behind the vectors, until the completion runs.
  call->binding->server().Post([call, &work] { GetDataStart(*call, work); });
}

}  // namespace vorn::fs
