#pragma once

// The Java classes that the file natives make objects of, held for the process once an open of a
// client has found them. Any thread.

#include <jni.h>

#include "base/status.h"

namespace vorn::fs::jni {

struct ClassSet {
  jclass fileStatus = nullptr;     // com.vorn.fs.jni.JNIFileStatus
  jclass blockLocation = nullptr;  // com.vorn.fs.jni.JNIBlockLocation
  jclass inodeAttributes = nullptr;
  jclass string = nullptr;
  jclass fsStatus = nullptr;  // Null if the Java side has no JNIFsStatus.
  jclass byteBuffer = nullptr;
  jclass buffer = nullptr;
  jclass fileTierStatus = nullptr;  // Null if the Java side has no JNIFileTierStatus.

  jmethodID byteBufferArray = nullptr;
  jmethodID byteBufferIsDirect = nullptr;
  jmethodID byteBufferArrayOffset = nullptr;
  jmethodID byteBufferPosition = nullptr;
  jmethodID byteBufferLimit = nullptr;
};

// Finds what is not held yet, with the security natives' classes. A required class that is missing
// fails it, with the Java exception of the look-up pending.
Status CacheAndRefClass(JNIEnv* env);

// Lets the classes go again, unless an open has succeeded: then they are the process's.
void UnRefClass(JNIEnv* env);
void KeepClasses();

// Empty until the first CacheAndRefClass.
const ClassSet& Classes();

}  // namespace vorn::fs::jni
