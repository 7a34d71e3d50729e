#include "rpc/loop_lock.h"

#include <pthread.h>

namespace vorn::fs {
namespace {

// A forked child has its parent's sockets but none of its RPC threads, and must not write there.
std::atomic<bool> forked = false;

}  // namespace

LoopLock::LoopLock() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { forked = true; }); });
}

std::unique_lock<std::mutex> LoopLock::TryBorrow() {
  if (wanted_.load()) {
    return {};
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock && (posted_ || forked || wanted_.load())) {
    lock.unlock();
  }
  return lock;
}

}  // namespace vorn::fs
