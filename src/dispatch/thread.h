#pragma once

#include <memory>
#include <string_view>

#include "base/status.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// Starts a thread that nobody joins. Like every thread of the library it has a name (cut to 15
// characters) and blocks the asynchronous signals, which belong to the host.
Status StartThread(std::string_view name, Task body);

// The same kind of thread, with an owner who waits for its end.
class Thread {
 public:
  Thread();
  ~Thread();  // Joins.

  // Requires that no earlier thread is still to be joined.
  Status Start(std::string_view name, Task body);

  // Waits until the thread has ended; does nothing if none was started. Called by the thread
  // itself, it lets the thread go instead.
  void Join();

  bool joinable() const { return running_ != nullptr; }

  // Whether the caller is this thread.
  bool IsCurrent() const;

 private:
  struct Running;

  std::shared_ptr<Running> running_;
};

}  // namespace vorn::fs
