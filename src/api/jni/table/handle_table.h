#pragma once

// Native objects that Java holds by a long: each object's address, until it is taken back. A
// handle that the table does not hold finds nothing, so a stale or made-up one is refused and
// never followed. Any thread.

#include <jni.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vorn::fs::jni {

template <typename T>
class HandleTable {
 public:
  jlong Hold(std::shared_ptr<T> object) {
    const auto handle = reinterpret_cast<jlong>(object.get());
    const std::lock_guard lock(mutex_);
    held_.insert_or_assign(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<T> Find(jlong handle) const {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(handle);
    return found != held_.end() ? found->second : nullptr;
  }

  std::shared_ptr<T> Take(jlong handle) {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(handle);
    if (found == held_.end()) return nullptr;
    std::shared_ptr<T> taken = std::move(found->second);
    held_.erase(found);
    return taken;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<jlong, std::shared_ptr<T>> held_;
};

}  // namespace vorn::fs::jni
