#pragma once

#include <jni.h>

#include <atomic>

#include "api/jni/support/local_ref.h"

namespace vorn::fs::jni {

// The class of the objects whose fields a set of Fields reads: the class of the first object given,
// kept for the process. Whether a later object is of it is asked of the JVM once per object,
// however many of its fields are then used (Bind). Meant to be a constinit global; any thread.
class FieldClass {
 public:
  constexpr FieldClass() = default;

  // An object as its fields see it: whether it is of the kept class, or of a subclass of it, so
  // that the ids kept for that class serve. A null object has no fields.
  struct Bound {
    jobject object = nullptr;
    bool kept = false;
  };

  Bound Bind(JNIEnv* env, jobject object) {
    if (object == nullptr) return {};
    jclass kept = kept_.load(std::memory_order_acquire);
    if (kept == nullptr) {
      const LocalRef objectClass(env, env->GetObjectClass(object));
      if (Keep(env, objectClass.get())) return {object, true};
      kept = kept_.load(std::memory_order_acquire);
      if (kept == nullptr) return {object, false};
    }
    return {object, env->IsInstanceOf(object, kept) != JNI_FALSE};
  }

  // Null until the first object is bound.
  jclass kept() const { return kept_.load(std::memory_order_acquire); }

  // Whether every element of `array` is of the kept class, as the array's own type tells: an array
  // of the kept class or of a subclass of it can hold nothing else. One question to the JVM for
  // the whole array, where Bind asks one for each element. False before the first object is bound.
  bool HoldsKept(JNIEnv* env, jobjectArray array) {
    if (array == nullptr) return false;
    jclass arrays = arrays_.load(std::memory_order_acquire);
    if (arrays == nullptr) {
      arrays = KeepArrayClass(env);
      if (arrays == nullptr) return false;
    }
    return env->IsInstanceOf(array, arrays) != JNI_FALSE;
  }

  // The element `index` of an array whose elements HoldsKept answered for: bound without a
  // question of its own when `allKept`. A new local reference, the caller's.
  Bound BindElement(JNIEnv* env, jobjectArray array, jsize index, bool allKept) {
    const jobject element = env->GetObjectArrayElement(array, index);
    if (element == nullptr) return {};
    return allKept ? Bound{element, true} : Bind(env, element);
  }

 private:
  // The class of arrays of the kept class, kept for the process; null before it is known.
  jclass KeepArrayClass(JNIEnv* env) {
    const jclass kept = kept_.load(std::memory_order_acquire);
    if (kept == nullptr) return nullptr;
    const LocalRef empty(env, env->NewObjectArray(0, kept, nullptr));
    if (!empty) {
      env->ExceptionClear();
      return nullptr;
    }
    const LocalRef arrayClass(env, env->GetObjectClass(empty.get()));
    const auto global = static_cast<jclass>(env->NewGlobalRef(arrayClass.get()));
    if (global == nullptr) return nullptr;
    jclass none = nullptr;
    if (arrays_.compare_exchange_strong(none, global, std::memory_order_acq_rel)) return global;
    env->DeleteGlobalRef(global);
    return none;
  }

  // Whether `type` is now the kept class.
  bool Keep(JNIEnv* env, jclass type) {
    const auto global = static_cast<jclass>(env->NewGlobalRef(type));
    if (global == nullptr) return false;
    jclass none = nullptr;
    if (kept_.compare_exchange_strong(none, global, std::memory_order_acq_rel)) return true;
    env->DeleteGlobalRef(global);
    return env->IsSameObject(none, type) != JNI_FALSE;
  }

  std::atomic<jclass> kept_ = nullptr;    // a global reference, kept for ever
  std::atomic<jclass> arrays_ = nullptr;  // likewise
};

// One field of objects whose class the caller chooses. Its id is looked up once in the kept class
// of its FieldClass; an object of another class has its own class asked each time, since an id is
// good only for the class it came from (and its subclasses). Meant to be a constinit global; any
// thread.
class Field {
 public:
  // A field of the objects of `owner`, whose other fields share the one check of an object.
  constexpr Field(FieldClass& owner, const char* name, const char* signature)
      : name_(name), signature_(signature), owner_(&owner) {}
  // A field whose objects are checked for it alone.
  constexpr Field(const char* name, const char* signature)
      : name_(name), signature_(signature), owner_(&own_) {}

  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  FieldClass& owner() const { return *owner_; }

  // Null, with no exception left pending, if the object's class lacks the field.
  jfieldID IdIn(JNIEnv* env, jobject object) { return IdIn(env, owner_->Bind(env, object)); }
  // The same for an object already bound to this field's class.
  jfieldID IdIn(JNIEnv* env, const FieldClass::Bound& object) {
    if (object.kept) {
      if (const jfieldID id = id_.load(std::memory_order_acquire)) return id;
    }
    return SlowIdIn(env, object);
  }

  // These do nothing to an object that lacks the field.
  template <typename Object>
  void Set(JNIEnv* env, const Object& object, bool value) {
    if (const jfieldID id = IdIn(env, object)) env->SetBooleanField(Of(object), id, value);
  }
  template <typename Object>
  void Set(JNIEnv* env, const Object& object, jint value) {
    if (const jfieldID id = IdIn(env, object)) env->SetIntField(Of(object), id, value);
  }
  template <typename Object>
  void Set(JNIEnv* env, const Object& object, jlong value) {
    if (const jfieldID id = IdIn(env, object)) env->SetLongField(Of(object), id, value);
  }
  template <typename Object>
  void Set(JNIEnv* env, const Object& object, jobject value) {
    if (const jfieldID id = IdIn(env, object)) env->SetObjectField(Of(object), id, value);
  }

  static jobject Of(jobject object) { return object; }
  static jobject Of(const FieldClass::Bound& object) { return object.object; }

 private:
  // IdIn of an object not of the kept class, or before the id is known.
  [[gnu::noinline]] jfieldID SlowIdIn(JNIEnv* env, const FieldClass::Bound& object) {
    if (object.object == nullptr) return nullptr;
    if (object.kept) return absent_.load(std::memory_order_acquire) ? nullptr : Find(env);
    const LocalRef objectClass(env, env->GetObjectClass(object.object));
    const jfieldID id = env->GetFieldID(objectClass.get(), name_, signature_);
    if (id == nullptr) env->ExceptionClear();
    return id;
  }

  // The id in the kept class, looked up once.
  jfieldID Find(JNIEnv* env) {
    const jfieldID id = env->GetFieldID(owner_->kept(), name_, signature_);
    if (id == nullptr) {
      env->ExceptionClear();
      absent_.store(true, std::memory_order_release);
      return nullptr;
    }
    id_.store(id, std::memory_order_release);
    return id;
  }

  const char* const name_;
  const char* const signature_;
  FieldClass own_;
  FieldClass* const owner_;
  std::atomic<jfieldID> id_ = nullptr;
  std::atomic<bool> absent_ = false;
};

}  // namespace vorn::fs::jni
