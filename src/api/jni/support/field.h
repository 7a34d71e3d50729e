#pragma once

#include <jni.h>

#include <atomic>

#include "api/jni/support/local_ref.h"

namespace vorn::fs::jni {

// One field of objects whose class the caller chooses. Its id is looked up in the class of the
// first object that has it, and kept. Meant to be a constinit global; any thread.
class Field {
 public:
  constexpr Field(const char* name, const char* signature) : name_(name), signature_(signature) {}

  // Null, with no exception left pending, if the object's class lacks the field.
  jfieldID IdIn(JNIEnv* env, jobject object) {
    if (const jfieldID known = id_.load(std::memory_order_acquire)) return known;

    const LocalRef objectClass(env, env->GetObjectClass(object));
    const jfieldID found = env->GetFieldID(objectClass.get(), name_, signature_);
    if (found == nullptr) env->ExceptionClear();
    id_.store(found, std::memory_order_release);
    return found;
  }

  // These do nothing to an object that lacks the field.
  void Set(JNIEnv* env, jobject object, bool value) {
    if (const jfieldID id = IdIn(env, object)) env->SetBooleanField(object, id, value);
  }
  void Set(JNIEnv* env, jobject object, jint value) {
    if (const jfieldID id = IdIn(env, object)) env->SetIntField(object, id, value);
  }
  void Set(JNIEnv* env, jobject object, jlong value) {
    if (const jfieldID id = IdIn(env, object)) env->SetLongField(object, id, value);
  }
  void Set(JNIEnv* env, jobject object, jobject value) {
    if (const jfieldID id = IdIn(env, object)) env->SetObjectField(object, id, value);
  }

 private:
  const char* const name_;
  const char* const signature_;
  std::atomic<jfieldID> id_ = nullptr;
};

}  // namespace vorn::fs::jni
