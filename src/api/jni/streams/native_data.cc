/*
 * Moves partition lists, topic names and offsets between C++ and Java objects for the consumer's
 * natives. Ids and the NativeData class are looked up on first need under one process-wide mutex,
 * then read without it through acquire loads; a failed lookup is not remembered, so the next call
 * tries again. Going out, partitions are packed into one number array and one byte array, which
 * setListenerNativeData stores in the result object. Coming in, parallel Java arrays become owned
 * feeds through FeedOfName. Java exceptions met on the way are cleared and turned into a false,
 * null or EINVAL result.
 */
#include "api/jni/streams/native_data.h"

#include <atomic>
#include <cerrno>

#include "api/jni/support/local_ref.h"
#include "api/jni/support/string_chars.h"
#include "base/trace.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"

namespace vorn::fs::jni {
namespace {

// A Java id looked up once for the process, on the class of the first object it is needed for.
template <typename Id>
class CachedId {
 public:
  // The id, looking it up with `find` on `object`'s class the first time.
  template <typename Find>
  Id Get(JNIEnv* env, jobject object, Find find) {
    // The acquire load pairs with the release store below, so a thread that sees a pointer also
    // sees what it points to, such as both fields of a NativeDataFields.
    Id id = id_.load(std::memory_order_acquire);
    if (id != nullptr) return id;
    const std::lock_guard lock(QuorelInitMutex());
    // Another thread may have stored the id while this one waited for the mutex. Relaxed order is
    // enough here because the mutex already orders the two.
    id = id_.load(std::memory_order_relaxed);
    if (id != nullptr) return id;
    const LocalRef<jclass> cls(env, env->GetObjectClass(object));
    // `find` runs with the mutex held, and the mutex is not recursive: a `find` that called
    // FindNativeDataClass or another CachedId would deadlock.
    id = find(env, cls.get());
    if (id == nullptr) {
      env->ExceptionClear();
      return nullptr;
    }
    id_.store(id, std::memory_order_release);
    return id;
  }

