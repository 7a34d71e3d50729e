/*
 * Moves the input of one TCP socket from the descriptor to its message reader or to a payload's
 * own memory, and tells the connection about connects and writability. OnEvents leads to
 * DataArrived, which alternates between using up buffered bytes and reading more. Closing goes
 * through the connection if there is one, and ends in RemoveSocketFromListen. Any step may close
 * the socket, so closed() is checked again after each.
 */
#include "rpc/net/rpc_socket.h"

#include <sys/epoll.h>

#include "rpc/binding/connection.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/wire/frame_reader.h"

namespace vorn::fs {
namespace {

// After this many reads the other sockets, and the completions, get their turn.
constexpr int kReadsPerTurn = 4;

// How a peer's orderly close reaches callers.
constexpr Status kClosedByPeer(EPERM);

}  // namespace

RpcSocket::RpcSocket(RpcServer& server, UniqueFd fd, const SocketAddr& peer, uint16_t listen_port)
    : server_(server),
      fd_(std::move(fd)),
      peer_(peer),
      listen_port_(listen_port),
      reader_(NewFrameReader(*this)) {}

void RpcSocket::OnEvents(uint32_t events) {
  if (connection_ != nullptr && connection_->state() == RpcConnection::State::kConnecting) {
    connection_->NotifyConnected(PendingError(fd()));
    return;
  }

  const bool broken = (events & (EPOLLERR | EPOLLHUP)) != 0;
  // A held payload stops reading, so the failure would never surface through a read and the
  // level-triggered loop would report it again and again. Otherwise DataArrived first delivers the
  // bytes that came before the failure.
  if (broken && payload_.held()) {
    const Status error = PendingError(fd());
    CloseSocket(error.ok() ? kClosedByPeer : error);
  } else if (broken || (events & EPOLLIN) != 0) {
    DataArrived();
  }
  if ((events & EPOLLOUT) != 0 && !closed()) {
    if (connection_ != nullptr) {
      connection_->NotifyReadyToWrite();
    } else {
      RPC_TRACE(3, "No binding found for sock %d\n", fd());
      RemoveSocketFromListen(Status(ENOTCONN));
    }
  }
  if ((events & EPOLLPRI) != 0 && !closed()) {
    RPC_LOG("Some error on socket %d\n", fd());
    CloseSocket(Status(ECONNRESET));
  }
}

void RpcSocket::DataArrived() {
  // Bytes may be left over from when a payload was held, and no event announces those.
  TakeBufferedInput();
  for (int reads = 0; reads < kReadsPerTurn && !closed() && !payload_.held(); ++reads) {
    const ReadResult result = Read();
    TakeBufferedInput();
    if (result == ReadResult::kExhausted) {
      break;
    }
  }
  UpdateWatch();
}

void RpcSocket::TakeBufferedInput() {
  bool progress = true;
  while (progress && !closed() && !payload_.held()) {
    progress = payload_.idle() ? reader_->Step() : payload_.Advance(input_);
  }
}

// The rest of a payload goes straight to its vectors, and what follows it to the buffer.
RpcSocket::ReadResult RpcSocket::Read() {
  // With 1000 payload bytes missing and 4096 of room, a read of 1500 gives the payload 1000 and
  // the buffer 500. Being short of 5096, it also shows that the socket is drained.
  VectorList list = payload_.Unfilled();
  const size_t direct = list.bytes();
  list.AddBehindWindow(input_.Room());

  const ssize_t size = readv(fd(), list.vectors().data(), list.vectors().size());
  const Status error = size < 0 ? Status::FromErrno() : Status::Ok();
  if (direct == 0) {
    RPC_TRACE(6, "read(%d) ask %d, ret %d, errno %d\n", fd(), list.bytes(), size, error);
  } else {
    RPC_TRACE(6, "readv(%d) mtr %d, ret %d, errno %d\n", fd(), direct, size, error);
  }

  if (size > 0) {
    input_.Added(size - payload_.Received(size));
    return static_cast<size_t>(size) == list.bytes() ? ReadResult::kMayHaveMore
                                                     : ReadResult::kExhausted;
  }
  // A read of 0 has an Ok status and so lands here as the peer's close.
  if (error != EAGAIN && error != EINTR) {
    if (direct != 0) {
      RPC_TRACE(1, "Getdata read failed. socket %d closed. ctx %p\n", fd(), &payload_);
    }
    CloseSocket(error.ok() ? kClosedByPeer : error);
  } else if (direct != 0) {
    RPC_TRACE(1, "Getdata TCP_CORK attempted for socket %d ctx %p\n", fd(), &payload_);
  }
  return ReadResult::kExhausted;
}

void RpcSocket::AddSocketToWrite() { WatchWrites(true); }

void RpcSocket::RemoveSocketFromWrite() { WatchWrites(false); }

void RpcSocket::AddSocketToConnect() {
  watch_reads_ = false;
  WatchWrites(true);
}

void RpcSocket::MarkSocketConnected() {
  watch_reads_ = true;
  WatchWrites(false);
}

void RpcSocket::WatchWrites(bool watch) {
  watch_writes_ = watch;
  UpdateWatch();
}

void RpcSocket::StopReadNotify() {
  watch_reads_ = false;
  UpdateWatch();
}

void RpcSocket::ResumeReadNotify() {
  watch_reads_ = true;
  UpdateWatch();
}

// A held payload masks reads without changing watch_reads_, so ResumeReadNotify cannot restart
// them early.
void RpcSocket::UpdateWatch() {
  if (!closed()) {
    const uint32_t reads = watch_reads_ && !payload_.held() ? EPOLLIN : 0u;
    server_.loop().Rewatch(fd(), watch_writes_ ? reads | EPOLLOUT : reads);
  }
}

void RpcSocket::CloseSocket(Status status) {
  if (connection_ != nullptr) {
    connection_->CloseConnection(status);
  } else if (!closed()) {
    RemoveSocketFromListen(status);
  }
}

// The socket is removed before its descriptor closes, as the loop requires. The payload fails
// last, when closed() is already true.
void RpcSocket::RemoveSocketFromListen(Status status) {
  RPC_TRACE(1, "Removed socket from listen %d\n", fd());
  connection_ = nullptr;
  server_.sockets().Remove(*this);
  fd_.reset();
  payload_.Fail(status);
}

}  // namespace vorn::fs
