#include "rpc/net/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>

#include "dispatch/global_dispatch.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr Millis kPauseWithoutDescriptors{100};

}  // namespace

Status RpcListener::Open(uint16_t port) {
  VORN_ASSIGN(socket_, Listen(family_, port));
  return loop_.Watch(socket_.fd.get(), EPOLLIN, this);
}

void RpcListener::OnEvents(uint32_t events) {
  if ((events & EPOLLIN) != 0) {
    Accept();
  }
  if ((events & (EPOLLPRI | EPOLLERR | EPOLLHUP)) != 0) {
    RPC_LOG("Some error on socket %d\n", socket_.fd.get());
    Reopen();
  }
}

void RpcListener::Accept() {
  UniqueFd fd(accept4(socket_.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) {
    const Status failure = Status::FromErrno();
    RPC_LOG("Accept error %d\n", failure);
    if (failure == EMFILE || failure == ENFILE) {
      Pause();
    }
    return;
  }
  EnableOption(fd.get(), IPPROTO_TCP, TCP_NODELAY);
  const SocketAddr peer = GetPeer(fd.get());
  accepted_(std::move(fd), peer);
}

void RpcListener::Reopen() {
  loop_.Forget(socket_.fd.get());
  socket_.fd.reset();
  Open(socket_.port).IgnoreError();  // it is in the log, and outgoing calls go on without us
}

// The peer stays in the backlog, so the loop would spin until a descriptor is free.
void RpcListener::Pause() {
  loop_.Rewatch(socket_.fd.get(), 0);
  GlobalDispatch::AddTimed(kPauseWithoutDescriptors, [this] {
    if (socket_.fd) {
      loop_.Rewatch(socket_.fd.get(), EPOLLIN);
    }
  });
}

}  // namespace vorn::fs
