#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "standin/net/thread.h"

namespace vorn::standin {

// Runs actions one after another, in the order they came, on a thread of its own that starts with
// the first. Those still waiting when it is destroyed run before the thread ends. Any thread.
class WorkThread {
 public:
  explicit WorkThread(std::string name) : name_(std::move(name)) {}
  ~WorkThread();

  void Post(std::function<void()> action);

 private:
  void Run();

  const std::string name_;
  std::mutex mutex_;  // Guards all that follows.
  std::condition_variable changed_;
  std::deque<std::function<void()>> actions_;
  bool stopping_ = false;
  std::optional<Thread> thread_;
};

}  // namespace vorn::standin
