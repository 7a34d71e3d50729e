#pragma once

#include <pthread.h>

#include <functional>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// Starts a thread with a name (cut to 15 characters) and with the asynchronous signals blocked,
// since those belong to the host. The caller joins or detaches it. Layers above this one use
// dispatch/thread.h.
Result<pthread_t> SpawnThread(std::string_view name, std::function<void()> body);

}  // namespace vorn::fs
