/*
 * Answers where a consumer stands in a partition and moves it when asked. Two sources feed the
 * answers: the partition's feed buffer, read under the consumer's lock, and the stream's own rows,
 * whose reads run with that lock released. A committed cursor, from the buffer or the group's row,
 * takes precedence, and the reset rule decides only when the lookup reports that there is none.
 * Because the lock is let go around stream reads, code that takes it again looks at the
 * subscription state afresh before changing a buffer. Seeking replaces a partition's buffer by a
 * new one opened at the wanted offset.
 */
#include "streams/consumer/positions.h"

#include <cerrno>
#include <vector>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/consumer/consumer_state.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// Values of `autooffsetreset`. ApplyResetRule treats a value other than none and earliest as
// latest, whereas QueryPosition applies the rule only when the setting equals kResetLatest
// exactly.
constexpr int32_t kResetNone = 0;
constexpr int32_t kResetLatest = 1;
constexpr int32_t kResetEarliest = 2;

// Offsets from which the statistics of a partition are asked: the whole partition.
constexpr int64_t kLastSeqFrom = 0x7ffffffffffffffe;

// The topic's metadata entry, read from its open stream; a deleted topic is ENOENT.
Status ReadTopicEntry(QuorelClient& client, QuorelStreamInfo& stream, std::string_view topic,
                      QuorelTopicMetaEntry* entry) {
  TopicMetaRows rows(client, stream);
  return rows.LookupTopicMetaEntry(QuorelKeyFormat::EncodeTopicMetaKey(topic, false), topic, false,
                                   entry);
}

}  // namespace

// Call with the consumer's lock held. Null means the partition is not subscribed; otherwise the
// shared pointer keeps the buffer alive even if it leaves the map once the lock is released.
std::shared_ptr<FeedBuffer> Positions::FindFeedBuffer(QuorelTopicFeed& feed) {
  return listener_.partitionMap().LookupFeed(feed);
}

// Returns the number of partitions, or a negative value on failure, so that one int carries both.
// A path that does not split into stream and topic gives -1.
int Positions::FeedCount(std::string_view fullName) {
  const Result<TopicFullName> split = CheckFullPathIsValid(fullName);
  if (!split.ok()) return -1;
  const std::string_view topic = split->topic(fullName);
  int count = 0;
  const Status result =
      listener_.streams().WithStream(split->stream(fullName), true, [&](QuorelStreamInfo& stream) {
        QuorelTopicMetaEntry entry;
        VORN_TRY(ReadTopicEntry(listener_, stream, topic, &entry));
        // A deleted topic's row outlives it, but it has no partitions to read.
        if (entry.isdeleted()) return Status(ENOENT);
        count = entry.feedids_size();
        return Status::Ok();
      });
  // Error codes may come with either sign and must leave here negative: ENOENT (2) becomes -2,
  // while a code that is already negative passes unchanged. A positive one would read as a
  // partition count.
  if (!result.ok()) return result.code() < 0 ? result.code() : -result.code();
  return count;
}

// Takes the offset kept in the feed buffer when there is one (-1 stands for none) and otherwise
// reads the cursor through FetchCursor. What that read finds is not stored in the buffer. Call
// without the consumer's lock, which is taken here and again in FetchCursor when there is no
// group.
int Positions::QueryCommitted(QuorelTopicFeed& feed, int64_t* offset, std::string* metadata) {
  {
    const MutexLock lock(listener_.lock_);
    const std::shared_ptr<FeedBuffer> buffer = FindFeedBuffer(feed);
    if (buffer != nullptr && buffer->committedOffset_ != -1) {
      *offset = buffer->committedOffset_;
      if (metadata != nullptr) *metadata = buffer->committedMetadata_;
      VORN_DEBUG(StreamsListener, "QueryCommitted: topic %s:%s found committed offset %lld",
                 feed.stream(), feed.topic(), static_cast<long long>(*offset));
      return 0;
    }
  }
  int32_t uniq = 0;
  if (const int found = FetchTopicUniq(feed, &uniq, nullptr); found != 0) return found;
  return FetchCursor(feed, uniq, offset, metadata);
}

