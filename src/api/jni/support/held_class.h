#pragma once

#include <jni.h>

#include <mutex>
#include <utility>
#include <vector>

#include "api/jni/support/local_ref.h"
#include "base/trace.h"

namespace vorn::fs::jni {

// A Java class that the library makes objects of on demand, with the constructor that it uses,
// found on first use and then held for the process. Meant to be a global; any thread.
class HeldClass {
 public:
  struct Found {
    jclass global = nullptr;
    jmethodID ctor = nullptr;
  };

  // A field that the class must have, and what is logged when it lacks it.
  struct Member {
    const char* name;
    const char* signature;
    const char* missing;
  };

  // The two texts are logged when the class or its constructor is missing.
  HeldClass(const char* name, const char* signature, const char* no_class, const char* no_ctor,
            std::vector<Member> members = {})
      : name_(name),
        signature_(signature),
        no_class_(no_class),
        no_ctor_(no_ctor),
        members_(std::move(members)) {}

  // Null, with no exception left pending, if the Java side lacks any of them.
  const Found* Get(JNIEnv* env) {
    std::call_once(once_, [&] { Find(env); });
    return found_.global != nullptr ? &found_ : nullptr;
  }

 private:
  void Find(JNIEnv* env) {
    const LocalRef local(env, env->FindClass(name_));
    if (!local) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "%s", no_class_);
      return;
    }
    const jmethodID ctor = env->GetMethodID(local.get(), "<init>", signature_);
    if (ctor == nullptr) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "%s", no_ctor_);
      return;
    }
    for (const Member& member : members_) {
      if (env->GetFieldID(local.get(), member.name, member.signature) != nullptr) continue;
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "%s", member.missing);
      return;
    }
    found_ = {static_cast<jclass>(env->NewGlobalRef(local.get())), ctor};
  }

  const char* const name_;
  const char* const signature_;
  const char* const no_class_;
  const char* const no_ctor_;
  const std::vector<Member> members_;
  std::once_flag once_;
  Found found_;
};

}  // namespace vorn::fs::jni
