/*
 * Passes on a frame that the reader has already checked and opened. DeliverFrame counts its bytes,
 * then AdmitFrame finds the connection and tests the peer, the protection, replay and ticket
 * rejection in that order; the first test that fails closes something and ends delivery. An
 * admitted frame first updates the RDMA access info and, if encrypted, the session keys, so that
 * whatever delivery starts finds the new key in place. A request then becomes a new call for its
 * program, while a reply is matched to its waiting call by epoch, call id and sequence number.
 * Both paths must settle what happens to the payload, because the next head lies behind it.
 */
#include "rpc/wire/frame_delivery.h"

#include "base/status_codes.h"
#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/binding/incoming_binding.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rdma/access_info.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/new_call.h"
#include "rpc/wire/frame_checks.h"
#include "rpc/wire/inbound_frame.h"
#include "rpc/wire/reply_body.h"

namespace vorn::fs {
namespace {

// The address may have passed to another server since the binding was made.
bool IsExpectedPeer(RpcConnection& connection, const RpcHeader& header) {
  const BindingPeer& peer = connection.channel().peer();
  // A mismatch needs an id on both sides, so a header without one, or a binding that has no flags,
  // has no id or is anonymous, passes. With id 7 in the binding, a header that says 9 fails, and
  // AdmitFrame then removes the binding as well as closing the socket.
  if (!header.has_peerid() || peer.flags == 0 || peer.id == 0 || peer.anonymous ||
      header.peerid() == peer.id) {
    return true;
  }
  const SocketAddr& sender = connection.socket()->peer();
  RPC_LOG(
      "peerid %llx in binding %llx, conn %llx, ip [%s]:%u doesn't match peerid %llx in rpc hdr "
      "from [%s]:%u\n",
      peer.id, &connection.channel().binding(), &connection, connection.addr(), peer.port,
      header.peerid(), sender.ip(), sender.port());
  return false;
}

bool IsProtectedAsAgreed(RpcConnection& connection, const InboundFrame& frame) {
  const bool secure = connection.channel().peer().secure;
  const bool is_request = frame.header.isrequest();
  const bool is_rejection = !is_request && frame.program_id() == ReservedProgramId;
  // The frame's encryption must equal what the binding agreed on, in both directions: an encrypted
  // frame on a non-secure binding is refused too. The one exception is a clear response under
  // ReservedProgramId, since a peer that could not open our ticket has no key to encrypt its
  // answer with.
  if (frame.head.encrypted == secure || (secure && is_rejection)) {
    return true;
  }
  const SocketAddr& sender = connection.socket()->peer();
  if (!secure) {
    RPC_LOG("Received encrypted message on non-secure binding from [%s]:%u. Closing connection\n",
            sender.ip(), sender.port());
  } else {
    RPC_LOG(is_request ? "Received an unencrypted request (%d.%d) on secure binding from [%s]:%u. "
                         "Closing connection\n"
                       : "Received an unencrypted response for %d.%d on secure binding from "
                         "[%s]:%u. Closing connection\n",
            frame.program_id(), frame.procedure(), sender.ip(), sender.port());
  }
  return false;
}

// The peer could not read our header, so such a rejection names no call and concerns them all.
Status TicketRejection(const RpcServer& server, const InboundFrame& frame) {
  // Under ReservedProgramId the procedure field holds a RejectReason and not a procedure number,
  // so it must not be read that way for other frames.
  if (frame.header.isrequest() || frame.program_id() != ReservedProgramId) {
    return Status::Ok();
  }
  switch (static_cast<RejectReason>(frame.procedure())) {
    case RejectReason::kBadTicket:
      return Status(kErrInvalidTicket);
    case RejectReason::kNoServerKey:
      return Status(server.settings().is_file_server ? kErrInvalidTicket : kErrNoServerKey);
    default:
      // Other reasons concern a single call. They pass here and reach DeliverReply, which ends
      // that call with ENOSYS.
      return Status::Ok();
  }
}

// Runs for encrypted frames only, as DeliverFrame sees to. A peer that has used the session key
// has shown that it holds it, so the writer can stop sending our ticket on this connection.
void FollowSessionKeys(RpcConnection& connection, const InboundFrame& frame) {
  if (frame.session_key_used) {
    connection.MarkAuthenticated();
  }
  const RpcHeader& header = frame.header;
  // A new key is taken up here from replies alone; without a generation there is no proposal to
  // judge.
  if (header.isrequest() || !header.has_keygeneration()) {
    return;
  }
  RpcChannel& channel = connection.channel();
  const std::optional<RpcKey> proposal = RpcKey::From(header.nextsessionkey().key());
  // Change runs only if the bytes form a key and SetNextSessionKey accepts it for this generation.
  // Otherwise the current key stays in use.
  if (proposal && channel.keys().SetNextSessionKey(*proposal, header.keygeneration())) {
    RPC_TRACE(3, "Got new session key, changing session key for [%s]:%u\n", connection.addr(),
              channel.peer().port);
    channel.keys().Change(channel.server().timer().tick());
  }
}

// The trace comes before the update, so it shows the counts as they were without this frame.
// DeliverReply calls this after FitsCall, which keeps stray and mismatched replies out of the
// counts.
void CountFrame(RpcConnection& connection, const InboundFrame& frame) {
  RpcChannel& channel = connection.channel();
  ConnectionSession& session = connection.session();
  RPC_TRACE(3,
            "[%s]:%u seenrequests %llu seenreplies %llu handshake %llu ctx_cap %u bind_cap %u "
            "disable encryption %u sock %d\n",
            connection.addr(), channel.peer().port, session.requests_seen, session.replies_seen,
            session.settled, frame.header.capabilities(), channel.PeerCapabilities().value_or(0),
            (frame.header.flags() & kBodyInClear) != 0, connection.fd());
  session.updateCounters(frame.header.capabilities(), frame.header.isrequest());
}

// Needs frame.program to be set; the reader closes the socket for a request whose program it
// cannot find, so the dereference below holds.
void DeliverRequest(RpcConnection& connection, const InboundFrame& frame) {
  RpcSocket& socket = *connection.socket();
  const RpcHeader& header = frame.header;
  IncomingCall call = NewCallContext(connection, *frame.program, frame.procedure());
  call->body = frame.body;
  // The reply has to carry the same numbers, because CallOfReply and FitsCall on the caller's side
  // compare them with the waiting call.
  call->ids = {.epoch = header.epoch(),
               .seq = header.seqno(),
               .call_id = header.callid(),
               .conn_id = header.connid(),
               .no_timeout = header.islocal()};
  call->capabilities = header.capabilities();
  call->is_challenge = frame.is_challenge;
  call->session_key_used = frame.session_key_used;
  call->ticket = frame.ticket;

  call->payload_length = frame.head.PayloadLength();
  // For a small frame the reader waited until everything behind the head was buffered, so the
  // payload can be taken at once. A large frame without payload also comes this way: it takes zero
  // bytes and can still be marked as RDMA.
  if (frame.head.IsSmall() || call->payload_length == 0) {
    call->payload = socket.input().Take(call->payload_length);
    // Payload bytes inside the frame win over the RDMA flag; the flag counts only when there are
    // none.
    if (header.rdmapayload() && call->payload.empty()) {
      call->payload_place = RpcCallContext::Payload::kByRdma;
    }
  } else {
    call->payload_place = RpcCallContext::Payload::kInSocket;
    // The payload of a large frame has not been waited for. The socket is told of it before the
    // call is dispatched, so that these bytes are not taken for the next head.
    socket.payload().Hold(call->payload_length);
  }

  RPC_TRACE(3,
            "<RequestArrived ip %s proc %d.%d seq %lld callid %u connid %u sock %d len %d mtr %d "
            "peerEpoch %u rdmapayload %d\n",
            connection.addr(), frame.program_id(), frame.procedure(), header.seqno(),
            header.callid(), header.connid(), socket.fd(), frame.body.size(), call->payload_length,
            header.epoch(), header.rdmapayload());
  CountFrame(connection, frame);
  // Must stay last: the move gives up `call`, which the trace above still reads.
  DispatchNewCall(std::move(call));
}

// The call id only picks a slot, so the sequence number must agree as well: a reply with seqno 41
// does not fit a call that was sent as 42. The connection id is compared in the secure layout
// only.
bool FitsCall(const InboundFrame& frame, const RpcWorkArea& call) {
  const RpcHeader& header = frame.header;
  if (header.seqno() != call.ids.seq ||
      (frame.head.secure_layout && header.connid() != call.ids.conn_id)) {
    RPC_LOG("Wrong call, closing connection\n");
    return false;
  }
  // A call without a response has nowhere to put a payload, so it accepts a reply only if that has
  // none.
  return call.response != nullptr || frame.head.PayloadLength() == 0;
}

RpcWorkArea* CallOfReply(RpcConnection& connection, const RpcHeader& header) {
  RpcChannel& channel = connection.channel();
  // An epoch other than the channel's means that the call id belongs to another numbering and
  // could hit an unrelated call. The caller treats this null like an unknown call id.
  if (header.epoch() != channel.epoch()) {
    RPC_TRACE(1, "Dropping reply, seqno %lld binding epoch %u hdr epoch %u connid %u sock %d",
              header.seqno(), channel.epoch(), header.epoch(), header.connid(), connection.fd());
    return nullptr;
  }
  return channel.RetrieveCallWA(header.callid());
}

// A late reply is skipped. One that claims more than any call takes has a damaged length word, and
// skipping it would swallow the replies behind it.
void DropReply(RpcSocket& socket, uint32_t length) {
  // The body has already been taken from the input, so `length` covers just the payload. A payload
  // of exactly kMaxStrayPayload is still skipped.
  if (length > kMaxStrayPayload) {
    RPC_TRACE(1, "Reply for no call with a payload of %u bytes, closing socket %d\n", length,
              socket.fd());
    socket.CloseForBrokenFrame();
    return;
  }
  socket.payload().Drain(length);
}

// Once a call has been found, each way out must finish it or hand it on, or its caller would wait
// for nothing. That is why the failures below go through RefuseReply and do not simply return.
void DeliverReply(RpcConnection& connection, const InboundFrame& frame) {
  RpcSocket& socket = *connection.socket();
  const RpcHeader& header = frame.header;
  const uint32_t length = frame.head.PayloadLength();
  RpcWorkArea* call = CallOfReply(connection, header);
  if (call == nullptr) {
    DropReply(socket, length);
    return;
  }
  if (!call->options.quiet) {
    RPC_TRACE(3,
              "<ReplyArrived ip %s proc %d.%d seq %lld callid %u sock %d peerEpoch %u len %d mtr "
              "%d rdmapayload %d ctxstate %d hdrhasrdma %d \n",
              connection.addr(), frame.program_id(), frame.procedure(), header.seqno(),
              header.callid(), socket.fd(), header.epoch(), frame.body.size(), length,
              header.rdmapayload(), call->state, header.has_rdmaaccessinfo());
  }
  if (!FitsCall(frame, *call)) {
    RefuseReply(socket, *call, Status(EPROTO));
    return;
  }

  CountFrame(connection, frame);
  const bool rejected = frame.program_id() == ReservedProgramId;
  Offloader& offloader = socket.server().offloader();
  // A rejection is kept from the offloader because it has no body to parse. The offloader also
  // gets the payload length and the RDMA flag, since this function returns without calling
  // TakePayload.
  if (!rejected && offloader.WantsToParse(*call, frame.body.size())) {
    offloader.OffloadDeserialize(connection, *call, frame.body, length, header.rdmapayload());
    return;
  }
  if (rejected) {
    // A rejection has neither body nor payload.
    if (length != 0) {
      RefuseReply(socket, *call, Status(EPROTO));
    } else {
      connection.channel().Answered(*call, Status(ENOSYS));
    }
    return;
  }
  if (const Status taken = TakeReplyBody(frame.body, *call); !taken.ok()) {
    RefuseReply(socket, *call, taken);
    return;
  }
  // The payload comes last, after the body has been parsed without error; a failed body has
  // already ended in RefuseReply.
  TakePayload(socket, *call, length, header.rdmapayload());
}

// The connection to which a frame may be delivered; null once the socket has been closed instead.
RpcConnection* AdmitFrame(RpcSocket& socket, const InboundFrame& frame) {
  RpcConnection* connection = GetConnectionTo(socket, frame);
  if (connection == nullptr) {
    RPC_LOG("Unable to obtain binding for request from [%s]:%u. Closing connection\n",
            socket.peer().ip(), socket.peer().port());
    socket.CloseSocket(Status(kErrNoConnection));
  } else if (!IsExpectedPeer(*connection, frame.header)) {
    socket.CloseSocket(Status(ECONNRESET));
    socket.server().bindings().RemoveIP(*connection);
  } else if (!IsProtectedAsAgreed(*connection, frame) || IsReplayAttack(*connection, frame)) {
    // The replay test is not reached by a frame with the wrong protection, so such a frame cannot
    // affect what that test keeps on the connection.
    socket.CloseSocket(Status(EFAULT));
  } else if (const Status rejection = TicketRejection(socket.server(), frame); !rejection.ok()) {
    connection->channel().CloseAllConnections(rejection);
  }
  // Read again from the socket and not from the local variable, which still points to the
  // connection found above even after a refusal.
  return socket.connection();
}

}  // namespace

void DeliverFrame(RpcSocket& socket, const InboundFrame& frame) {
  // total_len leaves out the length word, so it is added here. This total includes frames that
  // AdmitFrame refuses, while the channel's counter below takes admitted frames and only their
  // body and payload: a body of 100 and a payload of 4096 add 4196 there.
  socket.server().stats().bytes_received += kLengthWordSize + frame.head.total_len;
  RpcConnection* connection = AdmitFrame(socket, frame);
  if (connection == nullptr) {
    return;
  }
  ++connection->session().frames_delivered;
  connection->channel().counters().bytes_received +=
      frame.head.body_len + frame.head.PayloadLength();
  TakeRdmaAccessInfo(connection->channel().binding(), frame.header);

  // Only an encrypted frame is authentic: anyone on the path can forge a rejection in clear.
  if (frame.head.encrypted) {
    FollowSessionKeys(*connection, frame);
  }
  if (frame.header.isrequest()) {
    DeliverRequest(*connection, frame);
  } else {
    DeliverReply(*connection, frame);
  }
}

}  // namespace vorn::fs
