#pragma once

#include <jni.h>

#include <atomic>

#include "api/jni/support/local_ref.h"

namespace vorn::fs::jni {

// One field of objects whose class the caller chooses. Its id is looked up in the class of the
// first object that has it, and kept with that class; an object of another class has its own class
// asked each time, since an id is good only for the class it came from. Meant to be a constinit
// global; any thread.
class Field {
 public:
  constexpr Field(const char* name, const char* signature) : name_(name), signature_(signature) {}

  // Null, with no exception left pending, if the object's class lacks the field.
  jfieldID IdIn(JNIEnv* env, jobject object) {
    if (const Found* known = found_.load(std::memory_order_acquire)) {
      if (env->IsInstanceOf(object, known->holder)) return known->id;
    }

    const LocalRef objectClass(env, env->GetObjectClass(object));
    const jfieldID id = env->GetFieldID(objectClass.get(), name_, signature_);
    if (id == nullptr) {
      env->ExceptionClear();
      return nullptr;
    }
    if (found_.load(std::memory_order_acquire) == nullptr) Keep(env, objectClass.get(), id);
    return id;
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
  struct Found {
    jclass holder;  // a global reference, kept for ever
    jfieldID id;
  };

  void Keep(JNIEnv* env, jclass holder, jfieldID id) {
    auto* found = new Found{static_cast<jclass>(env->NewGlobalRef(holder)), id};
    if (found->holder == nullptr) {
      delete found;
      return;
    }
    const Found* none = nullptr;
    if (!found_.compare_exchange_strong(none, found, std::memory_order_acq_rel)) {
      env->DeleteGlobalRef(found->holder);
      delete found;
    }
  }

  const char* const name_;
  const char* const signature_;
  std::atomic<const Found*> found_ = nullptr;
};

}  // namespace vorn::fs::jni
