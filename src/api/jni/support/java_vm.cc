/*
 * Gives native threads a JNI environment from the one VM kept in g_jvm, which must be set before
 * GetJniEnv can return anything but null. A thread that the VM does not know is attached on demand
 * and marked in t_attachment, whose destructor detaches it when the thread ends.
 */
#include "api/jni/support/java_vm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/check.h"
#include "base/trace.h"
#include "dispatch/engine.h"

namespace vorn::fs::jni {
namespace {

constexpr jint kJniVersion = JNI_VERSION_1_8;

std::atomic<JavaVM*> g_jvm = nullptr;

// Whether this library attached the calling thread, and so must detach it.
struct Attachment {
  ~Attachment() {
    if (attached) DetachThread();
  }

  bool attached = false;
};

thread_local Attachment t_attachment;

}  // namespace

void InitGlobalJVM(JNIEnv* env) {
  JavaVM* vm = nullptr;
  if (env == nullptr || g_jvm != nullptr || env->GetJavaVM(&vm) != JNI_OK) return;
  g_jvm = vm;
  VORN_DEBUG(Client, "Global jvm inited");
}

JNIEnv* GetJniEnv() {
  VORN_DCHECK(!OnFiber());
  JavaVM* vm = g_jvm;
  if (vm == nullptr) return nullptr;

  void* env = nullptr;
  // A thread that is already attached, such as one of Java's own, is not marked, so its end does
  // not detach it here.
  if (vm->GetEnv(&env, kJniVersion) == JNI_OK) return static_cast<JNIEnv*>(env);

  if (const jint error = vm->AttachCurrentThreadAsDaemon(&env, nullptr); error != JNI_OK) {
    PrintFormat(stderr, "Failed to attach thread to JVM, error %d\n", error);
    std::exit(1);
  }
  t_attachment.attached = true;
  return static_cast<JNIEnv*>(env);
}

void DetachThread() {
  JavaVM* vm = g_jvm;
  if (vm == nullptr) return;

  // Cleared first, so that the destructor does not detach again at thread end.
  t_attachment.attached = false;
  if (const jint error = vm->DetachCurrentThread(); error != JNI_OK) {
    PrintFormat(stderr, "Failed to detach thread from JVM, error %d\n", error);
  }
}

}  // namespace vorn::fs::jni

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  vorn::fs::jni::g_jvm = vm;
  return vorn::fs::jni::kJniVersion;
}
