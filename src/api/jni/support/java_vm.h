#pragma once

#include <jni.h>

namespace vorn::fs::jni {

// Remembers the process's Java VM. JNI_OnLoad does so; a host that loads the library by other means
// calls this.
void InitGlobalJVM(JNIEnv* env);

// The calling thread's environment, or null without a VM. A thread of the library is attached as a
// daemon on its first call and detached when it ends. Never call this on a fiber: the VM cannot be
// entered from a foreign stack.
JNIEnv* GetJniEnv();

// Detaches the calling thread ahead of its end.
void DetachThread();

}  // namespace vorn::fs::jni
