#include "dispatch/fork_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/trace.h"
#include "base/trace/gtrace.h"

namespace vorn::fs {
namespace {

std::atomic<bool> g_forked_child = false;

// The first refusal in a child. The child has no flusher, and the lines that it has copied are its
// parent's to write, so from here on its lines are printed as they come.
void TellWhy() {
  if (GTrace* trace = GT.load()) {
    trace->ForEachBuffer([](GTraceSingleThread& buffer) { buffer.StartOverInChild(); });
  }
  VORN_ERROR(Client,
             "Process %d was forked by %d after it had connected, and cannot use the library: "
             "every call fails with %s(%d). Fork before the first connect, or exec in the child",
             getpid(), getppid(), Status(kErrForkedChild), kErrForkedChild);
}

}  // namespace

void RefuseForkedChildren() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(nullptr, nullptr, [] { g_forked_child.store(true, std::memory_order_relaxed); });
  });
}

Status CheckNotForkedChild() {
  if (!g_forked_child.load(std::memory_order_relaxed)) [[likely]] {
    return Status::Ok();
  }
  static std::atomic<bool> told = false;
  if (!told.exchange(true)) TellWhy();
  return Status(kErrForkedChild);
}

}  // namespace vorn::fs