// Reads the topic's number that cursor and message keys are built with, and checks on the way that
// the partition exists. With partitions 0, 1 and 2 listed, asking for 3 gives EINVAL; a deleted
// topic gives ENOENT. On failure `*uniq` is 0 and `*updateSeq` is left as it was.
int Positions::FetchTopicUniq(QuorelTopicFeed& feed, int32_t* uniq, int64_t* updateSeq) {
  *uniq = 0;
  const Status result =
      listener_.streams().WithStream(feed.stream(), true, [&](QuorelStreamInfo& stream) {
        QuorelTopicMetaEntry entry;
        VORN_TRY(ReadTopicEntry(listener_, stream, feed.topic(), &entry));
        if (entry.isdeleted()) {
          VORN_DEBUG(StreamsListener, "Stream %s topic %s is deleted", feed.stream(), feed.topic());
          return Status(ENOENT);
        }
        bool has = false;
        for (const int32_t id : entry.feedids()) has = has || id == feed.partition();
        if (!has) {
          VORN_DEBUG(StreamsListener, "Stream %s topic %s does not have feed with id %d",
                     feed.stream(), feed.topic(), feed.partition());
          return Status(EINVAL);
        }
        *uniq = entry.topicuniq();
        if (updateSeq != nullptr) *updateSeq = entry.updateseq();
        return Status::Ok();
      });
  return result.code();
}

// With a group the cursor is a row in the stream; without one it lives only in the feed buffer, so
// an unsubscribed partition has none to find and gives ENOENT. Callers rely on kNoCursor meaning
// that nothing was committed, as opposed to a failed read. `assignSeq` is filled only from the
// group's row.
int Positions::FetchCursor(QuorelTopicFeed& feed, int32_t uniq, int64_t* offset,
                           std::string* metadata, int64_t* assignSeq) {
  *offset = 0;
  VORN_DEBUG(StreamsListener, "---- FetchCursor entry ---");
  if (listener_.hasGroup()) return FetchCursorFromTable(feed, uniq, offset, metadata, assignSeq);
  const MutexLock lock(listener_.lock_);
  const std::shared_ptr<FeedBuffer> buffer = FindFeedBuffer(feed);
  if (buffer == nullptr) return ENOENT;
  if (buffer->committedOffset_ == -1) return kNoCursor;
  *offset = buffer->committedOffset_;
  if (metadata != nullptr) *metadata = buffer->committedMetadata_;
  return 0;
}

