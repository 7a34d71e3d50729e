/*
 * Looks up the Java classes and ByteBuffer methods that the natives use and holds them in one
 * shared set. CacheAndRefClass fills the set, UnRefClass empties it again, and KeepClasses freezes
 * it, after which the other two change nothing. These three take the mutex, but Classes() does
 * not, so natives should read the set only once it is frozen.
 */
#include "api/jni/fs/class_set.h"

#include <mutex>

#include "api/jni/security/error_holder.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"

namespace vorn::fs::jni {
namespace {

std::mutex g_mutex;  // Guards the set while it changes.
ClassSet g_classes;
bool g_kept = false;  // Guarded by g_mutex.

// Ties a member of ClassSet to the class that belongs in it, so one loop can fill them all.
struct Wanted {
  jclass ClassSet::*slot;
  const char* path;
  const char* name;  // In the log lines.
  bool required;
};

constexpr Wanted kWanted[] = {
    {&ClassSet::fileStatus, "com/vorn/fs/jni/JNIFileStatus", "JNIFileStatus", true},
    {&ClassSet::blockLocation, "com/vorn/fs/jni/JNIBlockLocation", "JNIBlockLocation", true},
    {&ClassSet::inodeAttributes, "com/vorn/fs/jni/InodeAttributes", "InodeAttributes", true},
    {&ClassSet::string, "java/lang/String", "String", true},
    {&ClassSet::fsStatus, "com/vorn/fs/jni/JNIFsStatus", "JNIFsStatus", false},
    {&ClassSet::byteBuffer, "java/nio/ByteBuffer", "ByteBuffer", true},
    {&ClassSet::buffer, "java/nio/Buffer", "Buffer", true},
    {&ClassSet::fileTierStatus, "com/vorn/fs/jni/JNIFileTierStatus", "JNIFileTierStatus", false},
};

struct WantedMethod {
  jmethodID ClassSet::*slot;
  const char* name;
  const char* signature;
};

constexpr WantedMethod kByteBufferMethods[] = {
    {&ClassSet::byteBufferArray, "array", "()[B"},
    {&ClassSet::byteBufferIsDirect, "isDirect", "()Z"},
    {&ClassSet::byteBufferArrayOffset, "arrayOffset", "()I"},
    {&ClassSet::byteBufferPosition, "position", "()I"},
    {&ClassSet::byteBufferLimit, "limit", "()I"},
};

// Holds one class. False only for a required one that cannot be held.
bool Hold(JNIEnv* env, const Wanted& wanted) {
  jclass& slot = g_classes.*wanted.slot;
  // Lets a call that follows a partly failed one go on where that stopped, without a second global
  // reference to the same class.
  if (slot != nullptr) return true;

  const LocalRef found(env, env->FindClass(wanted.path));
  if (!found) {
    if (wanted.required) {
      VORN_ERROR(JniCommon, "Could not find %s class", wanted.name);
      return false;
    }
    // A failed FindClass leaves an exception pending, which would upset the lookups that follow.
    env->ExceptionClear();
    // Without tier status the tier natives have nothing to report with, and say so themselves.
    if (wanted.slot != &ClassSet::fileTierStatus) {
      VORN_ERROR(JniCommon, "Could not find %s class", wanted.name);
    }
    return true;
  }
  // The reference from FindClass is local and ends with the native call. The global one lasts, and
  // keeps the class loaded, which the method ids depend on.
  slot = static_cast<jclass>(env->NewGlobalRef(found.get()));
  if (slot == nullptr) {
    VORN_ERROR(JniCommon, "Could not create global ref for %s Class", wanted.name);
    return !wanted.required;
  }
  return true;
}

void Release(JNIEnv* env) {
  // String first, as it has always been.
  for (jclass ClassSet::*slot :
       {&ClassSet::string, &ClassSet::fileStatus, &ClassSet::blockLocation,
        &ClassSet::inodeAttributes, &ClassSet::fsStatus, &ClassSet::byteBuffer, &ClassSet::buffer,
        &ClassSet::fileTierStatus}) {
    if (jclass& held = g_classes.*slot; held != nullptr) {
      env->DeleteGlobalRef(held);
      held = nullptr;
    }
  }
  SecurityUnRefClasses(env);
}

}  // namespace

// On failure, what was already held stays in the set; UnRefClass gives it back, or a later call
// builds on it.
Status CacheAndRefClass(JNIEnv* env) {
  const std::lock_guard lock(g_mutex);
  if (g_kept) return Status::Ok();  // Nothing changes once natives may read it.
  for (const Wanted& wanted : kWanted) {
    if (!Hold(env, wanted)) return Status(1);
  }
  for (const WantedMethod& method : kByteBufferMethods) {
    // byteBuffer cannot be null here, because it is a required class and the loop above has
    // succeeded.
    const jmethodID id = env->GetMethodID(g_classes.byteBuffer, method.name, method.signature);
    if (id == nullptr) {
      VORN_ERROR(JniCommon, "Could not find java ByteBuffer's %s() method.", method.name);
      return Status(1);
    }
    g_classes.*method.slot = id;
  }
  return SecurityCacheAndRefClasses(env).ok() ? Status::Ok() : Status(1);
}

void UnRefClass(JNIEnv* env) {
  const std::lock_guard lock(g_mutex);
  if (!g_kept) Release(env);
}

void KeepClasses() {
  const std::lock_guard lock(g_mutex);
  g_kept = true;
}

// Hands out the set itself and not a copy, so a caller sees a null slot for an optional class that
// was not found.
const ClassSet& Classes() { return g_classes; }

}  // namespace vorn::fs::jni
