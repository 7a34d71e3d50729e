#pragma once

#include <jni.h>

#include <string>

#include "base/status.h"

namespace google::protobuf {
class MessageLite;
}

namespace vorn::fs::jni {

// Holds the class JNISecurity$MutableErr, as part of the process's class set. The caller keeps
// these two apart from each other.
Status SecurityCacheAndRefClasses(JNIEnv* env);
void SecurityUnRefClasses(JNIEnv* env);

// Calls the holder's SetValue, if there is a holder.
void SetMutableInt(JNIEnv* env, jobject holder, int value);

// What a security native that gives bytes returns: the bytes, or null with the code in `holder`.
jbyteArray BytesOrError(JNIEnv* env, const Result<std::string>& bytes, jobject holder);
jbyteArray MessageOrError(JNIEnv* env, Status status, const google::protobuf::MessageLite& message,
                          jobject holder);

// Raises IllegalArgumentException.
void ThrowIllegalArgument(JNIEnv* env, const std::string& message);

}  // namespace vorn::fs::jni
