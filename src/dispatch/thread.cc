#include "dispatch/thread.h"

#include <pthread.h>

#include <csignal>
#include <string>
#include <utility>

#include "base/check.h"
#include "dispatch/event.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxNameLength = 15;

struct Launch {
  std::string name;
  Task body;
};

void* ThreadMain(void* argument) {
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  pthread_setname_np(pthread_self(), launch->name.c_str());
  launch->body();
  return nullptr;
}

// All but the signals that a thread raises by what it does itself.
sigset_t AsynchronousSignals() {
  sigset_t signals;
  sigfillset(&signals);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&signals, fault);
  }
  return signals;
}

// A thread inherits its creator's mask, so it is never open to a signal, even at its very start.
Result<pthread_t> CreateThread(std::string_view name, Task body) {
  auto* launch = new Launch{std::string(name.substr(0, kMaxNameLength)), std::move(body)};
  const sigset_t blocked = AsynchronousSignals();
  sigset_t callers_mask;
  pthread_t handle;

  pthread_sigmask(SIG_SETMASK, &blocked, &callers_mask);
  const int error = pthread_create(&handle, nullptr, ThreadMain, launch);
  pthread_sigmask(SIG_SETMASK, &callers_mask, nullptr);

  if (error != 0) {
    delete launch;
    return Status(error);
  }
  return handle;
}

}  // namespace

Status StartThread(std::string_view name, Task body) {
  VORN_ASSIGN(const pthread_t handle, CreateThread(name, std::move(body)));
  pthread_detach(handle);
  return Status::Ok();
}

// Shared with the thread, which may outlive its owner by joining itself.
struct Thread::Running {
  pthread_t handle{};
  Event started;  // Until then the thread leaves its owner alone.
  Event ended;
};

Thread::Thread() = default;

Thread::~Thread() { Join(); }

Status Thread::Start(std::string_view name, Task body) {
  VORN_DCHECK(!joinable());
  const auto running = std::make_shared<Running>();
  auto main = [running, body = std::move(body)]() mutable {
    running->started.Wait();
    body();
    body = nullptr;
    running->ended.Set();
  };
  VORN_ASSIGN(running->handle, CreateThread(name, std::move(main)));
  running_ = running;
  running->started.Set();
  return Status::Ok();
}

void Thread::Join() {
  if (IsCurrent()) {
    pthread_detach(running_->handle);
  } else if (joinable()) {
    running_->ended.Wait();  // Parks a fiber, where pthread_join would stall its queue.
    pthread_join(running_->handle, nullptr);
  }
  running_.reset();
}

bool Thread::IsCurrent() const {
  return joinable() && pthread_equal(running_->handle, pthread_self());
}

}  // namespace vorn::fs
