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
#include "api/jni/support/local_ref.h"

namespace vorn::fs::jni {

// Each takes the object as a jobject, or bound to the field's class (FieldClass::Bound), which
// spares the check of the object's class.
template <typename Object>
jint GetInt(JNIEnv* env, const Object& object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetIntField(Field::Of(object), id) : 0;
}
template <typename Object>
jlong GetLong(JNIEnv* env, const Object& object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetLongField(Field::Of(object), id) : 0;
}
template <typename Object>
bool GetBool(JNIEnv* env, const Object& object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr && env->GetBooleanField(Field::Of(object), id) != JNI_FALSE;
}
template <typename Object>
jbyte GetByte(JNIEnv* env, const Object& object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetByteField(Field::Of(object), id) : 0;
}
// A new local reference, or null.
template <typename Object>
jobject GetObject(JNIEnv* env, const Object& object, Field& field) {
  const jfieldID id = field.IdIn(env, object);
  return id != nullptr ? env->GetObjectField(Field::Of(object), id) : nullptr;
}

// The bytes of a byte array; nothing for a null array.
std::optional<std::string> ReadByteArray(JNIEnv* env, jbyteArray array);
// The elements of an int array; nothing for a null array.
std::optional<std::vector<int32_t>> ReadIntArray(JNIEnv* env, jintArray array);

// The bytes of a byte-array field; nothing for a null array.
template <typename Object>
std::optional<std::string> GetBytes(JNIEnv* env, const Object& object, Field& field) {
  const LocalRef array(env, static_cast<jbyteArray>(GetObject(env, object, field)));
  return ReadByteArray(env, array.get());
}
// The elements of an int-array field; nothing for a null array.
template <typename Object>
std::optional<std::vector<int32_t>> GetInts(JNIEnv* env, const Object& object, Field& field) {
  const LocalRef array(env, static_cast<jintArray>(GetObject(env, object, field)));
  return ReadIntArray(env, array.get());
}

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

// The local frames of a loop over the elements of an array: one frame takes the references of
// kElements elements in a row, so that the loop pushes a frame for every few elements rather than
// for each, and still never holds more than it made room for. The last frame goes with the object.
class FrameChunks {
 public:
  static constexpr jint kElements = 32;

  FrameChunks(JNIEnv* env, jint refsPerElement) : env_(env), refs_(kElements * refsPerElement) {}
  FrameChunks(const FrameChunks&) = delete;
  FrameChunks& operator=(const FrameChunks&) = delete;
  ~FrameChunks() { Close(); }

  // Before each element: false when no room could be made.
  bool Next() {
    if (open_ && used_ < kElements) {
      ++used_;
      return true;
    }
    Close();
    begun_ = true;
    open_ = env_->PushLocalFrame(refs_) == 0;
    if (!open_) env_->ExceptionClear();
    used_ = 1;
    return open_;
  }

  JNIEnv* env() const { return env_; }
  // Whether an element has been given room: from then on, until the object goes, a reference made
  // on its thread may lie in one of its frames, which goes with its chunk.
  bool begun() const { return begun_; }

  // Deletes the references made since the frame was pushed.
  void Close() {
    if (open_) env_->PopLocalFrame(nullptr);
    open_ = false;
  }

 private:
  JNIEnv* const env_;
  const jint refs_;
  bool open_ = false;
  bool begun_ = false;
  jint used_ = 0;
};

// Room for the references of one element of a loop: the next of `chunks` on the thread that made
// them, or, called on another thread, a frame of its own in `own`. False when none could be made.
bool RoomForElement(JNIEnv* env, FrameChunks& chunks, jint refs, std::optional<LocalFrame>* own);

// A byte region of an array, checked against its length: false if it does not lie inside.
bool InsideArray(jsize length, jint offset, jint count);

}  // namespace vorn::fs::jni
