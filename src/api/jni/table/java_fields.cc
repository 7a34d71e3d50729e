#include "api/jni/table/java_fields.h"

namespace vorn::fs::jni {

jint GetInt(JNIEnv* env, jobject object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetIntField(object, id) : 0;
}

jlong GetLong(JNIEnv* env, jobject object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetLongField(object, id) : 0;
}

bool GetBool(JNIEnv* env, jobject object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr && env->GetBooleanField(object, id) != JNI_FALSE;
}

jbyte GetByte(JNIEnv* env, jobject object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetByteField(object, id) : 0;
}

jobject GetObject(JNIEnv* env, jobject object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetObjectField(object, id) : nullptr;
}

std::optional<std::string> GetBytes(JNIEnv* env, jobject object, Field& field) {
  const LocalRef array(env, static_cast<jbyteArray>(GetObject(env, object, field)));
  if (!array) return std::nullopt;
  std::string bytes(static_cast<size_t>(env->GetArrayLength(array.get())), '\0');
  env->GetByteArrayRegion(array.get(), 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

std::optional<std::vector<int32_t>> GetInts(JNIEnv* env, jobject object, Field& field) {
  const LocalRef array(env, static_cast<jintArray>(GetObject(env, object, field)));
  if (!array) return std::nullopt;
  std::vector<int32_t> values(static_cast<size_t>(env->GetArrayLength(array.get())));
  env->GetIntArrayRegion(array.get(), 0, static_cast<jsize>(values.size()), values.data());
  return values;
}

bool InsideArray(jsize length, jint offset, jint count) {
  return offset >= 0 && count >= 0 && static_cast<int64_t>(offset) + count <= length;
}

}  // namespace vorn::fs::jni
