#include "rpc/loop_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace vorn::fs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// A lock belongs to its RPC thread for good, so none is ever destroyed; each test takes a new one.
LoopLock& RpcThreadsLock() {
  static auto* const locks = new std::deque<LoopLock>;
  return locks->emplace_back();
}

// A thread that sends request after request borrows the lock for each. Once the RPC thread has
// woken for a reply, the sender must not take the lock back between two requests: the RPC
// thread, woken by the release, would lose every race and read no reply until the last request.
// Each round's first borrow also shows that the lock is lent again once the thread sleeps again.
TEST(LoopLock, ABorrowerLetsTheWokenRpcThreadHaveTheLockBeforeItsNextRequest) {
  LoopLock& lock = RpcThreadsLock();
  lock.Acquire();  // this thread plays the RPC thread
  const auto no_tasks = [] { return -1; };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> tried = false;
    std::atomic<bool> borrowed = false;
    std::atomic<bool> borrowed_again = true;
    std::thread sender;
    lock.SleepUnlocked(no_tasks, [&](int) {
      sender = std::thread([&] {
        std::unique_lock first = lock.TryBorrow();
        borrowed = static_cast<bool>(first);
        tried = true;
        // The RPC thread's reply has come while this request was being written.
        const auto give_up = steady_clock::now() + seconds(10);
        while (!lock.wanted() && steady_clock::now() < give_up) std::this_thread::yield();
        // Long enough for the RPC thread to block on the lock, as it does behind a long write.
        std::this_thread::sleep_for(milliseconds(1));
        if (first) first.unlock();
        borrowed_again = static_cast<bool>(lock.TryBorrow());
      });
      while (!tried) std::this_thread::yield();
      return 1;
    });
    sender.join();
    EXPECT_TRUE(borrowed);
    EXPECT_FALSE(borrowed_again);
    EXPECT_FALSE(lock.wanted());
  }
}

}  // namespace
}  // namespace vorn::fs