// Looks up the single row keyed by topic, `uniq`, partition and group, asking for the cursor
// family alone. The record lives in the arena, which ends with the lambda, so everything the
// caller gets is copied out before then.
int Positions::FetchCursorFromTable(QuorelTopicFeed& feed, int32_t uniq, int64_t* offset,
                                    std::string* metadata, int64_t* assignSeq) {
  const Result<std::string> key = QuorelKeyFormat::EncodeListenerCommitOffsetKey(
      feed.topic(), uniq, feed.partition(), listener_.groupId());
  if (!key.ok()) return key.status().code();
  const Status result =
      listener_.streams().WithStream(feed.stream(), true, [&](QuorelStreamInfo& stream) {
        Arena arena;
        const std::string_view ids[] = {*key};
        const std::string_view families[] = {D().cfcursors()};
        JsonRecord* record = nullptr;
        int* errors = nullptr;
        const int call = jsonGet(stream.inode(), arena, ids, families, &errors, &record,
                                 listener_.isChangelog());
        // Without an error array there is no per-row outcome to look at. If the call itself
        // nevertheless returned 0, EIO stands in, so that the failure cannot pass for success.
        if (errors == nullptr) {
          const Status failed(call != 0 ? call : EIO);
          VORN_ERROR(StreamsListener, "GET operation on stream %s failed with err %s (%lld)",
                     feed.stream(), ErrorText(failed), static_cast<long long>(failed.code()));
          return failed;
        }
        if (errors[0] != 0) {
          VORN_ERROR(StreamsListener, "GET operation for topic %s failed with err %s (%lld)",
                     feed.topic(), ErrorText(errors[0]), static_cast<long long>(errors[0]));
          return Status(errors[0]);
        }
        const JsonValue* family = record != nullptr ? record->getValue(D().cfcursors()) : nullptr;
        if (family == nullptr || family->GetType() != DocType::kMap) {
          VORN_DEBUG(StreamsListener, "GET cursor for key %s returned empty rec",
                     DumpPrintableString(*key));
          // No record means nothing was committed, which lets callers go on to the reset rule. A
          // record lacking the cursor map is EINVAL instead, so that a malformed row does not
          // silently move the consumer to a reset position.
          return Status(record == nullptr ? kNoCursor : EINVAL);
        }
        // The family's value is a nested document; wrapping it in a record allows its fields to be
        // looked up by name.
        JsonRecord* cursor = JsonRecord::New(arena);
        cursor->document = family->GetDocument();
        const JsonValue* committed = cursor->getValue(D().fcursor());
        if (committed == nullptr || committed->GetType() != DocType::kLong) return Status(EINVAL);
        *offset = committed->INT64Value();
        // Metadata is optional: when the field cannot be read the string is left empty and the
        // offset still counts.
        if (metadata != nullptr) {
          metadata->clear();
          const Result<std::string_view> text = cursor->getString(D().fmetadata());
          if (text.ok()) metadata->assign(*text);
        }
        if (assignSeq != nullptr) {
          // A row written without the number counts as the first assignment's.
          const JsonValue* number = cursor->getValue(D().fassignseqnum());
          const bool known = number != nullptr && number->GetType() == DocType::kLong;
          *assignSeq = known ? number->INT64Value() : 0;
        }
        return Status::Ok();
      });
  VORN_DEBUG(StreamsListener, "FetchCursor exit. err %d. offset %ld", result.code(),
             static_cast<long>(*offset));
  return result.code();
}

// Asks the feed buffer for the next offset first. If that is not settled, the committed offset is
// used when it is further on: a position of 40 with 55 committed gives 55, while 60 stays 60. With
// no cursor, the latest rule supplies the start; under the other settings the buffer's number is
// returned as it is.
int Positions::QueryPosition(QuorelTopicFeed& feed, int64_t* position) {
  *position = 0;
  bool unknown = false;
  int64_t newest = -1;
  int scanned = 0;
  {
    MutexLock lock(listener_.lock_);
    const std::shared_ptr<FeedBuffer> buffer = FindFeedBuffer(feed);
    if (buffer == nullptr) {
      VORN_ERROR(StreamsListener, "Positioned queried for a unsubscribed feed");
      return ENOENT;
    }
    // The held buffer outlives the scan that getNextSeqNum may run with the lock released.
    unknown = buffer->getNextSeqNum(lock, position, &scanned);
    // Copied while the lock is held, for ApplyResetRule to use after its release.
    newest = buffer->topic_feed().start_offset();
  }
  if (!unknown && *position < 0) {
    // A partition sought to its beginning whose first offset could not be read stands nowhere yet.
    VORN_ERROR(StreamsListener, "QueryPosition: topic %s:%s first offset not found, error %d",
               feed.stream(), feed.topic(), scanned != 0 ? scanned : EIO);
    return scanned != 0 ? scanned : EIO;
  }
  if (!unknown) {
    VORN_DEBUG(StreamsListener, "QueryPosition: topic %s:%s (valid_start) offset %lld",
               feed.stream(), feed.topic(), static_cast<long long>(*position));
    return 0;
  }
  int64_t committed = 0;
  // QueryCommitted takes the consumer's lock itself, so the block above must have ended by now.
  const int found = QueryCommitted(feed, &committed, nullptr);
  if (found == 0) {
    if (*position < committed) *position = committed;
    VORN_DEBUG(StreamsListener, "QueryPosition: topic %s:%s (committed) offset %lld", feed.stream(),
               feed.topic(), static_cast<long long>(*position));
    return 0;
  }
  // Only a partition without a cursor follows the reset rule; a cursor that could not be read
  // says nothing of where the partition stands.
  if (found != kNoCursor) return found;
  if (listener_.config().autooffsetreset == kResetLatest) {
    int32_t uniq = 0;
    if (const int got = FetchTopicUniq(feed, &uniq, nullptr); got != 0) return got;
    int64_t start = 0;
    if (const int got = ApplyResetRule(feed, uniq, newest, &start); got != 0) return got;
    *position = start;
    VORN_DEBUG(StreamsListener, "QueryPosition: topic %s:%s (latest) offset %lld", feed.stream(),
               feed.topic(), static_cast<long long>(*position));
    return 0;
  }
  VORN_DEBUG(StreamsListener, "QueryPosition: topic %s:%s (invalid_start) offset %lld",
             feed.stream(), feed.topic(), static_cast<long long>(*position));
  return 0;
}

