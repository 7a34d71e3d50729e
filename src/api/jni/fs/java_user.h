#pragma once

// The user for whom a file native acts, as the Java caller names it in a VornUserInfo object.

#include <jni.h>

#include "base/status.h"

namespace vorn::fs {
class CredentialsMsg;
class VorClient;
}  // namespace vorn::fs

namespace vorn::fs::jni {

// What SetThreadUser and GetUserInfo give for a user object of a class that lacks what a user
// object has. An error value gets its magnitude, 1.
inline constexpr int kUnusableUserObject = -1;

// Makes the object's user the calling thread's identity, which it stays until the next call; the
// client's default user for a null object. kUnusableUserObject, or kErrImpersonationRefused for a
// user whom the process may not act for.
Status SetThreadUser(JNIEnv* env, VorClient& client, jobject user);

// The same for the user of a credentials message, with its groups and no impersonation message,
// as the stream natives give it. kUnusableUserObject for no message.
Status SetThreadUser(VorClient& client, const CredentialsMsg* creds);

// A failure of those two as the natives that return it unchanged give it to Java: with its sign.
inline jint UserFailureResult(Status failure) {
  return failure == Status(kUnusableUserObject) ? kUnusableUserObject : failure.code();
}

// The client that the handle names, with the object's user made the calling thread's identity.
// EINVAL for a handle that Java does not hold, or SetThreadUser's failure.
Result<VorClient*> ClientAsUser(JNIEnv* env, jlong handle, jobject user);

// Resolves the object's user and stores the uid, the groups and the impersonation message in it.
Status GetUserInfo(JNIEnv* env, VorClient& client, jobject user);

}  // namespace vorn::fs::jni
