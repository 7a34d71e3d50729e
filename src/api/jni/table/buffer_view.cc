/*
 * Gives native code the bytes of a java.nio.ByteBuffer, either all that applies by default or a
 * given range. A direct buffer is viewed in place, while the bytes of a heap buffer are copied out
 * of its backing array. Java exceptions are cleared on the way and come back as EINVAL, as do null
 * buffers and ranges out of bounds.
 */
#include "api/jni/table/buffer_view.h"

#include <cerrno>
#include <mutex>

#include "api/jni/support/local_ref.h"
#include "base/trace.h"

namespace vorn::fs::jni {
namespace {

struct BufferMethods {
  jmethodID isDirect = nullptr;
  jmethodID array = nullptr;
  jmethodID arrayOffset = nullptr;
  jmethodID position = nullptr;
  jmethodID limit = nullptr;
};

// The methods of java.nio.ByteBuffer, found once; null members when the VM lacks them.
const BufferMethods& Methods(JNIEnv* env) {
  static BufferMethods methods;
  static std::once_flag once;
  // The lookup runs once even if it fails, so a failure lasts for the process. The ids outlive the
  // local class reference because the VM does not unload its core classes.
  std::call_once(once, [env] {
    const LocalRef type(env, env->FindClass("java/nio/ByteBuffer"));
    if (!type) {
      env->ExceptionClear();
      return;
    }
    methods.isDirect = env->GetMethodID(type.get(), "isDirect", "()Z");
    methods.array = env->GetMethodID(type.get(), "array", "()[B");
    methods.arrayOffset = env->GetMethodID(type.get(), "arrayOffset", "()I");
    // Buffer's, which ByteBuffer inherits.
    methods.position = env->GetMethodID(type.get(), "position", "()I");
    methods.limit = env->GetMethodID(type.get(), "limit", "()I");
    env->ExceptionClear();
  });
  return methods;
}

// Clearing matters as much as the answer: most JNI calls must not be made while an exception is
// pending.
bool Failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// The end is exclusive, so for size 8 the empty range 8 to 8 passes and 4 to 9 does not. The
// 64-bit type holds a direct buffer's capacity in full.
bool InBounds(int64_t start, int64_t end, int64_t size) {
  return start >= 0 && start <= end && end <= size;
}

}  // namespace

Result<BufferView> BufferView::Of(JNIEnv* env, jobject buffer,
                                  std::optional<std::pair<jint, jint>> range) {
  const BufferMethods& methods = Methods(env);
  if (buffer == nullptr || methods.isDirect == nullptr || methods.limit == nullptr) {
    return Status(EINVAL);
  }
  BufferView view;
  view.direct_ = env->CallBooleanMethod(buffer, methods.isDirect) != JNI_FALSE;
  if (Failed(env)) return Status(EINVAL);
  if (view.direct_) {
    const auto* base = static_cast<const char*>(env->GetDirectBufferAddress(buffer));
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (base == nullptr || capacity < 0) return Status(EINVAL);
    if (!range) {
      view.data_ = base;
      view.size_ = static_cast<size_t>(capacity);
      return view;
    }
    if (!InBounds(range->first, range->second, capacity)) return Status(EINVAL);
    // This points into the buffer's own memory, so the Java buffer must stay reachable for as long
    // as the view is used.
    view.data_ = base + range->first;
    view.size_ = static_cast<size_t>(range->second - range->first);
    return view;
  }
  // Each call is checked before the next: a read-only buffer, for one, has no array to give.
  if (!range) {
    const jint position = env->CallIntMethod(buffer, methods.position);
    if (Failed(env)) return Status(EINVAL);
    const jint limit = env->CallIntMethod(buffer, methods.limit);
    if (Failed(env)) return Status(EINVAL);
    range.emplace(position, limit);
  }
  const LocalRef array(env, static_cast<jbyteArray>(env->CallObjectMethod(buffer, methods.array)));
  if (Failed(env) || !array) return Status(EINVAL);
  const jint offset = env->CallIntMethod(buffer, methods.arrayOffset);
  if (Failed(env)) return Status(EINVAL);
  const jsize length = env->GetArrayLength(array.get());
  // The range counts from the buffer's start, which may lie inside the array. With a length of 100
  // and an offset of 10, ranges may end at 90 at most, and 20 to 90 is copied from index 30.
  if (!InBounds(range->first, range->second, static_cast<int64_t>(length) - offset)) {
    return Status(EINVAL);
  }
  view.copy_.resize(static_cast<size_t>(range->second - range->first));
  env->GetByteArrayRegion(array.get(), offset + range->first, static_cast<jsize>(view.copy_.size()),
                          reinterpret_cast<jbyte*>(view.copy_.data()));
  return view;
}

}  // namespace vorn::fs::jni
