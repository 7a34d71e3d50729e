/*
 * Copies Java arrays into C++ values, keeping a null array apart from an empty one, and gives the
 * table natives' loops their reference room and bounds check.
 */
#include "api/jni/table/java_fields.h"

namespace vorn::fs::jni {

std::optional<std::string> ReadByteArray(JNIEnv* env, jbyteArray array) {
  if (array == nullptr) return std::nullopt;
  std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

std::optional<std::vector<int32_t>> ReadIntArray(JNIEnv* env, jintArray array) {
  if (array == nullptr) return std::nullopt;
  std::vector<int32_t> values(static_cast<size_t>(env->GetArrayLength(array)));
  env->GetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return values;
}

bool RoomForElement(JNIEnv* env, FrameChunks& chunks, jint refs, std::optional<LocalFrame>* own) {
  if (env == chunks.env()) return chunks.Next();
  return own->emplace(env, refs).ok();
}

bool InsideArray(jsize length, jint offset, jint count) {
  // Summed in 64 bits: offset 2147483647 with count 1 gives 2147483648, more than any length,
  // where a 32-bit sum would overflow.
  return offset >= 0 && count >= 0 && static_cast<int64_t>(offset) + count <= length;
}

}  // namespace vorn::fs::jni
