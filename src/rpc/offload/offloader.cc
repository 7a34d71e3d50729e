/*
 * Sends the parsing of large reply bodies and the serialising of large replies to the compression
 * queues, and finishes them on the RPC thread. Both go through RunAway, which runs a step on the
 * chosen queue and posts its result to the server. Before a body is parsed, its payload is held in
 * the socket; afterwards DeserializeCB finds the connection by id, since it may have closed
 * meanwhile. Serialising remembers the channel's epoch for the same reason.
 */
#include "rpc/offload/offloader.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>

#include "rpc/binding/channel.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/offload/compression.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/reply.h"
#include "rpc/wire/reply_body.h"
#include "security/encryption.h"

namespace vorn::fs {
namespace {

// A reply's payload, held in a socket that may close while the body is parsed.
struct HeldPayload {
  uint32_t connection_id = 0;
  uint32_t length = 0;
  bool by_rdma = false;
};

// Runs `step` on `queue`, and then `back` with its result on the RPC thread of `work`.
template <typename Step, typename Back>
void RunAway(CpuQid queue, RpcWorkArea& work, Step step, Back back) {
  // A timer left running could end the work area while another thread is using it.
  work.timer_hook.unlink();
  RpcServer& server = work.binding->server();
  GlobalDispatch::ExecuteAt(queue, [&server, step = std::move(step), back] {
    // The step runs in the capture list, and so on the worker; only `back` waits for the RPC
    // thread.
    server.Post([back, result = step()] { back(result); });
  });
}

void DeserializeCB(RpcWorkArea& call, const HeldPayload& payload, Status parsed) {
  RPC_TRACE(6, " Deserialization done: (%d.%d) err %d w %p\n", call.program, call.procedure,
            parsed.code(), &call);
  RpcChannel& channel = call.binding->channel();
  RpcConnection* connection = channel.connections().FindById(payload.connection_id);
  // The refusal needs a socket. Without a connection, a parse failure is reported to the channel
  // below instead.
  if (!parsed.ok() && connection != nullptr) {
    RefuseReply(*connection->socket(), call, parsed);
    return;
  }
  // A body that parsed and has no payload is a complete answer, so it succeeds even if the
  // connection has gone.
  if (!parsed.ok() || payload.length == 0) {
    if (parsed.ok()) {
      PlacePayload(call, 0, payload.by_rdma);
    }
    channel.Answered(call, parsed);
    return;
  }
  if (connection == nullptr) {
    channel.Answered(call, Status(ENOTCONN));
    return;
  }
  RpcSocket& socket = *connection->socket();
  TakePayload(socket, call, payload.length, payload.by_rdma);
  socket.DataArrived();
}

Status DoSerialize(RpcWorkArea& reply) {
  if (!SerializeBody(*reply.message, &reply.scratch)) {
    return Status(EPROTO);
  }
  if (reply.body_sealed) {
    // Encryption replaces the plain text in `scratch`, so it has to come before `serialized` is
    // set.
    VORN_ASSIGN(reply.scratch, EncryptToString(reply.reply_key->bytes(), reply.scratch));
  }
  reply.message = nullptr;
  reply.serialized = reply.scratch;
  return Status::Ok();
}

}  // namespace

Offloader::Offloader(const RpcSettings& settings)
    : threads_(std::clamp(settings.offload_threads, 0, Compression::kMaxWorkers)),
      min_size_(settings.offload_min_size) {}

// A call that is still being written belongs to its connection, which may want it back.
bool Offloader::WantsToParse(const RpcWorkArea& call, size_t body_size) const {
  return threads_ != 0 && body_size >= min_size_ && call.response != nullptr &&
         call.state == RpcWorkArea::State::kSent;
}

bool Offloader::WantsToSerialize(const RpcWorkArea& reply) const {
  // A minimum of 0 rules out serialising elsewhere, whereas WantsToParse then accepts any body
  // size.
  return threads_ != 0 && min_size_ != 0 && reply.message != nullptr &&
         reply.message->ByteSizeLong() >= min_size_;
}

CpuQid Offloader::NextQueue() {
  // Needs a thread count above 0, which both Wants methods check. With 3 threads the offsets run
  // 0, 1, 2, 0.
  return kFirstCompressionQueue + std::exchange(next_, (next_ + 1) % threads_);
}

void Offloader::OffloadDeserialize(RpcConnection& connection, RpcWorkArea& call,
                                   std::string_view body, uint32_t payload_length, bool by_rdma) {
  const CpuQid queue = NextQueue();
  RPC_TRACE(6, "%s Deserialize %d.%d at cpu %d wa %p  protohdr size %d\n",
            call.binding->GetPeerSockAddr(), call.program, call.procedure, queue, &call,
            body.size());
  // The worker parses from `scratch`, so this must be set before the call is sent away.
  call.scratch = body;
  connection.socket()->payload().Hold(payload_length);

  const HeldPayload payload = {connection.session().id, payload_length, by_rdma};
  RunAway(
      queue, call, [&call] { return TakeReplyBody(call.scratch, call); },
      [&call, payload](Status parsed) { DeserializeCB(call, payload, parsed); });
}

void Offloader::OffloadSerialize(RpcWorkArea& reply) {
  RpcChannel& channel = reply.binding->channel();
  // Settled here on the RPC thread, so that the worker need not consult the channel.
  reply.body_sealed = reply.reply_key && channel.EncryptsBody(reply.options);
  RPC_TRACE(5,
            "Going to dispatch RPC work from %d ProgramId: %d ProcedureId:%d Length "
            "serialized/encrypted ProtoBuf:%d\n",
            channel.server().queue(), reply.program, reply.procedure,
            reply.message->GetCachedSize());

  RunAway(
      NextQueue(), reply, [&reply] { return DoSerialize(reply); },
      [&reply, epoch = channel.epoch()](Status serialized) {
        // A different epoch means that the channel has changed while the reply was away. That
        // turns success into ENOTCONN, but a serialising error is passed on as it is.
        const bool gone = reply.binding->channel().epoch() != epoch;
        SendPreparedReply(reply, serialized.ok() && gone ? Status(ENOTCONN) : serialized);
      });
}

}  // namespace vorn::fs
