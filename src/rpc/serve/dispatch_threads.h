#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/unique_function.h"
#include "rpc/rpc_program.h"
#include "rpc/rpc_settings.h"

namespace vorn::fs {

// The threads of one RPC instance on which served programs, which may wait, do their work.
class DispatchThreads {
 public:
  using ReplyTask = UniqueFunction<void(void* host_env)>;

  // The hook of a program that is served here.
  static void Dispatch(IncomingCall call);

  // Takes the calls of all such programs instead.
  static void SetUpCall(RpcProgram::NewCallHook up_call);

  // `settings` must live as long as the threads.
  Status Start(const RpcSettings& settings);

  // A program whose calls only wait here for the host to fetch them. Before `Start` only.
  RpcProgram* NewHostProgram(uint16_t program_id);

  // Waits for a call.
  IncomingCall FetchNewCall() { return calls_.Dequeue(); }

  // Only if the settings ask for a reply thread.
  void PostToReplyThread(ReplyTask task) { replies_.Enqueue(std::move(task)); }

 private:
  template <typename Item>
  class BlockingQueue {
   public:
    void Enqueue(Item item) {
      MutexLock lock(mutex_);
      items_.push_back(std::move(item));
      filled_.NotifyOne();
    }

    Item Dequeue() {
      MutexLock lock(mutex_);
      filled_.Wait(lock, [this] { return !items_.empty(); });
      Item item = std::move(items_.front());
      items_.pop_front();
      return item;
    }

   private:
    Mutex mutex_;
    Condition filled_;
    std::deque<Item> items_;  // guarded by mutex_
  };

  [[noreturn]] void DispatchThread(const RpcSettings& settings);
  [[noreturn]] void ReplyThread(const RpcSettings& settings);

  BlockingQueue<IncomingCall> calls_;
  BlockingQueue<ReplyTask> replies_;
  std::list<RpcProgram> host_programs_;
};

}  // namespace vorn::fs