// Chooses the start for a partition without a cursor: ENOENT under none, 0 under earliest, else
// the end. A `newest` other than -1 is used as given; with -1 the stream is asked, and a last
// stored offset of 41 gives a start of 42. Call without the consumer's lock, since this may read
// the stream.
int Positions::ApplyResetRule(const QuorelTopicFeed& feed, int32_t uniq, int64_t newest,
                              int64_t* start) {
  *start = 0;
  switch (listener_.config().autooffsetreset) {
    case kResetNone:
      return ENOENT;
    case kResetEarliest:
      return 0;
    default: {
      // The first message to deliver is the one after the last stored now. A failed statistics
      // request is returned, so that the partition asks again rather than start at 0.
      if (newest == -1) {
        int64_t last = 0;
        if (const int found = FindLastSeqNum(feed, uniq, &last); found != 0) return found;
        newest = last + 1;
      }
      *start = newest;
      return 0;
    }
  }
}

// Enter with the lock held; it is held again on return but released in between, so the caller must
// keep `feed` alive and treat what it read earlier as possibly stale. A group's cursor wins and is
// remembered in the buffer; without a group, or without a cursor, the reset rule decides.
int Positions::GetStartOffset(MutexLock& lock, FeedBuffer& feed, int64_t* start) {
  *start = 0;
  const int32_t uniq = feed.topic() != nullptr ? feed.topic()->topic_uniq() : 0;
  QuorelTopicFeed& partition = feed.topic_feed();
  const int64_t newest = partition.start_offset();
  if (listener_.hasGroup()) {
    int64_t offset = 0;
    std::string metadata;
    lock.unlock();
    const int found = FetchCursor(partition, uniq, &offset, &metadata);
    lock.lock();
    // The partition may have been unsubscribed during the read; its buffer must then not take the
    // cursor.
    if (!feed.subscribed_) return EINVAL;
    if (found == 0) {
      feed.committedOffset_ = offset;
      feed.committedMetadata_ = std::move(metadata);
      *start = offset;
      return 0;
    }
    if (found != kNoCursor) {
      VORN_ERROR(StreamsListener, "GetStartOffset: cursor of %s:%s %d unreadable, err %d",
                 partition.stream(), partition.topic(), partition.partition(), found);
      return found;
    }
  }
  lock.unlock();
  const int ruled = ApplyResetRule(partition, uniq, newest, start);
  lock.lock();
  return ruled;
}

int Positions::FindLastSeqNum(const QuorelTopicFeed& feed, int32_t uniq, int64_t* last) {
  *last = 0;
  const Status result =
      listener_.streams().WithStream(feed.stream(), true, [&](QuorelStreamInfo& stream) {
        // Callers pass 0 when the feed buffer has no topic entry; no message key can be built for
        // it.
        if (uniq == 0) return Status(ENOENT);
        VORN_ASSIGN(const std::string from,
                    QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq,
                                                  kLastSeqFrom, false));
        VORN_ASSIGN(const std::string prefix,
                    QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq));
        TopicFeedStatInfo info;
        VORN_TRY(QuorelTopicFeedStat(stream.client(), stream.table(), from, prefix, &info));
        *last = info.lastseq();
        return Status::Ok();
      });
  return result.code();
}

