#pragma once

// What the consumer's natives and call-back adapters share: the NativeData result object, partition
// lists read from Java arrays and written into NativeData, and the name and offset holders.

#include <jni.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {
class QuorelTopicFeed;
}  // namespace vorn::fs

namespace vorn::fs::jni {

// Guards the one-time lookups of the streams natives' Java classes, fields and methods.
std::mutex& QuorelInitMutex();

// Looks up the class com.vorn.fs.jni.NativeData once for the process; the call-back adapters do so
// when they are made, on a Java thread.
bool FindNativeDataClass(JNIEnv* env);

// A new com.vorn.fs.jni.NativeData, or null (with no exception pending) when it cannot be made.
jobject NewNativeData(JNIEnv* env);

// Stores a copy of `numbers` in the object's "long_data" and, when `bytes` is given, a copy of them
// in "byte_data"; without bytes "byte_data" stays as it was. False when the object lacks the fields
// or the arrays cannot be made.
bool setListenerNativeData(JNIEnv* env, jobject result, std::span<const int64_t> numbers,
                           const std::string_view* bytes);

// Writes a partition list into a NativeData: per partition its normalised stream name's length
// and offset, its topic name's length and offset, and its id; the names end to end in byte_data.
bool FeedToNativeResult(JNIEnv* env, std::span<QuorelTopicFeed* const> feeds, jobject result);
bool FeedToNativeResult(JNIEnv* env, std::span<const std::unique_ptr<QuorelTopicFeed>> feeds,
                        jobject result);

// Reads the partitions that two parallel Java arrays name, one per element of `partitions`, each
// normalised. EINVAL, after a trace line, for a null array, a name array shorter than the ids, a
// null name or one that is not a topic's full name; `feeds` then holds those made before it.
int getFeedsFromJniData(JNIEnv* env, jobjectArray names, jintArray partitions,
                        std::vector<std::unique_ptr<QuorelTopicFeed>>* feeds);

// The raw handles of `feeds`, as the consumer's calls take them.
std::vector<QuorelTopicFeed*> Handles(const std::vector<std::unique_ptr<QuorelTopicFeed>>& feeds);

// A topic's full name checked by the strict rule, as a handle of `partition`, normalised; null
// for a name that breaks the rule.
std::unique_ptr<QuorelTopicFeed> FeedOfName(std::string_view full_name, int32_t partition);

// Calls the holder's "SetStringArrayElements" with the names end to end, their lengths and, when
// given, each one's partition count.
bool TopicsToQuorelStringArrayWrapper(JNIEnv* env, const std::vector<std::string>& names,
                                      const std::vector<int32_t>* partition_counts, jobject result);

// Calls the holder's "SetOffsetAndMetadata" with the metadata (null when there is none) and the
// offset.
bool setOffsetAndMetaDataResult(JNIEnv* env, int64_t offset, const std::string* metadata,
                                jobject result);

// Clears an exception that a Java call left, writing `what` to the trace; true when there was one.
bool ClearJavaException(JNIEnv* env, const char* what);

}  // namespace vorn::fs::jni
