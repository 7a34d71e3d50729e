/*
 * Keeps one topic's partition list, its send buffers and the metadata they were made from in step.
 * Both metadata paths, a row and another entry, reduce their input to a Metadata value and pass it
 * to UpdateTopicMetaHelper with entryLock_ held as writer; partition choice and the read-outs take
 * the same lock as readers. Buffers that a change lets go of travel back as return values, so that
 * they are dropped after the lock is released. Close ends this cycle: later updates return at once
 * with nothing.
 */
#include "streams/producer/topic_entry.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"
#include "streams/producer/partition_choice.h"
#include "streams/producer/send_buffer.h"

namespace vorn::fs {

// The views are cut from the member fullName_, since the parameter has been moved from by then and
// the views must live as long as the entry. The class can't be copied, so they keep pointing at
// the right string.
ProducerTopicEntry::ProducerTopicEntry(std::string full_name, const Fid& stream_fid)
    : fullName_(std::move(full_name)),
      streamFid_(stream_fid),
      rrCounter_(std::rand()),
      timestampType_(CreateTime) {
  if (const Result<TopicFullName> split = CheckFullPathIsValid(fullName_); split.ok()) {
    streamName_ = split->stream(fullName_);
    topicName_ = split->topic(fullName_);
  }
}

// Defined here because the header only declares QuorelTopicMetaEntryTag, and the unique_ptr that
// holds it needs the full type to delete it.
ProducerTopicEntry::~ProducerTopicEntry() = default;

// With 4 partitions, index 6 gives EINVAL when it is explicit and partition 6 % 4 = 2 when it is
// not. The count is read once under the lock, so the check, the wrap and the lookup agree on it.
Result<SendBufferRef> ProducerTopicEntry::GetSendBufferAtIndexWithRef(
    int32_t index, bool explicit_choice, QuorelTopicFeed* handle) const {
  if (index < 0) {
    VORN_ERROR(StreamsProducer, "Partition id cannot be negative, %d", index);
    return Status(EINVAL);
  }
  const std::shared_lock lock(entryLock_);
  const auto n = static_cast<int32_t>(sendBuffers_.size());
  if (explicit_choice && index >= n) {
    VORN_ERROR(StreamsProducer, "Partition id is out of bounds, got %d, numPartitions %d", index,
               n);
    return Status(EINVAL);
  }
  // Must come before the modulo, which would divide by zero. An entry without metadata, a deleted
  // topic and a closed entry all end here.
  if (n == 0) return Status(EINVAL);
  const int32_t chosen = index % n;
  SendBufferRef buffer = GetSendBufferAtIndexWithRefLocked(chosen);
  if (buffer == nullptr) return Status(EINVAL);
  // The feed id is read under the same lock as the buffer, so the handle can't pair this buffer
  // with an id from a later partition list.
  if (handle != nullptr && handle->caches_send_buffer())
    handle->set_partition(feedIds_[static_cast<size_t>(chosen)]);
  return buffer;
}

// The counter moves before the lock is taken and needs no ordering of its own: the atomic add
// alone gives concurrent senders different counts.
Result<SendBufferRef> ProducerTopicEntry::GetSendBufferForStickyRRWithRef() {
  const int64_t count = rrCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::shared_lock lock(entryLock_);
  const auto n = static_cast<int32_t>(sendBuffers_.size());
  if (n == 0) return Status(EINVAL);
  SendBufferRef buffer = GetSendBufferAtIndexWithRefLocked(StickyPartition(count, n));
  if (buffer == nullptr) return Status(EINVAL);
  return buffer;
}

// Returns a counted copy made under the caller's lock, so the buffer stays alive for a sender even
// if a metadata change takes it out of the entry right afterwards.
SendBufferRef ProducerTopicEntry::GetSendBufferAtIndexWithRefLocked(int32_t index) const {
  const auto n = static_cast<int32_t>(sendBuffers_.size());
  if (index < 0 || index >= n) {
    VORN_ERROR(StreamsProducer, "Partition id is out of bounds, got %d, numPartitions %d", index,
               n);
    return nullptr;
  }
  return sendBuffers_[static_cast<size_t>(index)];
}

// Copies the feed list before taking the writer lock, to keep senders waiting less. The tag is
// only borrowed from `meta`, which outlives the call. The row's seq is not compared with the
// entry's here.
SendBuffers ProducerTopicEntry::UpdateTopicMetaEntry(const QuorelTopicMetaEntry& meta,
                                                     const BufferFactory& make) {
  Metadata incoming{.uniq = meta.topicuniq(),
                    .deleted = meta.isdeleted(),
                    .seq = meta.updateseq(),
                    .feeds = {meta.feedids().begin(), meta.feedids().end()},
                    .tag = meta.has_tag() ? &meta.tag() : nullptr,
                    .type = meta.timestamptype()};
  const std::unique_lock lock(entryLock_);
  return UpdateTopicMetaHelper(incoming, make);
}

// Reads the other entry first and lets its lock go before taking its own. The two locks are not
// held together, so entries copying from each other in opposite directions can't deadlock.
SendBuffers ProducerTopicEntry::CopyTopicEntryIfNewer(const ProducerTopicEntry& other,
                                                      const BufferFactory& make) {
  QuorelTopicMetaEntryTag tag;
  Metadata incoming;
  {
    const std::shared_lock theirs(other.entryLock_);
    incoming = {.uniq = other.topicUniq_,
                .deleted = other.isDeleted_,
                .seq = other.updateSeq_,
                .feeds = other.feedIds_,
                .tag = nullptr,
                .type = other.timestampType_};
    if (other.tag_ != nullptr) {
      // A copy, because the other entry may change or free its tag once its lock is released.
      tag = *other.tag_;
      incoming.tag = &tag;
    }
  }
  const std::unique_lock lock(entryLock_);
  // Checked under the writer lock, as another update may have come in since the read. If the entry
  // stands at seq 7, an incoming 5 or 7 is dropped and 8 is applied.
  if (incoming.seq <= updateSeq_) return {};
  return UpdateTopicMetaHelper(incoming, make);
}

SendBuffers ProducerTopicEntry::UpdateTopicMetaHelper(const Metadata& meta,
                                                      const BufferFactory& make) {
  // A refresh that still held the entry when it was dropped: its buffers would only be closed.
  if (closed_) return {};
  // With the same uniq and seq, `first` stays at the present buffer count, so four buffers for
  // four feeds are all kept and none is made.
  SendBuffers released;
  int32_t first = static_cast<int32_t>(sendBuffers_.size());
  if (meta.uniq != topicUniq_ || meta.deleted) {
    // Made again or deleted: nothing of the old partitions stays.
    released = DeleteSendBuffers();
    feedIds_.clear();
    ReseedLocked();
    isDeleted_ = meta.deleted;
    first = 0;
  }
  if (meta.deleted) {
    updateSeq_ = meta.seq;
    topicUniq_ = meta.uniq;
    return released;
  }
  // topicUniq_ still has its old value here, so a topic made again passes this test too, and its
  // feeds are compared with the list just cleared.
  if (meta.uniq != topicUniq_ || meta.seq != updateSeq_) {
    const PartitionListChange change = ComparePartitionLists(feedIds_, meta.feeds);
    if (change.release_all) {
      SendBuffers old = DeleteSendBuffers();
      released.insert(released.end(), old.begin(), old.end());
    }
    first = change.first_new;
    feedIds_ = meta.feeds;
  }
  updateSeq_ = meta.seq;
  topicUniq_ = meta.uniq;
  timestampType_ = meta.type;
  if (meta.tag != nullptr) {
    if (tag_ == nullptr) tag_ = std::make_unique<QuorelTopicMetaEntryTag>();
    *tag_ = *meta.tag;
  }
  // Runs after the new uniq and timestamp type are stored, since the new buffers take them from
  // the entry. The factory is called with entryLock_ held as writer, so it must not call entry
  // methods that lock it again.
  AddSendBuffersToTopicEntry(first, make);
  return released;
}

// With `first` 4 and six feeds, buffers 0 to 3 stay and 4 and 5 are made. Whatever the factory
// returns takes its slot, even null, so that index i remains partition i.
void ProducerTopicEntry::AddSendBuffersToTopicEntry(int32_t first, const BufferFactory& make) {
  sendBuffers_.resize(static_cast<size_t>(first));
  for (auto i = static_cast<size_t>(first); i < feedIds_.size(); ++i) {
    sendBuffers_.push_back(make(*this, {.index = static_cast<int32_t>(i),
                                        .feedId = feedIds_[i],
                                        .topicUniq = topicUniq_,
                                        .timestampType = timestampType_}));
  }
}

// Moves the references out instead of dropping them, so no buffer is flushed under the entry's
// lock. They come out last partition first, without empty slots.
SendBuffers ProducerTopicEntry::DeleteSendBuffers() {
  SendBuffers released;
  released.reserve(sendBuffers_.size());
  while (!sendBuffers_.empty()) {
    if (sendBuffers_.back() != nullptr) {
      sendBuffers_.back()->Detach();
      released.push_back(std::move(sendBuffers_.back()));
    }
    sendBuffers_.pop_back();
  }
  return released;
}

// An atomic store, because senders advance the counter without holding entryLock_.
void ProducerTopicEntry::ReseedLocked() { rrCounter_.store(std::rand()); }

// The flag and the emptying share one locked section, so an update waiting for the lock finds the
// entry closed and makes no buffers. A second call returns an empty list.
SendBuffers ProducerTopicEntry::Close() {
  const std::unique_lock lock(entryLock_);
  closed_ = true;
  return DeleteSendBuffers();
}

bool ProducerTopicEntry::closed() const {
  const std::shared_lock lock(entryLock_);
  return closed_;
}

// One lock for all fields, so they belong to the same metadata. The partition count is that of the
// buffers, hence 0 after Close even though the feed ids remain.
ProducerTopicEntry::Snapshot ProducerTopicEntry::snapshot() const {
  const std::shared_lock lock(entryLock_);
  return {.numPartitions = static_cast<int32_t>(sendBuffers_.size()),
          .topicUniq = topicUniq_,
          .updateSeq = updateSeq_,
          .isDeleted = isDeleted_,
          .timestampType = timestampType_,
          .feedIds = feedIds_};
}

bool ProducerTopicEntry::isDeleted() const {
  const std::shared_lock lock(entryLock_);
  return isDeleted_;
}

bool ProducerTopicEntry::CopyTag(QuorelTopicMetaEntryTag* out) const {
  const std::shared_lock lock(entryLock_);
  if (tag_ == nullptr) return false;
  *out = *tag_;
  return true;
}

// Appends to `out` without clearing it and skips empty slots, so a position in `out` need not be a
// partition index.
void ProducerTopicEntry::GetSendBuffersWithRefCount(SendBuffers* out) const {
  const std::shared_lock lock(entryLock_);
  for (const SendBufferRef& buffer : sendBuffers_) {
    if (buffer != nullptr) out->push_back(buffer);
  }
}

int ProducerTopicEntry::GetSendBuffersSize() const {
  const std::shared_lock lock(entryLock_);
  int holding = 0;
  for (const SendBufferRef& buffer : sendBuffers_) {
    if (buffer != nullptr && buffer->totalSize() != 0) ++holding;
  }
  return holding;
}

// The exchange reads and clears the mark in one step, so a record added meanwhile counts for the
// next pass. With threshold 3, the third unused pass in a row returns true; a used one sets the
// count back to 0.
bool ProducerTopicEntry::CountIdlePass(int32_t threshold) {
  if (usedSincePrune_->exchange(false, std::memory_order_relaxed)) {
    idlePasses_ = 0;
    return false;
  }
  return ++idlePasses_ >= threshold;
}

}  // namespace vorn::fs
