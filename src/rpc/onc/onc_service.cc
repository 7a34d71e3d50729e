/*
 * Serves ONC RPC calls that reach the process through an RDMA layer, and sends the replies of ONC
 * calls whichever way they came. CreateAnonRdmaOnc has to run first, since it makes the binding
 * and marks its connection as established. DataArrivedOnRdmaOnc then checks a message, wraps it in
 * a call context and dispatches it to its program. The rdma_onc value it stores there later
 * decides which way SendONCReply takes.
 */
#include "rpc/onc/onc_service.h"

#include "rpc/back_on_this_queue.h"
#include "rpc/binding/channel.h"
#include "rpc/onc/onc_header.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/new_call.h"
#include "rpc/serve/reply.h"

namespace vorn::fs {
namespace {

// Of the length of a call that comes by RDMA, these bits count as its header.
constexpr uint32_t kRdmaHeaderLengthMask = 0xffff;

}  // namespace

void SendONCReply(IncomingCall call, std::span<const iovec> reply, RpcCompletion done) {
  RPC_TRACE(4, "Sending reply, seq %lld, callid %d\n", call->ids.seq, call->ids.call_id);
  if (!call->rdma_onc) {
    StartUnframedReply(std::move(call), reply, {std::move(done), GlobalDispatch::MyCpuQid()});
    return;
  }
  // The layer may complete on any thread, so the completion is wrapped before the layer gets it.
  // The branch above passes the caller's queue along for the same purpose.
  done = BackOnThisQueue(std::move(done));
  if (const auto send = Rdma().onc_send) {
    send(*call, reply, std::move(done));
  } else {
    done(Status(ENOTSUP));
  }
}

RpcBinding& CreateAnonRdmaOnc(RpcServer& server, const IpAddr& peer, uint16_t listen_port,
                              uint16_t rdma_port) {
  RpcBinding& binding = server.bindings().NewUnlisted(
      {.ips = {peer}, .port = rdma_port, .listen_port = listen_port, .anonymous = true});
  RpcChannel& channel = binding.channel();
  channel.peer().rdma_port = rdma_port;
  // The binding was requested with one address, so the front connection is the one for this peer.
  // No socket will report a connect here, and DataArrivedOnRdmaOnc refuses calls until the state
  // is kConnected.
  channel.Established(channel.connections().all().front(), RpcChannel::Opener::kPeer);
  RPC_TRACE(5,
            "Created AnonBinding with: [%s]:%u listenPort:%u binding:%p BindingInfo: isAnon:%d "
            "peerId:%llu flags:%u \n",
            peer, 0, listen_port, &binding, true, binding.peer_id(), binding.flags());
  return binding;
}

Status DataArrivedOnRdmaOnc(RpcBinding& binding, std::string_view message,
                            const RdmaOncCall& rdma) {
  RPC_TRACE(5,
            "DataArrivedOncRdma iid:%d, qid:%d, sock:%d, recvBuf:%llx, recvBufLen:%d, "
            "replyBuf:%llx, rdmaHeaderSize:%d, rdmaWA:%llx\n",
            0, binding.instance(), rdma.sock, static_cast<const void*>(message.data()),
            message.size(), rdma.reply_buffer, rdma.header_size, rdma.work);
  RpcChannel& channel = binding.channel();
  if (channel.state() != RpcChannel::State::kConnected) {
    return Status(ENOTCONN);
  }
  // Has to precede Parse, which is given no more than these bytes to find the header in.
  if (message.size() < OncHeader::kSize) {
    return Status(ESPIPE);
  }
  const OncHeader header = OncHeader::Parse(message);
  RPC_TRACE(5, "RDMA ONC: len %d, msgtype %d, rpcvers %d, prog %d, progvers %d, proc %d\n",
            message.size(), header.message_type, header.rpc_version, header.program, header.version,
            header.procedure);
  RpcProgram* program = header.FindProgram(binding.server(), message.size());
  if (program == nullptr) {
    return Status(ENOSYS);
  }

  IncomingCall call =
      NewCallContext(channel.connections().all().front(), *program, header.procedure);
  call->body = message;
  // Clears the low 16 bits: a message of 70,000 bytes counts 65,536 as payload, and one below
  // 65,536 bytes counts none.
  call->payload_length = message.size() & ~kRdmaHeaderLengthMask;
  call->payload_place = RpcCallContext::Payload::kByRdma;
  // Makes GetDataByRdma choose onc_read and SendONCReply choose onc_send for this call.
  call->rdma_onc = rdma;
  DispatchNewCall(std::move(call));
  return Status::Ok();
}

}  // namespace vorn::fs
