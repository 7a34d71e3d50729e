#pragma once

// The bytes of a java.nio.ByteBuffer. A direct buffer is read in place, for as long as the Java
// side leaves it alone; a heap buffer's bytes are copied out of its backing array.

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs::jni {

class BufferView {
 public:
  std::string_view bytes() const { return direct_ ? std::string_view(data_, size_) : copy_; }
  bool direct() const { return direct_; }

  // [start, end) of the buffer; nothing for the whole of a direct buffer and the range between
  // the position and the limit of a heap buffer. EINVAL, with no exception left pending, when the
  // range does not lie inside the buffer or the buffer has no array to copy from.
  static Result<BufferView> Of(JNIEnv* env, jobject buffer,
                               std::optional<std::pair<jint, jint>> range = std::nullopt);

 private:
  bool direct_ = false;
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

}  // namespace vorn::fs::jni
