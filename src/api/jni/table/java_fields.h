#pragma once

// Reading and writing the fields of the table natives' Java objects. Each field's id is looked up
// once for the class of the first object that has it (see Field). A field that an object's class
// lacks reads as zero or null and takes no write.

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/jni/support/field.h"

namespace vorn::fs::jni {

jint GetInt(JNIEnv* env, jobject object, Field& field);
jlong GetLong(JNIEnv* env, jobject object, Field& field);
bool GetBool(JNIEnv* env, jobject object, Field& field);
jbyte GetByte(JNIEnv* env, jobject object, Field& field);
// A new local reference, or null.
jobject GetObject(JNIEnv* env, jobject object, Field& field);

// The bytes of a byte-array field; nothing for a null array.
std::optional<std::string> GetBytes(JNIEnv* env, jobject object, Field& field);
// The elements of an int-array field; nothing for a null array.
std::optional<std::vector<int32_t>> GetInts(JNIEnv* env, jobject object, Field& field);

// Makes room for `count` local references, released by the destructor with every reference made
// since. For the natives' loops and for the library's own threads, which have no native frame.
class LocalFrame {
 public:
  LocalFrame(JNIEnv* env, jint count) : env_(env) { ok_ = env->PushLocalFrame(count) == 0; }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  ~LocalFrame() {
    if (ok_) env_->PopLocalFrame(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  JNIEnv* const env_;
  bool ok_ = false;
};

// A byte region of an array, checked against its length: false if it does not lie inside.
bool InsideArray(jsize length, jint offset, jint count);

}  // namespace vorn::fs::jni
