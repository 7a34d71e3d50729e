// The Java consumer's natives: Java's handle is the address of a Listener. A bad argument writes
// one trace line and returns EINVAL; no native throws.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/jni/fs/java_user.h"
#include "api/jni/streams/consumer_callbacks_jni.h"
#include "api/jni/streams/native_data.h"
#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/support/string_chars.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_QuorelJniListener.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_listing.h"
#include "streams/consumer/topic_refresher.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs::jni {
namespace {

using Feeds = std::vector<std::unique_ptr<QuorelTopicFeed>>;

Listener* ListenerOf(jlong handle) {
  return reinterpret_cast<Listener*>(static_cast<intptr_t>(handle));
}

// The Java consumer objects, held by global reference from OpenListener to CloseListener.
class JavaConsumers {
 public:
  void Hold(jlong handle, jobject object) {
    const std::lock_guard lock(mutex_);
    objects_[handle] = object;
  }
  jobject Take(jlong handle) {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    const jobject object = found->second;
    objects_.erase(found);
    return object;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<jlong, jobject> objects_;
};

JavaConsumers& TheJavaConsumers() {
  static JavaConsumers consumers;
  return consumers;
}

// The texts of a Java String[], each held until the list goes.
class JavaNames {
 public:
  JavaNames() = default;
  JavaNames(const JavaNames&) = delete;
  JavaNames& operator=(const JavaNames&) = delete;

