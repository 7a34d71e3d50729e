#include "base/native_thread.h"

#include <csignal>
#include <memory>
#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>

#include <mutex>
#include <utility>
#include <vector>
#endif

namespace vorn::fs {
namespace {

constexpr size_t kMaxNameLength = 15;

struct Launch {
  std::string name;
  std::function<void()> body;
};

#ifdef __SANITIZE_ADDRESS__
// A child forked from a process with these threads has none of them, but still has their stacks,
// and what they point to is reachable there, not leaked: the child's leak check scans them too.
// A leak of the parent is still found by the parent's own check.
struct LiveStacks {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> stacks;

  static LiveStacks& Get() {
    static auto* live = new LiveStacks;
    return *live;
  }

  static void ScanInChild() {
    LiveStacks& live = Get();
    for (const auto& [base, size] : live.stacks) __lsan_register_root_region(base, size);
    live.mutex.unlock();
  }
};

class ScannedStack {
 public:
  ScannedStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    pthread_attr_getstack(&attributes, &stack_.first, &stack_.second);
    pthread_attr_destroy(&attributes);
    static std::once_flag registered;
    std::call_once(registered, [] {
      pthread_atfork([] { LiveStacks::Get().mutex.lock(); },
                     [] { LiveStacks::Get().mutex.unlock(); }, LiveStacks::ScanInChild);
    });
    LiveStacks& live = LiveStacks::Get();
    const std::lock_guard lock(live.mutex);
    live.stacks.push_back(stack_);
  }

  ~ScannedStack() {
    if (stack_.first == nullptr) return;
    LiveStacks& live = LiveStacks::Get();
    const std::lock_guard lock(live.mutex);
    std::erase(live.stacks, stack_);
  }

  ScannedStack(const ScannedStack&) = delete;
  ScannedStack& operator=(const ScannedStack&) = delete;

 private:
  std::pair<void*, size_t> stack_{nullptr, 0};
};
#endif

void* Run(void* argument) {
#ifdef __SANITIZE_ADDRESS__
  const ScannedStack scanned;
#endif
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  pthread_setname_np(pthread_self(), launch->name.c_str());
  launch->body();
  return nullptr;
}

sigset_t AsynchronousSignals() {
  sigset_t signals;
  sigfillset(&signals);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&signals, fault);
  }
  return signals;
}

}  // namespace

Result<pthread_t> SpawnThread(std::string_view name, std::function<void()> body) {
  auto* launch = new Launch{std::string(name.substr(0, kMaxNameLength)), std::move(body)};

  // The thread inherits the mask, so there is no moment at which it could take a signal.
  const sigset_t blocked = AsynchronousSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, Run, launch);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (error == 0) return thread;
  delete launch;
  return Status(error);
}

}  // namespace vorn::fs
