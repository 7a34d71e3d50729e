// JNISecurity: encryption, hashing, randomness and the text form of key files.

#include <algorithm>

#include "api/jni/security/error_holder.h"
#include "api/jni/support/java_values.h"
#include "base/error_text.h"
#include "java/com_vorn_security_JNISecurity.h"
#include "security/digest.h"
#include "security/encryption.h"
#include "security/key_file_codec.h"
#include "security/random.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// These natives have no error holder, and what they would give instead must never become a key.
void ThrowGeneratorFailure(JNIEnv* env, Status status) {
  // Throwing from native code only marks the exception as pending. The native runs on until it
  // returns, so callers must leave soon after this.
  Throw(env, "java/lang/SecurityException", ErrorText(status));
}

}  // namespace

extern "C" {

// There is nothing to set up, so this succeeds however often it is called.
jint Java_com_vorn_security_JNISecurity_Initialize(JNIEnv*, jclass) { return 0; }

jlong Java_com_vorn_security_JNISecurity_GenerateRandomNumber(JNIEnv* env, jclass) {
  const Result<uint64_t> number = GenerateRandomNumber();
  if (!number.ok()) ThrowGeneratorFailure(env, number.status());
  // After a failure the 0 is only there to return something: Java sees the exception and never
  // receives the number.
  return number.value_or(0);
}

void Java_com_vorn_security_JNISecurity_GenerateRandomBlock(JNIEnv* env, jclass, jbyteArray block) {
  // The copy gives the length to fill; its old contents are overwritten.
  std::string bytes = ReadBytes(env, block);
  // An array of no bytes needs no randomness and is no error.
  if (bytes.empty()) return;
  if (const Status status = GenerateRandomBlock(bytes); !status.ok()) {
    return ThrowGeneratorFailure(env, status);
  }
  // Reached only after success, so a failure leaves the Java array as it was. The region has the
  // length that was read from the same array, so it fits.
  env->SetByteArrayRegion(block, 0, bytes.size(), reinterpret_cast<const jbyte*>(bytes.data()));
}

jint Java_com_vorn_security_JNISecurity_GetEncryptedSize(JNIEnv*, jclass, jint size) {
  // A negative size is treated as 0, so -5 gives the same answer as an empty input.
  return GetEncryptedSize(std::max(size, 0));
}

jint Java_com_vorn_security_JNISecurity_GetDecryptedSize(JNIEnv*, jclass, jint size) {
  return GetDecryptedSize(std::max(size, 0));
}

jbyteArray Java_com_vorn_security_JNISecurity_Encrypt(JNIEnv* env, jclass, jbyteArray key,
                                                      jbyteArray data, jobject err) {
  // Null data is refused here, with EINVAL in the holder. The key has no such test: whatever
  // ReadBytes makes of it goes to the encryption, whose status then reports on it.
  if (data == nullptr) return BytesOrError(env, Status(EINVAL), err);
  // The size limit is lifted for this direction only; Decrypt passes no such argument.
  return BytesOrError(
      env, EncryptToString(ReadBytes(env, key), ReadBytes(env, data), SizeLimit::kLifted), err);
}

jbyteArray Java_com_vorn_security_JNISecurity_Decrypt(JNIEnv* env, jclass, jbyteArray key,
                                                      jbyteArray data, jobject err) {
  if (data == nullptr) return BytesOrError(env, Status(EINVAL), err);
  return BytesOrError(env, DecryptToString(ReadBytes(env, key), ReadBytes(env, data)), err);
}

jbyteArray Java_com_vorn_security_JNISecurity_GetHash(JNIEnv* env, jclass, jint /*type*/,
                                                      jbyteArray data) {
  // The string must have its full length beforehand, because GetHash is given this buffer to write
  // into. The type number plays no part, so the result is a digest of this one size for any type.
  std::string digest(sizeof(Sha256Digest), '\0');
  // With no error holder to fill, null data and a failed hash look the same to Java: null, and no
  // code.
  if (data == nullptr || !GetHash(ReadBytes(env, data), digest).ok()) return nullptr;
  return NewBytes(env, digest);
}

jbyteArray Java_com_vorn_security_JNISecurity_EncodeDataForWritingToKeyFile(JNIEnv* env, jclass,
                                                                            jbyteArray data,
                                                                            jobject err) {
  // Tested here because null data should give an error, not the encoding of an empty input.
  if (data == nullptr) return BytesOrError(env, Status(EINVAL), err);
  return BytesOrError(env, EncodeDataForWritingToKeyFile(ReadBytes(env, data)), err);
}

jbyteArray Java_com_vorn_security_JNISecurity_DecodeDataFromKeyFile(JNIEnv* env, jclass,
                                                                    jbyteArray data, jobject err) {
  if (data == nullptr) return BytesOrError(env, Status(EINVAL), err);
  return BytesOrError(env, DecodeDataFromKeyFile(ReadBytes(env, data)), err);
}

// The library supports no hardware security module.

jboolean Java_com_vorn_security_JNISecurity_IsHSMFeatureEnabled(JNIEnv*, jclass) { return false; }

jboolean Java_com_vorn_security_JNISecurity_DoesDareKeyExist(JNIEnv*, jclass) { return false; }

jbyteArray Java_com_vorn_security_JNISecurity_GetKeyFromHSMInternal(JNIEnv* env, jclass, jint,
                                                                    jobject err) {
  // Fails for any number, in line with the two fixed answers above, and tells the caller through
  // the holder and a null result.
  return BytesOrError(env, Status(EINVAL), err);
}

}  // extern "C"