 private:
  std::atomic<Id> id_{nullptr};
};

// Both ids are published through one pointer, so a reader sees either the pair or nothing.
struct NativeDataFields {
  jfieldID longData = nullptr;
  jfieldID byteData = nullptr;
};

// The ids of "long_data" and "byte_data", built once from the first object's class.
const NativeDataFields* FieldsOf(JNIEnv* env, jobject object) {
  static CachedId<const NativeDataFields*> fields;
  return fields.Get(env, object, [](JNIEnv* e, jclass cls) -> const NativeDataFields* {
    const jfieldID longs = e->GetFieldID(cls, "long_data", "[J");
    // A failed GetFieldID leaves an exception pending, and JNI forbids another lookup until it is
    // cleared. The second one is therefore skipped, and Get clears the exception.
    const jfieldID bytes = longs != nullptr ? e->GetFieldID(cls, "byte_data", "[B") : nullptr;
    if (bytes == nullptr) return nullptr;
    return new NativeDataFields{longs, bytes};  // Lives for the process.
  });
}

struct NativeClass {
  jclass cls = nullptr;  // A global reference, never deleted.
  jmethodID ctor = nullptr;
};

NativeClass& TheNativeClass() {
  static NativeClass native;
  return native;
}

// The class and its constructor are two values, so this flag publishes them together:
// TheNativeClass() may be read without the mutex only after the flag has been seen true.
std::atomic<bool>& NativeClassFound() {
  static std::atomic<bool> found{false};
  return found;
}

}  // namespace

bool FindNativeDataClass(JNIEnv* env) {
  if (NativeClassFound().load(std::memory_order_acquire)) return true;
  const std::lock_guard lock(QuorelInitMutex());
  if (NativeClassFound().load(std::memory_order_relaxed)) return true;
  // FindClass uses the class loader of the calling Java method. On a thread attached from native
  // code it would search the system loader and could miss the application's classes, so the first
  // successful call has to come from a Java thread.
  const LocalRef<jclass> cls(env, env->FindClass("com/vorn/fs/jni/NativeData"));
  const jmethodID ctor = cls ? env->GetMethodID(cls.get(), "<init>", "()V") : nullptr;
  if (ctor == nullptr) {
    env->ExceptionClear();
    VORN_ERROR(StreamsListener, "Cannot find the class com/vorn/fs/jni/NativeData");
    return false;
  }
  // A local reference would end with the current native call, so a global one is kept. The
  // assignment has to come before the flag's store, or a reader could see the flag with an empty
  // class.
  TheNativeClass() = {static_cast<jclass>(env->NewGlobalRef(cls.get())), ctor};
  NativeClassFound().store(true, std::memory_order_release);
  return true;
}

namespace {

// Five numbers per partition, with offsets into the joined bytes. Streams and topics "/s", "t1" of
// partition 3 and "/s", "abc" of partition 0 give the bytes "/st1/sabc" and the numbers 2, 0, 2,
// 2, 3, 2, 4, 3, 6, 0.
template <typename Feeds>
bool EncodeFeeds(JNIEnv* env, const Feeds& feeds, jobject result) {
  std::vector<int64_t> numbers;
  numbers.reserve(5 * feeds.size());
  std::string bytes;
  for (const auto& feed : feeds) {
    const std::string_view stream = feed->normalized_stream();
    const std::string_view topic = feed->topic();
    // The offsets come from the size of `bytes` before this feed's names are added, so the append
    // has to stay after the insert.
    numbers.insert(numbers.end(),
                   {static_cast<int64_t>(stream.size()), static_cast<int64_t>(bytes.size()),
                    static_cast<int64_t>(topic.size()),
                    static_cast<int64_t>(bytes.size() + stream.size()), feed->partition()});
    bytes.append(stream).append(topic);
  }
  const std::string_view view(bytes);
  return setListenerNativeData(env, result, numbers, &view);
}

}  // namespace

std::mutex& QuorelInitMutex() {
  static std::mutex mutex;
  return mutex;
}

jobject NewNativeData(JNIEnv* env) {
  if (!FindNativeDataClass(env)) return nullptr;
  jobject made = env->NewObject(TheNativeClass().cls, TheNativeClass().ctor);
  if (made == nullptr) env->ExceptionClear();
  return made;
}

// The bytes are stored before the numbers. When the second array cannot be made, "byte_data" is
// already new while "long_data" is still old, so after false the object's two fields need not
// match.
bool setListenerNativeData(JNIEnv* env, jobject result, std::span<const int64_t> numbers,
                           const std::string_view* bytes) {
  const NativeDataFields* fields = result != nullptr ? FieldsOf(env, result) : nullptr;
  if (fields == nullptr) return false;
  if (bytes != nullptr) {
    const auto n = static_cast<jsize>(bytes->size());
    const LocalRef<jbyteArray> array(env, env->NewByteArray(n));
    if (!array) {
      ClearJavaException(env, "Cannot make the byte_data array");
      return false;
    }
    env->SetByteArrayRegion(array.get(), 0, n, reinterpret_cast<const jbyte*>(bytes->data()));
    env->SetObjectField(result, fields->byteData, array.get());
  }
  const auto n = static_cast<jsize>(numbers.size());
  const LocalRef<jlongArray> array(env, env->NewLongArray(n));
  if (!array) {
    ClearJavaException(env, "Cannot make the long_data array");
    return false;
  }
  static_assert(sizeof(jlong) == sizeof(int64_t));
  env->SetLongArrayRegion(array.get(), 0, n, reinterpret_cast<const jlong*>(numbers.data()));
  env->SetObjectField(result, fields->longData, array.get());
  return true;
}

bool FeedToNativeResult(JNIEnv* env, std::span<QuorelTopicFeed* const> feeds, jobject result) {
  return EncodeFeeds(env, feeds, result);
}

bool FeedToNativeResult(JNIEnv* env, std::span<const std::unique_ptr<QuorelTopicFeed>> feeds,
                        jobject result) {
  return EncodeFeeds(env, feeds, result);
}

// The lengths from the check tell the feed where the stream name ends and the topic name begins,
// so they may be read only once the check has passed.
std::unique_ptr<QuorelTopicFeed> FeedOfName(std::string_view full_name, int32_t partition) {
  const Result<TopicFullName> split = CheckFullPathIsValid(full_name);
  if (!split.ok()) return nullptr;
  auto feed = std::make_unique<QuorelTopicFeed>(full_name, split->stream_length,
                                                split->topic_length, partition, false);
  feed->Normalize();
  return feed;
}

int getFeedsFromJniData(JNIEnv* env, jobjectArray names, jintArray partitions,
                        std::vector<std::unique_ptr<QuorelTopicFeed>>* feeds) {
  if (partitions == nullptr) {
    VORN_ERROR(StreamsListener, "getFeedFromJniData failed: null partition array");
    return EINVAL;
  }
  if (names == nullptr) {
    VORN_ERROR(StreamsListener, "getFeedFromJniData failed: null topic name array");
    return EINVAL;
  }
  const jsize count = env->GetArrayLength(partitions);
  // The ids set the count. Extra names are ignored, while a missing one is refused here, before an
  // element past the end could be asked for.
  if (env->GetArrayLength(names) < count) {
    VORN_ERROR(StreamsListener, "getFeedFromJniData failed: %d topic names for %d partitions",
               env->GetArrayLength(names), count);
    return EINVAL;
  }
  std::vector<jint> ids(static_cast<size_t>(count));
  env->GetIntArrayRegion(partitions, 0, count, ids.data());
  feeds->reserve(static_cast<size_t>(count));
  for (jsize i = 0; i < count; ++i) {
    // The reference is scoped to one turn of the loop, so a long list does not pile up local
    // references until the native returns.
    const LocalRef<jstring> name(env, static_cast<jstring>(env->GetObjectArrayElement(names, i)));
    const Chars chars(env, name.get());
    if (!chars) {
      env->ExceptionClear();
      VORN_ERROR(StreamsListener, "getFeedFromJniData failed:  null streamTopicName");
      return EINVAL;
    }
    std::unique_ptr<QuorelTopicFeed> feed = FeedOfName(chars.view(), ids[static_cast<size_t>(i)]);
    if (feed == nullptr) {
      VORN_ERROR(StreamsListener, "Creating QuorelTopicFeed for %s failed with %d", chars.view(),
                 EINVAL);
      return EINVAL;
    }
    feeds->push_back(std::move(feed));
  }
  return 0;
}

// The pointers are borrowed: they hold only while `feeds` keeps its elements. Moving the vector
// itself does not disturb them, since the feeds live on the heap.
std::vector<QuorelTopicFeed*> Handles(const std::vector<std::unique_ptr<QuorelTopicFeed>>& feeds) {
  std::vector<QuorelTopicFeed*> handles;
  handles.reserve(feeds.size());
  for (const std::unique_ptr<QuorelTopicFeed>& feed : feeds) handles.push_back(feed.get());
  return handles;
}

// The names "a" and "bcd" go out as "abcd" with the lengths 1 and 3 and the count 2.
// `partition_counts`, when given, needs at least as many entries as `names`, because that many are
// copied from it. Without it Java receives a null count array.
bool TopicsToQuorelStringArrayWrapper(JNIEnv* env, const std::vector<std::string>& names,
                                      const std::vector<int32_t>* partition_counts,
                                      jobject result) {
  static CachedId<jmethodID> method;
  const jmethodID set = method.Get(env, result, [](JNIEnv* e, jclass cls) {
    return e->GetMethodID(cls, "SetStringArrayElements", "(Ljava/lang/String;[I[II)V");
  });
  if (set == nullptr) return false;
  std::string joined;
  std::vector<jint> lengths;
  for (const std::string& name : names) {
    joined += name;
    lengths.push_back(static_cast<jint>(name.size()));
  }
  const auto n = static_cast<jsize>(names.size());
  const LocalRef<jstring> text(env, env->NewStringUTF(joined.c_str()));
  const LocalRef<jintArray> lengthArray(env, env->NewIntArray(n));
  const LocalRef<jintArray> countArray(env,
                                       partition_counts != nullptr ? env->NewIntArray(n) : nullptr);
  if (!text || !lengthArray || (partition_counts != nullptr && !countArray)) {
    ClearJavaException(env, "Cannot make the arrays of a topic list");
    return false;
  }
  env->SetIntArrayRegion(lengthArray.get(), 0, n, lengths.data());
  if (countArray) env->SetIntArrayRegion(countArray.get(), 0, n, partition_counts->data());
  env->CallVoidMethod(result, set, text.get(), lengthArray.get(), countArray.get(), n);
  return !ClearJavaException(env, "SetStringArrayElements threw");
}

bool setOffsetAndMetaDataResult(JNIEnv* env, int64_t offset, const std::string* metadata,
                                jobject result) {
  static CachedId<jmethodID> method;
  const jmethodID set = method.Get(env, result, [](JNIEnv* e, jclass cls) {
    return e->GetMethodID(cls, "SetOffsetAndMetadata", "(Ljava/lang/String;J)V");
  });
  if (set == nullptr) return false;
  const LocalRef<jstring> text(
      env, metadata != nullptr ? env->NewStringUTF(metadata->c_str()) : nullptr);
  // A null `text` has two meanings: no metadata was given, which is passed on as null, or the
  // string could not be made, which ends the call.
  if (metadata != nullptr && !text) {
    ClearJavaException(env, "Cannot make the metadata string");
    return false;
  }
  env->CallVoidMethod(result, set, text.get(), static_cast<jlong>(offset));
  return !ClearJavaException(env, "SetOffsetAndMetadata threw");
}

// Most JNI calls are not allowed while an exception is pending, so it is cleared before anything
// else happens. The true result lets callers negate it into their own success value.
bool ClearJavaException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  VORN_ERROR(StreamsListener, "%s", what);
  return true;
}

}  // namespace vorn::fs::jni
