/*
 * Carries one socket from connect or accept through batched writing to its close. `Take` adds a
 * frame to `batch_` and schedules `Flush`, which formats what is new, writes, and asks the channel
 * for more once the batch is empty. A full socket sets `write_waiting_`, which makes `CanTake`
 * refuse frames until `NotifyReadyToWrite` has flushed the rest. Hard errors end in
 * `CloseConnection`, which clears the session and returns unfinished frames to the channel.
 * Formatting can close the connection too, so `socket_` has to be tested again after it.
 */
#include "rpc/binding/connection.h"

#include <utility>

#include "base/status_codes.h"
#include "rpc/binding/channel.h"
#include "rpc/net/connect.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr uint16_t kFramesToSettle = 16;

}  // namespace

void ConnectionSession::updateCounters(uint32_t capabilities, bool is_request) {
  if (!settled) {
    peer_capabilities = capabilities;
  }
  uint16_t& seen = is_request ? requests_seen : replies_seen;
  // Requests and replies are counted apart, and the 17th of either kind settles the session.
  // Sixteen of each, 32 frames in all, do not. The capabilities stored last then stay fixed.
  if (++seen > kFramesToSettle) {
    settled = true;
  }
}

int RpcConnection::fd() const { return socket_ != nullptr ? socket_->fd() : -1; }

Status RpcConnection::Connect() {
  RpcServer& server = channel_.server();
  const SocketAddr peer = {addr_, channel_.peer().port};
  // The early returns below leave this state behind. It gives way to `kConnecting` only when a
  // socket is attached.
  state_ = State::kFailed;
  TellRdma(&RdmaHelper::connecting, channel_.binding(), addr_);
  VORN_ASSIGN(UniqueFd fd, ConnectTo(server.local_addresses(), peer, server.source_port()));
  VORN_ASSIGN(RpcSocket * socket, server.sockets().Add(std::move(fd), peer, server.port()));
  Attach(*socket);
  state_ = State::kConnecting;
  socket->AddSocketToConnect();
  return Status::Ok();
}

void RpcConnection::NotifyConnected(Status result) {
  const uint16_t port = channel_.peer().port;
  RPC_TRACE(5, "NOTIFY CONNECTED, ip %s, port %d, sock %d, err %d\n", addr_, port, fd(), result);
  if (!result.ok()) {
    RPC_TRACE(1, "connect failed, ip %s, port %d, sock %d, err %d\n", addr_, port, fd(), result);
    // The state is still `kConnecting` here, so it is the attached socket that gets this past the
    // guard in `CloseConnection`.
    CloseConnection(result);
    return;
  }
  socket_->MarkSocketConnected();
  channel_.Established(*this, RpcChannel::Opener::kUs);
}

void RpcConnection::Accept(RpcSocket& socket) {
  // `Attach` overwrites `socket_`, so the connection must not have one. The new state is left to
  // `Established`.
  Attach(socket);
  channel_.Established(*this, RpcChannel::Opener::kPeer);
}

void RpcConnection::Attach(RpcSocket& socket) {
  socket_ = &socket;
  socket.set_connection(this);
  ++channel_.server().stats().connections_added;
}

void RpcConnection::MarkAuthenticated() {
  session_.authenticated = true;
  // The first connection to get here promotes the others that are authenticating as well, so later
  // ones just set their own flag.
  if (state_ == State::kAuthenticating) {
    channel_.MarkAuthenticated();
  }
}

void RpcConnection::CloseConnection(Status status) {
  // A connection attempt has a socket without being established, and an RDMA client is established
  // without a socket. Either is enough to need closing; with neither, a second close does nothing.
  if (socket_ == nullptr && !established()) {
    return;
  }
  state_ = State::kIdle;
  TellRdma(&RdmaHelper::closed, channel_.binding(), addr_);
  RPC_TRACE(3, "Closing connection [%s]:%u, anon %d, ipsConn %d, binding %p, sock %d, err %d\n",
            addr_, channel_.peer().port, channel_.peer().anonymous.load(),
            channel_.connections().Count(State::kConnected), &channel_.binding(), fd(), status);
  if (socket_ != nullptr) {  // a client of the RDMA layer has none
    // `socket_` is null before the socket hears of it, so a nested close would return at the
    // guard.
    std::exchange(socket_, nullptr)->RemoveSocketFromListen(status);
  }
  session_ = {};
  write_waiting_ = false;
  // Cancels a flush that `Take` may have scheduled.
  flush_hook.unlink();

  WorkQueue unsent;
  // The frames leave the batch first, so the connection is empty by the time the channel gets them
  // back.
  unsent.swap(batch_.frames());
  batch_.Reset();
  channel_.ConnectionClosed(*this, unsent, status);
}

void RpcConnection::Take(RpcWorkArea& work, bool connected) {
  RPC_TRACE(5, connected ? ">>> xmit to [%s]:%u pkt %p\n" : ">>> xmit to [%s]:%u, pkt %p\n", addr_,
            channel_.peer().port, &work);
  // `Answered` and `TimeoutCall` go by this state to tell that the frame is still in a batch.
  work.state = RpcWorkArea::State::kSending;
  work.connection = this;
  batch_.Add(work);
  channel_.server().ScheduleFlush(*this);
}

