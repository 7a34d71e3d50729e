#pragma once

#include <jni.h>

#include <string_view>

namespace vorn::fs::jni {

// The modified UTF-8 characters of a Java string, released when it goes. False for a null string
// or one whose characters could not be had.
class Chars {
 public:
  Chars(JNIEnv* env, jstring string)
      : env_(env),
        string_(string),
        chars_(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~Chars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }
  Chars(const Chars&) = delete;
  Chars& operator=(const Chars&) = delete;

  explicit operator bool() const { return chars_ != nullptr; }
  std::string_view view() const {
    return {chars_, static_cast<size_t>(env_->GetStringUTFLength(string_))};
  }

 private:
  JNIEnv* const env_;
  const jstring string_;
  const char* const chars_;
};

}  // namespace vorn::fs::jni
