#include "rpc/net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>

#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr int kBatchSize = 64;
constexpr uint64_t kPokeTag = ~uint64_t{0};

}  // namespace

Status EventLoop::Open() {
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  poke_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_ || !poke_) {
    return Status::FromErrno();
  }
  // Every write is an edge, so the counter is never read, which saves a system call per wake-up.
  epoll_event event = {.events = EPOLLIN | EPOLLET, .data = {.u64 = kPokeTag}};
  return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, poke_.get(), &event) == 0 ? Status::Ok()
                                                                          : Status::FromErrno();
}

Status EventLoop::Watch(int fd, uint32_t events, Watcher* watcher) {
  if (static_cast<size_t>(fd) >= entries_.size()) {
    entries_.resize(fd + 1);
  }
  entries_[fd].watcher = watcher;
  entries_[fd].events = events;
  return Control(EPOLL_CTL_ADD, fd);
}

void EventLoop::Rewatch(int fd, uint32_t events) {
  if (entries_[fd].events != events) {
    entries_[fd].events = events;
    Control(EPOLL_CTL_MOD, fd).IgnoreError();  // cannot fail for a watched descriptor
  }
}

void EventLoop::Forget(int fd) {
  // Closing is not enough: a forked child may hold the socket too.
  Control(EPOLL_CTL_DEL, fd).IgnoreError();
  entries_[fd] = {.generation = entries_[fd].generation + 1};
}

Status EventLoop::Control(int operation, int fd) {
  const Entry& entry = entries_[fd];
  const uint64_t tag = uint64_t{entry.generation} << 32 | static_cast<uint32_t>(fd);
  epoll_event event = {.events = entry.events | EPOLLPRI, .data = {.u64 = tag}};
  return epoll_ctl(epoll_.get(), operation, fd, &event) == 0 ? Status::Ok() : Status::FromErrno();
}

int EventLoop::Wait(int timeout_ms) {
  std::array<epoll_event, kBatchSize> events;
  const int count = epoll_wait(epoll_.get(), events.data(), events.size(), timeout_ms);
  if (count < 0) {
    const Status failure = Status::FromErrno();
    RPC_TRACE(1, "select failed(%d) error %s\n", count, failure);
  }

  batch_.clear();
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 != kPokeTag) {
      batch_.push_back({events[i].data.u64, events[i].events});
    }
  }
  return static_cast<int>(batch_.size());
}

void EventLoop::Deliver(int index) {
  const Ready& ready = batch_[index];
  const Entry& entry = entries_[static_cast<uint32_t>(ready.tag)];
  if (entry.generation == ready.tag >> 32) {
    entry.watcher->OnEvents(ready.events);
  }
}

void EventLoop::Poke() {
  wake_ups_.fetch_add(1, std::memory_order_relaxed);
  eventfd_write(poke_.get(), 1);
}

}  // namespace vorn::fs
