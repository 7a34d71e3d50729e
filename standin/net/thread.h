#pragma once

#include <pthread.h>

#include <functional>
#include <string_view>
#include <utility>

#include "base/native_thread.h"
#include "standin/check.h"

namespace vorn::standin {

// A thread that takes no signals, and is joined when the object goes away.
class Thread {
 public:
  Thread(std::string_view name, std::function<void()> body) {
    const auto spawned = fs::SpawnThread(name, std::move(body));
    Require(spawned.ok(), "start a thread");
    id_ = *spawned;
  }

  Thread(const Thread&) = delete;
  ~Thread() { pthread_join(id_, nullptr); }

 private:
  pthread_t id_;
};

}  // namespace vorn::standin
