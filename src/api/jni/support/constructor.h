#pragma once

#include <jni.h>

#include <atomic>

namespace vorn::fs::jni {

// The constructor of one signature of a class that the library holds for the process. Its id is
// looked up on first use and kept. Meant to be a constinit global; any thread.
class Constructor {
 public:
  constexpr explicit Constructor(const char* signature) : signature_(signature) {}

  // Null, with no exception left pending, for a null class or one that lacks the constructor.
  jmethodID IdIn(JNIEnv* env, jclass held) {
    if (const jmethodID known = id_.load(std::memory_order_acquire)) return known;
    if (held == nullptr) return nullptr;
    const jmethodID found = env->GetMethodID(held, "<init>", signature_);
    if (found == nullptr) {
      env->ExceptionClear();
      return nullptr;
    }
    id_.store(found, std::memory_order_release);
    return found;
  }

 private:
  const char* const signature_;
  std::atomic<jmethodID> id_ = nullptr;
};

}  // namespace vorn::fs::jni
