#pragma once

#include <atomic>
#include <utility>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

// Work in parts that end on any thread. `done`, which may be empty, runs once, on the thread that
// ends the last part, with the failure of the part that failed last, or success. The one who
// starts the work holds a part of its own until it has begun every other.
//
//   auto parts = std::make_shared<PartsDone>(std::move(done));
//   for (...) { parts->Begin(); StartOne([parts](Status s) { parts->End(s); }); }
//   parts->End();
class PartsDone {
 public:
  explicit PartsDone(RpcCompletion done) : done_(std::move(done)) {}

  PartsDone(const PartsDone&) = delete;
  PartsDone& operator=(const PartsDone&) = delete;

  void Begin() { open_.fetch_add(1, std::memory_order_relaxed); }

  void End(Status result = Status::Ok()) {
    if (!result.ok()) failure_.store(result.code(), std::memory_order_relaxed);
    if (open_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (done_) std::exchange(done_, {})(Status(failure_.load(std::memory_order_relaxed)));
  }

 private:
  RpcCompletion done_;
  std::atomic<int> open_ = 1;  // The starter's part.
  std::atomic<int> failure_ = 0;
};

}  // namespace vorn::fs
