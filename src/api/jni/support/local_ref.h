#pragma once

#include <jni.h>

#include <utility>

namespace vorn::fs::jni {

// Owns a local reference, which may be null. A native has room for only a few, so those made in a
// loop or on an attached thread must not pile up.
template <typename Ref>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, Ref ref) : env_(env), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

  [[nodiscard]] Ref release() { return std::exchange(ref_, nullptr); }

 private:
  JNIEnv* const env_;
  Ref ref_;
};

}  // namespace vorn::fs::jni
