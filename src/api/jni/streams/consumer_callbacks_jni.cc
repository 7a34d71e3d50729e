#include "api/jni/streams/consumer_callbacks_jni.h"

#include <string>
#include <vector>

#include "api/jni/streams/native_data.h"
#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs::jni {

namespace {
constexpr const char* kFeedsSignature = "(Lcom/vorn/fs/jni/NativeData;)V";
}  // namespace

JavaCallback::JavaCallback(JNIEnv* env, jobject object)
    : object_(object != nullptr ? env->NewGlobalRef(object) : nullptr) {
  FindNativeDataClass(env);
}

JavaCallback::~JavaCallback() { CleanUp(); }

void JavaCallback::CleanUp() {
  if (object_ == nullptr) return;
  if (JNIEnv* env = GetJniEnv()) env->DeleteGlobalRef(object_);
  object_ = nullptr;
}

jmethodID JavaCallback::Method(JNIEnv* env, const char* name, const char* signature) const {
  if (object_ == nullptr) return nullptr;
  const LocalRef<jclass> cls(env, env->GetObjectClass(object_));
  const jmethodID method = env->GetMethodID(cls.get(), name, signature);
  if (method == nullptr) {
    env->ExceptionClear();
    VORN_ERROR(StreamsListener, "The call-back object has no method %s%s", name, signature);
  }
  return method;
}

void JavaCallback::CallWithFeeds(jmethodID method, std::span<QuorelTopicFeed* const> feeds) const {
  if (object_ == nullptr || method == nullptr) return;
  JNIEnv* env = GetJniEnv();
  if (env == nullptr) return;
  const LocalRef<jobject> data(env, NewNativeData(env));
  if (!data || !FeedToNativeResult(env, feeds, data.get())) return;
  env->CallVoidMethod(object_, method, data.get());
  ClearJavaException(env, "A partition call-back threw");
}

ListenerRebalanceCallbackJNI::ListenerRebalanceCallbackJNI(JNIEnv* env, jobject object)
    : javaCallback_(env, object) {
  onAssignedMethod_ = javaCallback_.Method(env, "onPartitionsAssigned", kFeedsSignature);
  onRevokedMethod_ = javaCallback_.Method(env, "onPartitionsRevoked", kFeedsSignature);
  VORN_DEBUG(StreamsListener, "Assign callback %p, Revoke callback %p, callback listener object %p",
             static_cast<void*>(onAssignedMethod_), static_cast<void*>(onRevokedMethod_),
             static_cast<void*>(javaCallback_.object()));
}

void ListenerRebalanceCallbackJNI::DoPartitionAssignCallback(
    std::span<QuorelTopicFeed* const> partitions) {
  javaCallback_.CallWithFeeds(onAssignedMethod_, partitions);
}

void ListenerRebalanceCallbackJNI::DoPartitionRevokeCallback(
    std::span<QuorelTopicFeed* const> partitions) {
  javaCallback_.CallWithFeeds(onRevokedMethod_, partitions);
}

TopicRefresherListCallbackJNI::TopicRefresherListCallbackJNI(JNIEnv* env, jobject object)
    : javaCallback_(env, object) {
  updatedTopicsMethod_ = javaCallback_.Method(env, "updatedTopics", kFeedsSignature);
  VORN_DEBUG(StreamsListener, "Update callback %p, callback listener object %p",
             static_cast<void*>(updatedTopicsMethod_), static_cast<void*>(javaCallback_.object()));
}

void TopicRefresherListCallbackJNI::DoUpdateTopicsCallback(
    std::span<QuorelTopicFeed* const> topics) {
  javaCallback_.CallWithFeeds(updatedTopicsMethod_, topics);
}

TopicRefresherRegexCallbackJNI::TopicRefresherRegexCallbackJNI(JNIEnv* env, jobject object)
    : javaCallback_(env, object) {
  updatedTopicsMethod_ = javaCallback_.Method(env, "updatedTopics", kFeedsSignature);
  VORN_DEBUG(StreamsListener, "Update callback %p, callback listener object %p",
             static_cast<void*>(updatedTopicsMethod_), static_cast<void*>(javaCallback_.object()));
}