// Works in three steps: check that each partition is subscribed, resolve end offsets without the
// lock, then swap the buffers under it. An unsubscribed partition found in the first step fails
// the call before anything has moved. Later failures can leave some partitions moved and others
// not. The first failure noted is returned unless opening a buffer fails, which ends the call with
// its own code.
int Positions::Seek(std::span<QuorelTopicFeed* const> feeds, std::span<int64_t> offsets) {
  if (feeds.empty()) return 0;
  if (offsets.size() < feeds.size()) return EINVAL;
  std::vector<int32_t> uniqs(feeds.size(), 0);
  {
    const MutexLock lock(listener_.lock_);
    for (size_t i = 0; i < feeds.size(); ++i) {
      const std::shared_ptr<FeedBuffer> buffer = listener_.partitionMap().LookupFeed(*feeds[i]);
      if (buffer == nullptr) {
        VORN_ERROR(StreamsListener, "Seek called on unsubscribed partitions");
        return ENOENT;
      }
      uniqs[i] = buffer->topic() != nullptr ? buffer->topic()->topic_uniq() : 0;
    }
  }
  // The ends are found first, without the lock. A partition whose end cannot be read stays where
  // it is, and its failure is the result.
  int result = 0;
  std::vector<bool> stays(feeds.size(), false);
  for (size_t i = 0; i < feeds.size(); ++i) {
    if (offsets[i] != kEndOffset) continue;
    int64_t last = 0;
    if (const int found = FindLastSeqNum(*feeds[i], uniqs[i], &last); found != 0) {
      stays[i] = true;
      if (result == 0) result = found;
      continue;
    }
    // Overwrites the caller's entry: with 99 as the last stored offset, kEndOffset becomes 100,
    // the next message to arrive.
    offsets[i] = last + 1;
  }
  MutexLock lock(listener_.lock_);
  for (size_t i = 0; i < feeds.size(); ++i) {
    if (stays[i]) continue;
    // Looked up again because the lock was free while the ends were read, so the buffer seen in
    // the first step may have been replaced.
    const std::shared_ptr<FeedBuffer> old = listener_.partitionMap().LookupFeed(*feeds[i]);
    if (old == nullptr) continue;
    const ConsumerTopicRef entry = std::const_pointer_cast<ListenerTopicEntry>(
        std::dynamic_pointer_cast<const ListenerTopicEntry>(old->topic()));
    Result<std::shared_ptr<FeedBuffer>> made =
        listener_.partitionMap().CreateNewFeedBuffer(lock, old->topic_feed(), entry, offsets[i]);
    if (!made.ok()) {
      VORN_ERROR(StreamsListener, "CreateNewFeedBuffer failed with err: %d", made.code());
      return made.code();
    }
    // The open let go of the lock: a partition unassigned meanwhile is not brought back and is
    // refused as any unassigned one, and one sought again meanwhile keeps that position.
    if (const std::shared_ptr<FeedBuffer> now = listener_.partitionMap().LookupFeed(*feeds[i]);
        now != old) {
      if (now == nullptr && result == 0) result = ENOENT;
      continue;
    }
    // The new position keeps what the old buffer alone knew: without a group its committed offset
    // is the only copy, and a paused partition stays paused.
    const std::shared_ptr<FeedBuffer>& sought = *made;
    sought->committedOffset_ = old->committedOffset_;
    sought->committedMetadata_ = old->committedMetadata_;
    sought->paused_ = old->paused_;
    sought->pollingEnabled_ = old->pollingEnabled_;
    // Removal goes by partition, not by buffer, so it comes before the add; the other way round it
    // would name the partition just added. `old` keeps the replaced buffer, and the partition
    // passed here, alive meanwhile.
    listener_.partitionMap().RemoveFeedFromSubcriptionMap(lock, old->topic_feed());
    listener_.partitionMap().AddFeedBufferToSubscriptionMap(sought, offsets[i]);
  }
  return result;
}

}  // namespace vorn::fs
