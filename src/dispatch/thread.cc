#include "dispatch/thread.h"

#include <pthread.h>

#include <utility>

#include "base/check.h"
#include "base/native_thread.h"
#include "dispatch/event.h"

namespace vorn::fs {
namespace {

Result<pthread_t> CreateThread(std::string_view name, Task body) {
  return SpawnThread(name, [shared = std::make_shared<Task>(std::move(body))] { (*shared)(); });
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
