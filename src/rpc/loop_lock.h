#pragma once

#include <atomic>
#include <mutex>

namespace vorn::fs {

// Says who may touch what belongs to an RPC thread. That thread has the lock except while it
// sleeps. A caller that is about to block anyway may then borrow it and write its own request,
// which saves the call one of its three thread wake-ups.
class LoopLock {
 public:
  LoopLock();

  // ---- The RPC thread. ----

  void Acquire() { mutex_.lock(); }

  // Calls `sleep` without the lock, giving it the time that `prepare` returns: 0 if tasks wait.
  template <typename Prepare, typename Sleep>
  auto SleepUnlocked(Prepare prepare, Sleep sleep) {
    posted_ = false;
    const int timeout_ms = prepare();
    if (timeout_ms == 0) {
      return sleep(0);
    }
    mutex_.unlock();
    const auto result = sleep(timeout_ms);
    // A borrower that lets go between two of its requests would take the lock back before this
    // thread, woken by the lock's release, could run: the replies would wait for its last request.
    wanted_.store(true);
    mutex_.lock();
    wanted_.store(false, std::memory_order_relaxed);
    return result;
  }

  // ---- Any other thread. ----

  // After posting a task, which no later call of this thread may overtake.
  void NotePosted() { posted_ = true; }

  // Owns the lock only if the RPC thread sleeps and has nothing to do.
  std::unique_lock<std::mutex> TryBorrow();

  // The RPC thread has woken and waits for the lock.
  bool wanted() const { return wanted_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> posted_ = true;   // since the RPC thread last looked, if it has ever
  std::atomic<bool> wanted_ = false;  // between the RPC thread's wake-up and its taking the lock
};

}  // namespace vorn::fs
