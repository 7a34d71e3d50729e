#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class QuorelSendBuffer;
class QuorelTopicFeed;
class QuorelTopicMetaEntry;
class QuorelTopicMetaEntryTag;

using SendBufferRef = std::shared_ptr<QuorelSendBuffer>;
using SendBuffers = std::vector<SendBufferRef>;

// A producer's view of one topic: its metadata as last read from the topic row, and one send
// buffer per partition, index i for partition i. Partition choice reads it under entryLock_ as a
// reader, so senders choose at once; metadata changes take it as writer.
//
// Shared by the producer's topic table and whoever works on it. Buffers that the entry lets go of
// are detached and handed back to the caller, who drops them with no producer lock held: the last
// owner of a buffer flushes it and waits for its jobs.
class ProducerTopicEntry {
 public:
  // Makes the buffer of partition `index`, whose messages are stored under `feed_id`, from the
  // entry's metadata as it now stands (the caller holds its lock).
  struct NewBuffer {
    int32_t index = 0;
    int32_t feedId = 0;
    int32_t topicUniq = 0;
    int32_t timestampType = 0;
  };
  using BufferFactory = std::function<SendBufferRef(const ProducerTopicEntry& entry, NewBuffer)>;

  // `full_name` is "/stream:topic"; one that breaks the naming rules leaves both parts empty.
  ProducerTopicEntry(std::string full_name, const Fid& stream_fid);
  ~ProducerTopicEntry();

  ProducerTopicEntry(const ProducerTopicEntry&) = delete;
  ProducerTopicEntry& operator=(const ProducerTopicEntry&) = delete;

  const std::string& fullName() const { return fullName_; }
  std::string_view streamName() const { return streamName_; }
  std::string_view topicName() const { return topicName_; }
  // The index of the ':' of the full name, 0 when it did not parse.
  uint32_t colon() const { return static_cast<uint32_t>(streamName_.size()); }
  const Fid& streamFid() const { return streamFid_; }

  // ---- Partition choice ----

  // The buffer of partition `index`: beyond the partitions an explicit index is EINVAL, another
  // wraps. A caching handle learns the partition's feed id.
  Result<SendBufferRef> GetSendBufferAtIndexWithRef(int32_t index, bool explicit_choice,
                                                    QuorelTopicFeed* handle) const;
  // Keyless records: 64 to one partition, then 64 to the next, from a random start.
  Result<SendBufferRef> GetSendBufferForStickyRRWithRef();

  // ---- Metadata ----

  // Applies a metadata row (the caller's reading of it) and makes the buffers of new partitions.
  // The buffers it lets go of come back.
  [[nodiscard]] SendBuffers UpdateTopicMetaEntry(const QuorelTopicMetaEntry& meta,
                                                 const BufferFactory& make);
  // The same from another entry of the topic, only when its metadata is newer: an older read
  // must not shrink the partitions.
  [[nodiscard]] SendBuffers CopyTopicEntryIfNewer(const ProducerTopicEntry& other,
                                                  const BufferFactory& make);
  // Marks the entry closed and hands back every buffer, detached. A closed entry takes no new
  // metadata and makes no buffers.
  [[nodiscard]] SendBuffers Close();
  bool closed() const;

  struct Snapshot {
    int32_t numPartitions = 0;
    int32_t topicUniq = 0;
    int64_t updateSeq = -1;
    bool isDeleted = false;
    int32_t timestampType = 0;
    std::vector<int32_t> feedIds;
  };
  Snapshot snapshot() const;
  bool isDeleted() const;
  // Copies the tag into `out`; false when the topic has none.
  bool CopyTag(QuorelTopicMetaEntryTag* out) const;

  // ---- Buffers ----

  void GetSendBuffersWithRefCount(SendBuffers* out) const;
  // How many buffers hold records.
  int GetSendBuffersSize() const;
  bool CheckAllFeedsEmpty() const { return GetSendBuffersSize() == 0; }

  // ---- Pruning ----

  // Set on every record added; the refresher's prune passes clear it.
  void MarkUsed() { usedSincePrune_->store(true, std::memory_order_relaxed); }
  // The mark itself, which the entry's send buffers set.
  const std::shared_ptr<std::atomic<bool>>& usedSincePrune() const { return usedSincePrune_; }
  // One prune pass: whether the entry has now been idle for `threshold` passes in a row.
  bool CountIdlePass(int32_t threshold);

 private:
  struct Metadata {
    int32_t uniq = 0;
    bool deleted = false;
    int64_t seq = -1;
    std::vector<int32_t> feeds;
    const QuorelTopicMetaEntryTag* tag = nullptr;
    int32_t type = 0;
  };

  SendBuffers UpdateTopicMetaHelper(const Metadata& meta, const BufferFactory& make);
  // Detaches every buffer and hands them back; the caller holds entryLock_ as writer.
  SendBuffers DeleteSendBuffers();
  // Makes the buffers of partitions `first` on; the caller holds entryLock_ as writer.
  void AddSendBuffersToTopicEntry(int32_t first, const BufferFactory& make);
  // The buffer of an index below the count, else null; the caller holds entryLock_.
  SendBufferRef GetSendBufferAtIndexWithRefLocked(int32_t index) const;
  void ReseedLocked();

  const std::string fullName_;
  const Fid streamFid_;
  std::string_view streamName_;  // Into fullName_.
  std::string_view topicName_;   // Into fullName_.
  std::atomic<int64_t> rrCounter_;

  mutable std::shared_mutex entryLock_;
  int64_t updateSeq_ = -1;                        // Guarded by entryLock_.
  bool isDeleted_ = false;                        // Guarded by entryLock_.
  int32_t topicUniq_ = 0;                         // Guarded by entryLock_.
  std::vector<int32_t> feedIds_;                  // Guarded by entryLock_.
  SendBuffers sendBuffers_;                       // Guarded by entryLock_.
  std::unique_ptr<QuorelTopicMetaEntryTag> tag_;  // Guarded by entryLock_.
  int32_t timestampType_;                         // Guarded by entryLock_.
  bool closed_ = false;                           // Guarded by entryLock_.

  int32_t idlePasses_ = 0;  // The refresher's alone.
  const std::shared_ptr<std::atomic<bool>> usedSincePrune_ =
      std::make_shared<std::atomic<bool>>(false);
};

using TopicEntryRef = std::shared_ptr<ProducerTopicEntry>;

}  // namespace vorn::fs
