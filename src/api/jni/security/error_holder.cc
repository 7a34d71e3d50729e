/*
 * Carries the outcome of a security native back to Java: a byte array, or null with an error code
 * put into a holder object. MessageOrError passes a failed status on to BytesOrError, which stores
 * the code through SetMutableInt. That finds SetValue on the holder's own class, so it does not
 * depend on the global class reference, which the first two functions take and drop without a
 * lock.
 */
#include "api/jni/security/error_holder.h"

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"

namespace vorn::fs::jni {
namespace {

constexpr char kHolderClassName[] = "com/vorn/security/JNISecurity$MutableErr";

jobject g_mutableErrClass = nullptr;

}  // namespace

Status SecurityCacheAndRefClasses(JNIEnv* env) {
  if (g_mutableErrClass != nullptr) return Status::Ok();

  const LocalRef found(env, env->FindClass(kHolderClassName));
  if (!found) {
    VORN_ERROR(JniCommon, "Could not find Key class %s", kHolderClassName);
    return Status(ENOENT);
  }
  // The reference from FindClass ends with this function; the global one lasts until
  // SecurityUnRefClasses.
  g_mutableErrClass = env->NewGlobalRef(found.get());
  if (g_mutableErrClass == nullptr) {
    VORN_ERROR(JniCommon, "Could not get global ref for class %s", kHolderClassName);
    return Status(ENOMEM);
  }
  return Status::Ok();
}

void SecurityUnRefClasses(JNIEnv* env) {
  // The pointer is cleared along with the reference, so a second call does nothing and the class
  // can be cached again later.
  if (g_mutableErrClass != nullptr) env->DeleteGlobalRef(std::exchange(g_mutableErrClass, nullptr));
}

void SetMutableInt(JNIEnv* env, jobject holder, int value) {
  if (holder == nullptr) return;

  const LocalRef holderClass(env, env->GetObjectClass(holder));
  const jmethodID setValue = env->GetMethodID(holderClass.get(), "SetValue", "(I)V");
  if (setValue == nullptr) {
    // The look-up has raised NoSuchMethodError, so the failure cannot go unseen.
    VORN_ERROR(JniCommon, "Could not find JNI methodid for mutableIntSerValue method");
    return;
  }
  env->CallVoidMethod(holder, setValue, value);
}

jbyteArray BytesOrError(JNIEnv* env, const Result<std::string>& bytes, jobject holder) {
  if (bytes.ok()) return NewBytes(env, *bytes);
  // A null holder loses the code, and the caller then sees only the null result.
  SetMutableInt(env, holder, bytes.code());
  return nullptr;
}

jbyteArray MessageOrError(JNIEnv* env, Status status, const google::protobuf::MessageLite& message,
                          jobject holder) {
  return status.ok() ? NewMessage(env, message) : BytesOrError(env, status, holder);
}

void ThrowIllegalArgument(JNIEnv* env, const std::string& message) {
  Throw(env, "java/lang/IllegalArgumentException", message);
}

}  // namespace vorn::fs::jni
