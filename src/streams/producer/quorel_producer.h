#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "streams/core/quorel_client.h"
#include "streams/producer/buffer_pool.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/send_buffer.h"
#include "streams/producer/size_buckets.h"
#include "streams/producer/time_based_flusher.h"
#include "streams/producer/topic_entry.h"
#include "streams/producer/topic_refresher.h"
#include "streams/producer/topic_table.h"

namespace vorn::fs {

class CDCInfo;
class ColumnFamily;
class QuorelTopicMetaEntryTag;
class TableUpstreamDesc;

// What a front door sets beyond the configuration.
struct ProducerOptions {
  // Values have no size limit, and records may come without a call-back, reporting by
  // themselves: the Java door's.
  bool unlimited_values = false;
  // Told of the topics each metadata refresh and prune pass changed. Null: nobody is.
  std::shared_ptr<TopicMetadataListener> listener;
};

// What a topic lookup may create, beyond a plain topic.
struct TopicFetch {
  std::string_view name;  // The full name, normalised.
  bool create = false;
  std::span<const ColumnFamily> families = {};
  const TableUpstreamDesc* upstream = nullptr;
  bool use_existing = false;
  const CDCInfo* cdc = nullptr;
};

// The stream producer: takes records from a front door, claims pool memory for each, finds the
// record's topic (creating it where the stream allows) and partition, and adds it to that
// partition's send buffer, whose flush jobs write it and report it. A time-based flusher and a
// topic-metadata refresher run beside the callers.
//
// Thread-safe: any number of threads send and flush at once. Close may begin while sends are in
// flight; it waits for them, refuses later ones, writes what the buffers hold and destroys the
// object. The C handle of a producer is its address.
class QuorelProducer final : public QuorelClient, public SendBufferProducer {
 public:
  // Null when the construction failed or there is no client core; nothing is left behind.
  static QuorelProducer* GetProducer(const QuorelConfig* config, ProducerOptions options,
                                     const IdentitySource& identity, bool changelog);

  QuorelProducer(const QuorelConfig* config, ProducerOptions options,
                 const IdentitySource& identity, bool changelog, Status* err);
  ~QuorelProducer() override;

  // Hands one record over: 0 once a send buffer holds it, and the outcome comes through its
  // call-back (or, for a Java record, its own reporting). `block` lets a full pool make the call
  // wait. EINVAL for bad inputs or after Close began (producer-id expiries aside), E2BIG for a
  // size of 2 GiB or more or a C value above "message.max.bytes", ENOMEM for a full pool that
  // may not wait, else the topic lookup's, the partition choice's or the buffer's failure. A
  // refused record holds no claim.
  int Send(ProducerRecordCommon* record, ProducerRecordCallback callback, void* cbCtx, bool block);
  // Writes what every send buffer holds now and waits for it. EINVAL once Close has flushed,
  // unless `force`.
  int Flush(bool force);
  // Ends the producer and destroys it; 0. A second Close that finds the first begun returns 0.
  int Close();

  // The topic's partition count, creating the topic where the stream allows.
  int GetNumPartitions(std::string_view topic, int* count);
  Status GetNumPartitionsTopicUniqAndTag(std::string_view name, int* count, uint32_t* uniq,
                                         QuorelTopicMetaEntryTag* tag, bool create, bool refetch);
  // Creates or matches a change-log topic; its uniquifier.
  Status MatchAndPossiblyCreateTopic(const TopicFetch& fetch, uint32_t* uniq);
  // Adds the number of send buffers that hold records, of the first topic that has any.
  void GetSendBuffersSize(int* counter);

  // ---- For its parts ----

  // Reads a topic's metadata (creating the topic when asked) into an entry of the table: the one
  // entered before when another thread was first. `uniq` (may be null) gets its uniquifier.
  Status FetchTopicMetadataAndPossiblyCreateTopic(const TopicFetch& fetch, TopicEntryRef* out,
                                                  uint32_t* uniq = nullptr);
  // Makes the send buffer of a partition of `entry` for streams of the client core `stream`.
  ProducerTopicEntry::BufferFactory BufferFactoryFor(const QuorelStreamInfo& stream);

  ProducerTopicTable& topics() { return topics_; }
  TopicRefresher& refresher() { return refresher_; }
  TimeBasedFlusher& flusher() { return flusher_; }
  BufferPool& pool() { return bufferPool_; }
  SendBufferSizeBuckets& buckets() { return buckets_; }
  bool shuttingDown() const { return shuttingDown_.load(); }

  // ---- SendBufferProducer ----

  QuorelClient& streamClient() override { return *this; }
  bool idempotent() const override { return idempotent_; }
  const std::string& clientId() const override { return clientId_; }
  uint64_t clientIdHash() const override { return clientIdHash_; }
  bool AddSizeAndAdjustBucket(BucketedSendBuffer& buffer, int32_t delta) override;
  void CheckAndForceFlush() override;
  void PokeIdleThreadForForceFlush() override;
  void RefreshTopicMetadataForTopic(const QuorelSendBuffer& buffer) override;
  void SendBufferClosed(QuorelSendBuffer& buffer) override;

  bool isChangelog() const override { return changelog_; }

  // Runs in each send between finding the topic's entry and choosing its partition. For tests of
  // what may happen to the entry meanwhile; set before the first send.
  void SetTopicFoundHook(std::function<void()> hook) { topicFoundHook_ = std::move(hook); }

 private:
  class SendInFlight;

  void CheckAndStartBGThreads();
  Result<SendBufferRef> BufferForRecord(ProducerRecordCommon& record);
  Result<SendBufferRef> LookupOrPopulateSendBuffer(ProducerRecordCommon& record);
  // The topic's entry, read (and the topic created) when the table has none.
  Result<TopicEntryRef> LookUpTopicEntry(ProducerRecordCommon& record);
  Result<SendBufferRef> GetPartitionAndSendBufferWithRef(ProducerRecordCommon& record,
                                                         ProducerTopicEntry& entry);
  void ExpireAllProducerIDs();
  static void ExpirationDone(int error, ProducerRecordCommon* record, int partition, int64_t offset,
                             void* context);
  void CloseAllTopics();

  const ProducerOptions options_;
  std::function<void()> topicFoundHook_;
  const bool changelog_;
  const bool idempotent_;
  std::string clientId_;
  uint64_t clientIdHash_;

  BufferPool bufferPool_;
  SendBufferSizeBuckets buckets_;
  TimeBasedFlusher flusher_;
  ProducerTopicTable topics_;
  TopicRefresher refresher_;

  std::atomic<bool> shuttingDown_ = false;
  std::atomic<bool> flushClosed_ = false;
  Mutex closeLock_;

  // Sends under way and buffers not yet closed, which Close waits out.
  Mutex liveLock_;
  Condition liveCond_;
  // Sends under way, counted without liveLock_ until Close sets the mark; from then on they end
  // under it.
  static constexpr int64_t kClosingMark = int64_t{1} << 62;
  int64_t SendsInFlight() const { return sendsInFlight_.load() & ~kClosingMark; }
  std::atomic<int64_t> sendsInFlight_ = 0;
  int64_t liveBuffers_ = 0;  // Guarded by liveLock_.
};

}  // namespace vorn::fs
