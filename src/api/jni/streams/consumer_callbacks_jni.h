#pragma once

// The consumer's call-backs on the Java road: each adapter holds a global reference to the
// application's Java object and turns an event into a call of one of its methods, passing
// partition lists in a NativeData. An adapter made without a Java object does nothing. Events
// arrive on whatever thread the consumer runs them on; the adapter attaches it to the VM. The
// references are released when the consumer lets go of the adapter.

#include <jni.h>

#include <span>

#include "streams/consumer/consumer_callbacks.h"

namespace vorn::fs::jni {

// The Java object and its methods; releases the reference when it goes.
class JavaCallback {
 public:
  JavaCallback(JNIEnv* env, jobject object);
  ~JavaCallback();
  JavaCallback(const JavaCallback&) = delete;
  JavaCallback& operator=(const JavaCallback&) = delete;

  jobject object() const { return object_; }
  // The method of the object's class; null without an object or without the method.
  jmethodID Method(JNIEnv* env, const char* name, const char* signature) const;
  // Deletes the global reference; later events do nothing.
  void CleanUp();

  // Calls a method taking one partition list.
  void CallWithFeeds(jmethodID method, std::span<QuorelTopicFeed* const> feeds) const;

 private:
  jobject object_;
};

class ListenerRebalanceCallbackJNI final : public ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallbackJNI(JNIEnv* env, jobject object);

  void DoPartitionAssignCallback(std::span<QuorelTopicFeed* const> partitions) override;
  void DoPartitionRevokeCallback(std::span<QuorelTopicFeed* const> partitions) override;

 private:
  JavaCallback javaCallback_;
  jmethodID onAssignedMethod_ = nullptr;
  jmethodID onRevokedMethod_ = nullptr;
};

class TopicRefresherListCallbackJNI final : public TopicRefresherListCallback {
 public:
  TopicRefresherListCallbackJNI(JNIEnv* env, jobject object);
  void DoUpdateTopicsCallback(std::span<QuorelTopicFeed* const> topics) override;

 private:
  JavaCallback javaCallback_;
  jmethodID updatedTopicsMethod_ = nullptr;
};

class TopicRefresherRegexCallbackJNI final : public TopicRefresherRegexCallback {
 public:
  TopicRefresherRegexCallbackJNI(JNIEnv* env, jobject object);
  void DoUpdateTopicsCallback(std::span<QuorelTopicFeed* const> topics) override;

 private:
  JavaCallback javaCallback_;
  jmethodID updatedTopicsMethod_ = nullptr;
};

class QuorelJoinCallbackJNI final : public QuorelJoinCallback {
 public:
  QuorelJoinCallbackJNI(JNIEnv* env, jobject object);
  void OnJoin(const JoinGroupInfo& info) override;
  void OnRejoin(const JoinGroupInfo& info) override;

 private:
  // Calls `method` with the serialised message.
  void NotifyEvent(const JoinGroupInfo& info, jmethodID method);

  JavaCallback javaCallback_;
  jmethodID onJoinMethod_ = nullptr;
  jmethodID onRejoinMethod_ = nullptr;
};

// Each report is told to "onComplete", also after the consumer was closed, with the partitions,
// the offsets and the metadata texts (empty strings where there are none).
class ListenerCommitCallbackJNI final : public ListenerCommitCallback {
 public:
  ListenerCommitCallbackJNI(JNIEnv* env, jobject object);
  void OnCommitCompletion(int32_t status, CommitReport report, bool report_it) override;

 private:
  JavaCallback javaCallback_;
  jmethodID onCompleteMethod_ = nullptr;
};

}  // namespace vorn::fs::jni
