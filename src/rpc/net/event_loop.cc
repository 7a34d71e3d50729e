#include "rpc/net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>

#include "base/clock.h"
#include "base/cpu_pause.h"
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
  if (timeout_ms == 0) {
    return Poll(0);
  }
  if (waits_without_watch_ > 0) {
    const int count = Poll(timeout_ms);
    if (--waits_without_watch_ == 0) {
      // Requests written while watches were off are not watched for.
      seen_sent_ = sent_.load();
      watching_.store(true, std::memory_order_relaxed);
    }
    return count;
  }
  // A watch spends the wait's time, never more of it: the sleep after it has what is left.
  MonoTime deadline = kNever;
  for (;;) {
    if (ShouldWatch()) {
      if (deadline == kNever && timeout_ms > 0) {
        deadline = Clock::After(Millis(timeout_ms));
      }
      const int count = Watch(deadline);
      if (count >= 0) {
        return count;
      }
    }
    // A request written from here on finds the thread asleep and wakes it, unless watches are
    // off; one written before it is seen by ShouldWatch.
    sleeping_.store(true);
    if (!ShouldWatch()) {
      const int count = Poll(deadline == kNever ? timeout_ms : MillisUntil(deadline));
      sleeping_.store(false, std::memory_order_relaxed);
      return count;
    }
    sleeping_.store(false, std::memory_order_relaxed);
  }
}

// Whether requests were written since the last watch, while watches are on.
bool EventLoop::ShouldWatch() {
  if (!watching_.load(std::memory_order_relaxed)) {
    return false;
  }
  return sent_.load() != seen_sent_;
}

// The events that came while watching, or -1 when none came. Any event ends it, a poke too:
// posted work waits for it. So does the deadline, with no event: the wait has timed out, and the
// requests are watched for on the next.
int EventLoop::Watch(MonoTime deadline) {
  std::array<epoll_event, kBatchSize> events;
  uint64_t watched = sent_.load();
  for (unsigned looks = 0; looks < kWatchLooks; ++looks) {
    const int count = epoll_wait(epoll_.get(), events.data(), events.size(), 0);
    if (count != 0) {
      // Only a poke leaves the requests unanswered, and the next wait watches on.
      const int ready = Gather(events.data(), count, watched);
      if (ready > 0) watches_caught_.fetch_add(1, std::memory_order_relaxed);
      return ready;
    }
    for (unsigned i = 0; i < kPausesPerLook; ++i) CpuPause();
    if (deadline != kNever && Clock::Now() >= deadline) {
      return 0;
    }
    const uint64_t sent = sent_.load();
    if (sent != watched) {
      watched = sent;  // a new request: its reply is watched for as long
      looks = 0;
    }
  }
  watches_missed_.fetch_add(1, std::memory_order_relaxed);
  seen_sent_ = watched;
  waits_without_watch_ = kWaitsWithoutWatch;
  watching_.store(false, std::memory_order_relaxed);
  return -1;
}

// What is left of the time until `deadline`, in whole milliseconds, rounded up.
int EventLoop::MillisUntil(MonoTime deadline) {
  const Duration left = deadline - Clock::Now();
  return left <= Duration::zero() ? 0 : static_cast<int>(std::chrono::ceil<Millis>(left).count());
}

int EventLoop::Poll(int timeout_ms) {
  std::array<epoll_event, kBatchSize> events;
  const uint64_t sent = sent_.load();
  const int count = epoll_wait(epoll_.get(), events.data(), events.size(), timeout_ms);
  return Gather(events.data(), count, sent);
}

// An event of a socket is taken for the reply of every request written before the look began.
// A poke that comes with it means that requests were written during the look, and the thread woke
// too late to watch for their replies: the event is taken for theirs too. Were it not, the next
// wait would watch for a reply that may have come in this very batch, and a watch that sees
// nothing turns the watch off for the waits after it; a reply that is still to come wakes the
// thread as it would have without a watch.
int EventLoop::Gather(const epoll_event* events, int count, uint64_t sent_before) {
  if (count < 0) {
    const Status failure = Status::FromErrno();
    RPC_TRACE(1, "select failed(%d) error %s\n", count, failure);
  }

  batch_.clear();
  bool poked = false;
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 != kPokeTag) {
      batch_.push_back({events[i].data.u64, events[i].events});
    } else {
      poked = true;
    }
  }
  if (poked) {
    sent_before = sent_.load();
  }
  if (!batch_.empty() && waits_without_watch_ == 0) {
    seen_sent_ = sent_before;
  }
  return static_cast<int>(batch_.size());
}

void EventLoop::NoteSent() {
  sent_.fetch_add(1);
  if (sleeping_.load() && watching_.load(std::memory_order_relaxed)) {
    Poke();
  }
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