bool RpcConnection::Withdraw(RpcWorkArea& work) {
  // Must be asked before the unlink, while the frame still has its place in the batch.
  const bool under_way = batch_.IsUnderWay(work);
  work.queue_hook.unlink();
  return under_way;
}

void RpcConnection::NotifyReadyToWrite() {
  if (!established()) {
    RPC_TRACE(5, "Closing connection to [%s]:%u, state %d\n", addr_, channel_.peer().port, state());
    CloseConnection(Status(ENOTCONN));
    return;
  }
  if (batch_.empty()) {
    RPC_LOG("\t*********** spurious write wakeup%s ***********\n",
            state_ == State::kAuthenticating ? " in authenticating state" : "");
  }
  // Worth doing for an empty batch too, as it stops the socket from waiting to write.
  Flush();
}

void RpcConnection::Flush() {
  FormatTakenFrames();
  if (socket_ == nullptr) {
    return;
  }
  const Status written = WriteFrames();
  if (!written.ok() && written != EAGAIN) {
    RPC_LOG("ntrw: Hard error %d, sock %d \n", written, fd());
    CloseConnection(written);
    return;
  }

  // Of the failures only EAGAIN is left here. Clearing the flag and resetting the batch must come
  // before `OfferBacklog`, because `CanTake` looks at both.
  write_waiting_ = !written.ok();
  if (write_waiting_) {
    socket_->AddSocketToWrite();
  } else {
    socket_->RemoveSocketFromWrite();
    batch_.Reset();
    channel_.OfferBacklog();
  }
}

void RpcConnection::FormatTakenFrames() {
  FrameWriter& writer = channel_.server().frame_writer();
  WorkQueue& frames = batch_.frames();
  // The iterator moves on before the work is used, since a failed work may leave the queue. After
  // a close the queue has been emptied and `next` is stale, so `socket_` is tested first.
  for (auto next = frames.begin(); socket_ != nullptr && next != frames.end();) {
    RpcWorkArea& work = *next++;
    // Formatted in an earlier pass that the full socket cut short; its bytes may be partly sent.
    if (work.frame) {
      continue;
    }
    const Result<FrameLayout> frame = writer.FormatMsg(*this, work, &batch_.heads());
    if (frame.ok()) {
      work.frame = *frame;
      channel_.Formatted(work);
    } else {
      HandleFormatFailure(work, frame.status());
    }
  }
}

// Trouble with a ticket concerns every call that would follow.
void RpcConnection::HandleFormatFailure(RpcWorkArea& work, Status failure) {
  channel_.server().CallAllCBs(work, failure);
  // Ticket errors end this connection and ETIME all of the binding's. Any other failure costs just
  // the one call, and the batch goes on.
  if (failure == kErrNoTicket || failure == kErrTicketExpired) {
    CloseConnection(failure);
  } else if (failure == ETIME) {
    channel_.CloseAllConnections(failure);
  }
}

Status RpcConnection::WriteFrames() {
  while (!batch_.empty()) {
    VORN_ASSIGN(const size_t size, batch_.Write(fd()));
    channel_.counters().bytes_sent += size;
    // One write may finish several frames or none; a frame written in part stays in the batch.
    while (RpcWorkArea* work = batch_.PopWritten()) {
      FrameWritten(*work);
    }
  }
  return Status::Ok();
}

void RpcConnection::FrameWritten(RpcWorkArea& work) {
  const CallIds& ids = work.ids;
  RPC_TRACE(3,
            work.is_reply ? "<ReplySent ip [%s]:%u proc %d.%d seq %lld callId %u peerconnid %u "
                            "sock %d epoch %u rdmapayload %d\n"
                          : "<RequestSent ip [%s]:%u proc %d.%d seq %lld callId %u connid %u "
                            "sock %d epoch %u rdmapayload %d\n",
            addr_, channel_.peer().port, work.program, work.procedure, ids.seq, ids.call_id,
            ids.conn_id, fd(), ids.epoch, work.options.rdma_payload);
  work.state = RpcWorkArea::State::kSent;
  work.frames_before = session_.frames_delivered;
  if (!work.is_reply) {
    channel_.server().loop().NoteSent();
  }
  // The exchange comes last, so the flag is set only when a transfer really starts, and then once
  // per session.
  if (work.options.starts_rdma && session_.settled && channel_.peer().rdma_port != 0 &&
      !std::exchange(session_.rdma_active, true)) {
    TellRdma(&RdmaHelper::start_transfer, channel_.binding(), addr_);
  }
  // A reply is done when written, and so is a request whose answer overtook its last bytes. Other
  // requests stay in the call table.
  if (work.is_reply || work.response_received) {
    channel_.server().CallAllCBs(work, work.status);
  }
}

}  // namespace vorn::fs
