// For a C host that links code which looks for a Java VM, and wants it to find none.

#include <jni.h>

#include <cstdio>

jint JNI_GetCreatedJavaVMs(JavaVM**, jsize, jsize*) {
  std::fputs("GetCreatedJavaVMs is called for C library\n", stderr);
  return JNI_ERR;
}

jint JNI_CreateJavaVM(JavaVM**, void**, void*) {
  std::fputs("CreateJavaVM is called for C library\n", stderr);
  return JNI_ERR;
}