  // False, after a trace line, when an element is null.
  bool Read(JNIEnv* env, jobjectArray array) {
    const jsize count = env->GetArrayLength(array);
    for (jsize i = 0; i < count; ++i) {
      const LocalRef<jstring> name(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
      auto chars = std::make_unique<Chars>(env, name.get());
      if (!*chars) {
        env->ExceptionClear();
        VORN_ERROR(StreamsListener, "Received null string for topic subscription %d/%d", i, count);
        return false;
      }
      texts_.push_back(std::string(chars->view()));
    }
    return true;
  }
  std::vector<std::string_view> views() const { return {texts_.begin(), texts_.end()}; }

 private:
  std::vector<std::string> texts_;
};

// A Java long[] of at least `count` elements, copied; false after a trace line otherwise.
bool ReadLongs(JNIEnv* env, jlongArray array, size_t count, const char* what,
               std::vector<int64_t>* out) {
  if (array == nullptr || static_cast<size_t>(env->GetArrayLength(array)) < count) {
    VORN_ERROR(StreamsListener, "%s array is invalid for %d partitions", what,
               static_cast<int>(count));
    return false;
  }
  out->resize(count);
  static_assert(sizeof(jlong) == sizeof(int64_t));
  env->GetLongArrayRegion(array, 0, static_cast<jsize>(count),
                          reinterpret_cast<jlong*>(out->data()));
  return true;
}

void WriteLongs(JNIEnv* env, jlongArray array, const std::vector<int64_t>& values) {
  if (array == nullptr || values.empty()) return;
  env->SetLongArrayRegion(array, 0, static_cast<jsize>(values.size()),
                          reinterpret_cast<const jlong*>(values.data()));
}

// The partitions of two parallel arrays, with the line of a native that reads them.
int ReadFeeds(JNIEnv* env, jobjectArray names, jintArray partitions, const char* failed,
              Feeds* feeds) {
  const int err = getFeedsFromJniData(env, names, partitions, feeds);
  if (err != 0) VORN_ERROR(StreamsListener, "%s", failed);
  return err;
}

std::optional<std::string> OptionalText(JNIEnv* env, jstring text) {
  const Chars chars(env, text);
  if (!chars) {
    env->ExceptionClear();
    return std::nullopt;
  }
  return std::string(chars.view());
}

std::optional<std::string_view> View(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

jbyteArray ToJava(JNIEnv* env, const JoinGroupResponse& response) {
  const std::string bytes = response.SerializeAsString();
  const auto n = static_cast<jsize>(bytes.size());
  jbyteArray array = env->NewByteArray(n);
  if (array == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

JoinGroupResponse RefusedJoin(const char* line) {
  VORN_ERROR(StreamsListener, "%s", line);
  JoinGroupResponse response;
  response.set_joinstatus(ARGUMENTS_INVALID);
  return response;
}

// The one partition of a name and an id, for the two queries. EINVAL after the query's line.
int QueryFeed(JNIEnv* env, jstring name, jint partition, bool position,
              std::unique_ptr<QuorelTopicFeed>* feed) {
  const Chars chars(env, name);
  if (!chars) {
    env->ExceptionClear();
    if (position) {
      VORN_ERROR(StreamsListener, "QueryPosition failed, streamTopicName is null");
    } else {
      VORN_DEBUG(StreamsListener, "QueryCursor failed, streamTopicName is null");
    }
    return EINVAL;
  }
  *feed = FeedOfName(chars.view(), partition);
  if (*feed == nullptr) {
    VORN_ERROR(StreamsListener, "QueryCursor failed, invalid topic name, err %lld",
               static_cast<long long>(EINVAL));
    return EINVAL;
  }
  return 0;
}

int32_t OffsetResetOf(JNIEnv* env, jstring text, int32_t otherwise) {
  const std::optional<std::string> reset = OptionalText(env, text);
  if (reset == "latest") return 1;
  if (reset == "earliest") return 2;
  if (reset == "none") return 0;
  return otherwise;
}

// The consumer of a handle, or null after `line`.
Listener* Checked(jlong handle, const char* line = "Listener pointer is invalid") {
  Listener* checked = ListenerOf(handle);
  if (checked == nullptr) VORN_ERROR(StreamsListener, "%s", line);
  return checked;
}

// A native on a partition list: the handle, the partitions read (`failed` on an error), then `op`.
template <typename Op>
jint WithFeeds(JNIEnv* env, jlong handle, jobjectArray names, jintArray partitions,
               const char* handle_line, const char* failed, Op op) {
  Listener* checked = Checked(handle, handle_line);
  if (checked == nullptr) return EINVAL;
  Feeds feeds;
  if (const int err = ReadFeeds(env, names, partitions, failed, &feeds)) return err;
  return op(*checked, feeds);
}

// A native that hands back a list of partitions in a NativeData.
template <typename Op>
jint FeedListInto(JNIEnv* env, jlong handle, jobject result, const char* what, Op op) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  if (result == nullptr) {
    VORN_ERROR(StreamsListener, "%s: the result object is null", what);
    return EINVAL;
  }
  Feeds feeds;
  if (const int err = op(*checked, &feeds)) return err;
  return FeedToNativeResult(env, feeds, result) ? 0 : EINVAL;
}

// A native on a String[] of topic names: the handle, the array, every name, then `op`; a failure
// writes its line.
template <typename Op>
jint WithNames(JNIEnv* env, jlong handle, jobjectArray topics, Op op) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  if (topics == nullptr) {
    VORN_ERROR(StreamsListener, "StreamTopicNames array is invalid");
    return EINVAL;
  }
  JavaNames names;
  const int err = names.Read(env, topics) ? op(*checked, names.views()) : EINVAL;
  if (err != 0) {
    VORN_ERROR(StreamsListener, "TopicSubscription failed with error: %lld",
               static_cast<long long>(err));
  }
  return err;
}

// The consumer and the one partition of the two queries, which hand back into `result`.
int QueryTarget(JNIEnv* env, jlong handle, jstring name, jint partition, jobject result,
                bool position, Listener** checked, std::unique_ptr<QuorelTopicFeed>* feed) {
  *checked = Checked(handle);
  if (*checked == nullptr) return EINVAL;
  if (result == nullptr) {
    VORN_ERROR(StreamsListener, "%s: the result object is null",
               position ? "QueryPosition" : "QueryCursor");
    return EINVAL;
  }
  return QueryFeed(env, name, partition, position, feed);
}

}  // namespace
}  // namespace vorn::fs::jni

using vorn::fs::Listener;
using vorn::fs::QuorelTopicFeed;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_QuorelJniListener_OpenListener(
    JNIEnv* env, jobject consumer, jstring clientId, jstring groupId, jint rpcTimeoutMs,
    jboolean hardMount, jboolean autoCommit, jlong autoCommitIntervalMs, jobject commitCallback,
    jlong metadataMaxAgeMs, jint maxPartitionFetchBytes, jint fetchMaxBytes, jint fetchMinBytes,
    jint fetchMaxWaitMs, jstring autoOffsetReset, jstring defaultStream, jlong bufferMemory,
    jboolean negativeOffsetOnEof, jobject user, jint changeDataFormat, jint maxPollRecords) {
  vorn::fs::QuorelConfig config;
  config.set_clientid(OptionalText(env, clientId));
  config.groupid = OptionalText(env, groupId);
  config.rpctimeout = rpcTimeoutMs;
  config.hardmount = hardMount;
  config.autocommitenabled = autoCommit;
  config.autocommitinterval = autoCommitIntervalMs;
  config.set_metadatamaxage(metadataMaxAgeMs);
  config.fetchmsgmaxbytesperpartition = maxPartitionFetchBytes;
  config.fetchmsgmaxbytes = fetchMaxBytes;
  config.fetchminbytes = fetchMinBytes;
  config.fetchmaxwaitms = fetchMaxWaitMs;
  config.autooffsetreset = OffsetResetOf(env, autoOffsetReset, config.autooffsetreset);
  config.consumerdefaultstream = OptionalText(env, defaultStream);
  config.buffermemory = bufferMemory;
  config.negativeoffsetoneof = negativeOffsetOnEof;
  config.cdcopenformattype = changeDataFormat;
  config.maxpollrecords = maxPollRecords;
  const vorn::fs::IdentitySource identity =
      [env, user](vorn::fs::VorClient& client) -> vorn::fs::Result<vorn::fs::Identity> {
    VORN_TRY(SetThreadUser(env, client, user));
    return vorn::fs::Identity::Current();
  };
  std::unique_ptr<vorn::fs::ListenerCommitCallback> callback;
  if (commitCallback != nullptr) {
    callback = std::make_unique<ListenerCommitCallbackJNI>(env, commitCallback);
  }
  vorn::fs::Status err;
  Listener* made = Listener::GetListener(&config, identity, std::move(callback), &err);
  if (made == nullptr) {
    VORN_ERROR(StreamsListener, "OpenListener failed with err %d", err.code());
    return 0;
  }
  const auto handle = static_cast<jlong>(reinterpret_cast<intptr_t>(made));
  TheJavaConsumers().Hold(handle, env->NewGlobalRef(consumer));
  return handle;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_QuorelJniListener_CloseListener(JNIEnv* env, jobject,
                                                                            jlong handle,
                                                                            jlong timeoutMs) {
  Listener* checked = ListenerOf(handle);
  if (checked == nullptr) return;
  const jobject consumer = TheJavaConsumers().Take(handle);
  checked->Close(timeoutMs);
  if (consumer != nullptr) env->DeleteGlobalRef(consumer);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Poll(JNIEnv* env, jobject,
                                                                   jlong handle, jlong timeoutMs,
                                                                   jobject result) {
  Listener* checked = Checked(handle, "Listener passed is invalid");
  if (checked == nullptr) return EINVAL;
  if (result == nullptr) {
    VORN_ERROR(StreamsListener, "NativeResult to be used for resultset is not valid");
    return EINVAL;
  }
  if (timeoutMs < 0) {
    VORN_ERROR(StreamsListener, "Timout for Listener::Poll cannot be -ve");
    return EINVAL;
  }
  const vorn::fs::QuorelConfig& config = checked->config();
  vorn::fs::ListenerResultSet set(
      {.minBytes = static_cast<uint32_t>(config.fetchminbytes),
       .maxPartitionBytes = static_cast<uint32_t>(config.fetchmsgmaxbytesperpartition),
       .maxBytes = static_cast<uint32_t>(config.fetchmsgmaxbytes),
       .maxMessages = config.maxpollrecords},
      *checked);
  int err = checked->poller().Poll(set, static_cast<uint64_t>(timeoutMs));
  std::vector<int64_t> numbers;
  const vorn::fs::Status encoded = set.EncodeJavaResultSet(&numbers);
  if (!encoded.ok()) {
    // Nothing of the poll can be handed out.
    numbers.clear();
    if (err == 0) err = encoded.code();
  }
  const std::string_view data = encoded.ok() ? set.data() : std::string_view();
  if (!setListenerNativeData(env, result, numbers, &data) && err == 0) err = ENOMEM;
  return err;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Wakeup(JNIEnv*, jobject,
                                                                     jlong handle) {
  Listener* checked = ListenerOf(handle);
  if (checked == nullptr) {
    VORN_ERROR(StreamsListener, "Listener passed is invalid");
    return;
  }
  checked->poller().Wakeup();
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_SubscribeTopics(JNIEnv* env, jobject,
                                                                              jlong handle,
                                                                              jobjectArray topics,
                                                                              jobject callback) {
  return WithNames(env, handle, topics,
                   [&](Listener& checked, std::vector<std::string_view> names) {
                     return checked.subscriptions().SubscribeTopics(
                         names, std::make_shared<ListenerRebalanceCallbackJNI>(env, callback));
                   });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_SubscribeRegex(JNIEnv* env, jobject,
                                                                             jlong handle,
                                                                             jstring regex,
                                                                             jobject callback) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  const Chars pattern(env, regex);
  if (!pattern) {
    env->ExceptionClear();
    VORN_ERROR(StreamsListener, "Regex topic name is invalid");
    return EINVAL;
  }
  const int err = checked->subscriptions().SubscribeRegex(
      pattern.view(), std::nullopt, std::make_shared<ListenerRebalanceCallbackJNI>(env, callback));
  if (err != 0) {
    VORN_ERROR(StreamsListener, "RegexSubscription failed with error: %lld",
               static_cast<long long>(err));
  }
  return err;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_AssignFeeds(JNIEnv* env, jobject,
                                                                          jlong handle,
                                                                          jobjectArray topics,
                                                                          jintArray partitions) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  if (partitions == nullptr) {
    VORN_ERROR(StreamsListener, "Feeds array is invalid");
    return EINVAL;
  }
  if (topics == nullptr) {
    VORN_ERROR(StreamsListener, "StreamTopicNames array is invalid");
    return EINVAL;
  }
  Feeds feeds;
  if (const int err = ReadFeeds(env, topics, partitions, "Error readin Java data", &feeds)) {
    return err;
  }
  const int err = checked->subscriptions().SubscribeFeeds(Handles(feeds), 0);
  if (err != 0) VORN_ERROR(StreamsListener, "TopicFeedSubscription failed with error %d", err);
  return err;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Unsubscribe(JNIEnv*, jobject,
                                                                          jlong handle) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  return checked->subscriptions().Unsubscribe();
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_SubscriptionList(JNIEnv* env, jobject,
                                                                               jlong handle,
                                                                               jobject result) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  if (result == nullptr) {
    VORN_ERROR(StreamsListener, "SubscriptionList: the result object is null");
    return EINVAL;
  }
  std::vector<std::string> names;
  if (const int err = checked->subscriptions().GetSubscriptionList(&names)) return err;
  return TopicsToQuorelStringArrayWrapper(env, names, nullptr, result) ? 0 : EINVAL;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_AssignmentList(JNIEnv* env, jobject,
                                                                             jlong handle,
                                                                             jobject result) {
  return FeedListInto(env, handle, result, "AssignmentList", [](Listener& checked, Feeds* feeds) {
    return checked.partitionMap().GetAssignmentList(feeds);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Paused(JNIEnv* env, jobject,
                                                                     jlong handle, jobject result) {
  return FeedListInto(env, handle, result, "Paused", [](Listener& checked, Feeds* feeds) {
    return checked.partitionMap().Paused(feeds);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Pause(JNIEnv* env, jobject,
                                                                    jlong handle,
                                                                    jobjectArray topics,
                                                                    jintArray partitions) {
  return WithFeeds(
      env, handle, topics, partitions, "Client cannot be null", "Error readin Java data",
      [](Listener& checked, const Feeds& feeds) { return checked.poller().Pause(Handles(feeds)); });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Resume(JNIEnv* env, jobject,
                                                                     jlong handle,
                                                                     jobjectArray topics,
                                                                     jintArray partitions) {
  return WithFeeds(env, handle, topics, partitions, "Client cannot be null",
                   "Error readin Java data", [](Listener& checked, const Feeds& feeds) {
                     return checked.poller().Resume(Handles(feeds));
                   });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Seek(JNIEnv* env, jobject,
                                                                   jlong handle,
                                                                   jobjectArray topics,
                                                                   jintArray partitions,
                                                                   jlongArray offsets) {
  return WithFeeds(env, handle, topics, partitions, "Listener pointer is invalid",
                   "Error readin Java data", [&](Listener& checked, const Feeds& feeds) {
                     std::vector<int64_t> positions;
                     if (!ReadLongs(env, offsets, feeds.size(), "Offsets", &positions)) {
                       return EINVAL;
                     }
                     const int err = checked.positions().Seek(Handles(feeds), positions);
                     if (err != 0) {
                       VORN_ERROR(StreamsListener, "Seek failed with err:%lld",
                                  static_cast<long long>(err));
                     }
                     return err;
                   });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Commit(
    JNIEnv* env, jobject, jlong handle, jobjectArray topics, jintArray partitions,
    jlongArray offsets, jobjectArray metadata, jboolean sync, jobject callback) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  Feeds feeds;
  if (const int err = ReadFeeds(env, topics, partitions, "Error readin Java data", &feeds)) {
    return err;
  }
  std::vector<int64_t> cursors;
  if (!ReadLongs(env, offsets, feeds.size(), "Offsets", &cursors)) return EINVAL;
  if (metadata == nullptr || static_cast<size_t>(env->GetArrayLength(metadata)) < feeds.size()) {
    VORN_ERROR(StreamsListener, "Metadata array is invalid for %d partitions",
               static_cast<int>(feeds.size()));
    return EINVAL;
  }
  // The texts are copied here; the commit's work item keeps copies of its own.
  std::vector<std::string> texts;
  texts.reserve(feeds.size());
  for (size_t i = 0; i < feeds.size(); ++i) {
    const LocalRef<jstring> element(
        env, static_cast<jstring>(env->GetObjectArrayElement(metadata, static_cast<jsize>(i))));
    const Chars chars(env, element.get());
    if (!chars) {
      env->ExceptionClear();
      VORN_ERROR(StreamsListener, "Commit: null metadata for partition %d", static_cast<int>(i));
      return EINVAL;
    }
    texts.emplace_back(chars.view());
  }
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  std::unique_ptr<vorn::fs::ListenerCommitCallback> adapter;
  if (callback != nullptr) adapter = std::make_unique<ListenerCommitCallbackJNI>(env, callback);
  const int err =
      checked->commits().CommitFeeds(Handles(feeds), cursors, views, sync, std::move(adapter));
  if (err != 0) {
    VORN_ERROR(StreamsListener, "Commit failed with err:%lld", static_cast<long long>(err));
  }
  return err;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_CommitAll(JNIEnv* env, jobject,
                                                                        jlong handle, jboolean sync,
                                                                        jobject callback) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  std::unique_ptr<vorn::fs::ListenerCommitCallback> adapter;
  if (callback != nullptr) adapter = std::make_unique<ListenerCommitCallbackJNI>(env, callback);
  return checked->commits().CommitAll(sync, std::move(adapter));
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_QueryCursor(
    JNIEnv* env, jobject, jlong handle, jstring topic, jint partition, jobject result) {
  std::unique_ptr<QuorelTopicFeed> feed;
  Listener* checked = nullptr;
  if (const int err = QueryTarget(env, handle, topic, partition, result, false, &checked, &feed)) {
    return err;
  }
  int64_t offset = 0;
  std::string metadata;
  const int err = checked->positions().QueryCommitted(*feed, &offset, &metadata);
  if (err != 0) {
    VORN_DEBUG(StreamsListener, "QueryCursor failed, err%lld", static_cast<long long>(err));
    return err;
  }
  // An empty text is none.
  return setOffsetAndMetaDataResult(env, offset, metadata.empty() ? nullptr : &metadata, result)
             ? 0
             : EINVAL;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_QueryPosition(
    JNIEnv* env, jobject, jlong handle, jstring topic, jint partition, jobject result) {
  std::unique_ptr<QuorelTopicFeed> feed;
  Listener* checked = nullptr;
  if (const int err = QueryTarget(env, handle, topic, partition, result, true, &checked, &feed)) {
    return err;
  }
  int64_t offset = 0;
  const int err = checked->positions().QueryPosition(*feed, &offset);
  if (err != 0) {
    VORN_DEBUG(StreamsListener, "QueryPosition failed, err %lld", static_cast<long long>(err));
    return err;
  }
  const int64_t numbers[] = {offset};
  return setListenerNativeData(env, result, numbers, nullptr) ? 0 : EINVAL;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_EndOffsets(
    JNIEnv* env, jobject, jlong handle, jobjectArray topics, jintArray partitions,
    jlongArray offsets, jint timeoutMs) {
  return WithFeeds(
      env, handle, topics, partitions, "Listener pointer is invalid", "Error reading java data",
      [&](Listener& checked, const Feeds& feeds) {
        std::vector<int64_t> ends;
        if (!ReadLongs(env, offsets, feeds.size(), "Offsets", &ends)) return EINVAL;
        const int err =
            vorn::fs::EndOffsetsSync(checked, Handles(feeds), ends.data(), timeoutMs).code();
        WriteLongs(env, offsets, ends);
        return err;
      });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_OffsetsForTimes(
    JNIEnv* env, jobject, jlong handle, jobjectArray topics, jintArray partitions, jint timeoutMs,
    jlongArray timestamps, jlongArray offsets, jlongArray offsetTimestamps) {
  return WithFeeds(env, handle, topics, partitions, "Listener pointer is invalid",
                   "Error reading java data", [&](Listener& checked, const Feeds& feeds) {
                     const size_t n = feeds.size();
                     std::vector<int64_t> times;
                     std::vector<int64_t> found;
                     std::vector<int64_t> foundTimes;
                     if (!ReadLongs(env, timestamps, n, "Timestamps", &times) ||
                         !ReadLongs(env, offsets, n, "Offsets", &found) ||
                         !ReadLongs(env, offsetTimestamps, n, "Offset timestamps", &foundTimes)) {
                       return EINVAL;
                     }
                     std::vector<int32_t> errors(n, 0);  // Dropped: Java hears only the first.
                     const int err =
                         vorn::fs::OffsetsForTimes(checked, Handles(feeds), timeoutMs, times.data(),
                                                   found.data(), foundTimes.data(), errors.data())
                             .code();
                     WriteLongs(env, timestamps, times);
                     WriteLongs(env, offsets, found);
                     WriteLongs(env, offsetTimestamps, foundTimes);
                     return err;
                   });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_GetTopicInfo(JNIEnv* env, jobject,
                                                                           jlong handle,
                                                                           jstring topic) {
  Listener* checked = Checked(handle, "Client cannot be null");
  if (checked == nullptr) return -EINVAL;
  const Chars name(env, topic);
  if (!name) {
    env->ExceptionClear();
    VORN_ERROR(StreamsListener, "GetTopicInfo, streamTopicName is null");
    return -EINVAL;
  }
  return checked->positions().FeedCount(name.view());
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_GetTopicsFromStream(
    JNIEnv* env, jobject, jlong handle, jstring stream, jobject result) {
  Listener* checked = Checked(handle, "Client cannot be null");
  if (checked == nullptr) return EINVAL;
  if (result == nullptr) {
    VORN_ERROR(StreamsListener, "GetTopicsFromStream: the result object is null");
    return EINVAL;
  }
  const std::optional<std::string> name = OptionalText(env, stream);
  std::vector<std::string> names;
  std::vector<int32_t> counts;
  if (const int err = checked->topicListing().GetTopicsFromStream(View(name), &names, &counts)) {
    return err;
  }
  return TopicsToQuorelStringArrayWrapper(env, names, &counts, result) ? 0 : EINVAL;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_TopicRefresherList(
    JNIEnv* env, jobject, jlong handle, jobjectArray topics, jobject callback) {
  return WithNames(env, handle, topics,
                   [&](Listener& checked, std::vector<std::string_view> names) {
                     return checked.topicRefreshers().TopicRefresherList(
                         names, std::make_shared<TopicRefresherListCallbackJNI>(env, callback));
                   });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniListener_TopicRefresherRegex(
    JNIEnv* env, jobject, jlong handle, jstring regex, jobject callback) {
  Listener* checked = Checked(handle);
  if (checked == nullptr) return EINVAL;
  const std::optional<std::string> pattern = OptionalText(env, regex);
  const int err = checked->topicRefreshers().TopicRefresherRegex(
      View(pattern), std::make_shared<TopicRefresherRegexCallbackJNI>(env, callback));
  if (err != 0) {
    VORN_ERROR(StreamsListener, "RegexSubscription failed with error: %lld",
               static_cast<long long>(err));
  }
  return err;
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_QuorelJniListener_Join(JNIEnv* env, jobject,
                                                                         jlong handle,
                                                                         jbyteArray description,
                                                                         jobject callback) {
  Listener* checked = ListenerOf(handle);
  if (checked == nullptr) return ToJava(env, RefusedJoin("listener cannot be null"));
  if (description == nullptr) return ToJava(env, RefusedJoin("Could not get JoinGroupDesc"));
  const jsize n = env->GetArrayLength(description);
  std::string bytes(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(description, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return ToJava(env, RefusedJoin("Could not get JoinGroupDesc"));
  }
  vorn::fs::JoinGroupDesc desc;
  if (!desc.ParseFromString(bytes)) {
    return ToJava(env, RefusedJoin("Could not parse JoinGroupDesc byte array"));
  }
  return ToJava(
      env, checked->groupJoin().Join(desc, std::make_shared<QuorelJoinCallbackJNI>(env, callback)));
}

}  // extern "C"
