#include "base/native_thread.h"

#include <csignal>
#include <memory>
#include <string>

namespace vorn::fs {
namespace {

constexpr size_t kMaxNameLength = 15;

struct Launch {
  std::string name;
  std::function<void()> body;
};

void* Run(void* argument) {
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