void TopicRefresherRegexCallbackJNI::DoUpdateTopicsCallback(
    std::span<QuorelTopicFeed* const> topics) {
  javaCallback_.CallWithFeeds(updatedTopicsMethod_, topics);
}

QuorelJoinCallbackJNI::QuorelJoinCallbackJNI(JNIEnv* env, jobject object)
    : javaCallback_(env, object) {
  onJoinMethod_ = javaCallback_.Method(env, "onJoin", "([B)V");
  onRejoinMethod_ = javaCallback_.Method(env, "onRejoin", "([B)V");
}

void QuorelJoinCallbackJNI::OnJoin(const JoinGroupInfo& info) { NotifyEvent(info, onJoinMethod_); }

void QuorelJoinCallbackJNI::OnRejoin(const JoinGroupInfo& info) {
  NotifyEvent(info, onRejoinMethod_);
}

void QuorelJoinCallbackJNI::NotifyEvent(const JoinGroupInfo& info, jmethodID method) {
  if (javaCallback_.object() == nullptr || method == nullptr) return;
  JNIEnv* env = GetJniEnv();
  if (env == nullptr) return;
  const std::string bytes = info.SerializeAsString();
  const auto n = static_cast<jsize>(bytes.size());
  const LocalRef<jbyteArray> array(env, env->NewByteArray(n));
  if (!array) {
    ClearJavaException(env, "Cannot make the array of a join event");
    return;
  }
  env->SetByteArrayRegion(array.get(), 0, n, reinterpret_cast<const jbyte*>(bytes.data()));
  env->CallVoidMethod(javaCallback_.object(), method, array.get());
  ClearJavaException(env, "A join call-back threw");
}

ListenerCommitCallbackJNI::ListenerCommitCallbackJNI(JNIEnv* env, jobject object)
    : javaCallback_(env, object) {
  onCompleteMethod_ = javaCallback_.Method(env, "onComplete",
                                           "(Lcom/vorn/fs/jni/NativeData;[J[Ljava/lang/String;I)V");
}

void ListenerCommitCallbackJNI::OnCommitCompletion(int32_t status, CommitReport report,
                                                   bool /*report_it*/) {
  if (javaCallback_.object() == nullptr || onCompleteMethod_ == nullptr) return;
  JNIEnv* env = GetJniEnv();
  if (env == nullptr) return;
  const LocalRef<jobject> data(env, NewNativeData(env));
  if (!data || !FeedToNativeResult(env, report.feeds, data.get())) return;
  const auto n = static_cast<jsize>(report.feeds.size());
  const LocalRef<jlongArray> offsets(env, env->NewLongArray(n));
  const LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
  const LocalRef<jstring> empty(env, env->NewStringUTF(""));
  const LocalRef<jobjectArray> metadata(
      env, stringClass && empty ? env->NewObjectArray(n, stringClass.get(), empty.get()) : nullptr);
  if (!offsets || !metadata) {
    ClearJavaException(env, "Cannot make the arrays of a commit report");
    return;
  }
  std::vector<jlong> values(static_cast<size_t>(n), -1);
  for (size_t i = 0; i < values.size() && i < report.offsets.size(); ++i) {
    values[i] = report.offsets[i];
  }
  env->SetLongArrayRegion(offsets.get(), 0, n, values.data());
  for (jsize i = 0; i < n && static_cast<size_t>(i) < report.metadatas.size(); ++i) {
    const std::string& text = report.metadatas[static_cast<size_t>(i)];
    if (text.empty()) continue;
    const LocalRef<jstring> element(env, env->NewStringUTF(text.c_str()));
    if (!element) {
      ClearJavaException(env, "Cannot make a metadata string of a commit report");
      return;
    }
    env->SetObjectArrayElement(metadata.get(), i, element.get());
  }
  env->CallVoidMethod(javaCallback_.object(), onCompleteMethod_, data.get(), offsets.get(),
                      metadata.get(), static_cast<jint>(status));
  ClearJavaException(env, "onComplete threw");
}

}  // namespace vorn::fs::jni
