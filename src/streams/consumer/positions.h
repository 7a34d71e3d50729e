#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/mutex.h"

namespace vorn::fs {

class FeedBuffer;
class Listener;
class QuorelTopicFeed;

// A consumer's positions in its partitions: the number of partitions of a topic, the committed
// offset ("cursor") of a partition with its metadata, the next offset a poll would hand out, where
// a new fetch starts, a partition's last offset, and seek.
//
// A committed cursor lives in the stream table's cursor row when the consumer belongs to a group,
// else only in the partition's feed buffer. No table read runs under the consumer's lock: a call
// releases it first and holds the feed buffer across the gap.
class Positions {
 public:
  // Status of a cursor that was never committed.
  static constexpr int kNoCursor = 42;
  // The offset that stands for the end of a partition in Seek.
  static constexpr int64_t kEndOffset = INT64_MAX;

  explicit Positions(Listener& listener) : listener_(listener) {}
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;

  // The partitions of the topic of a full name ("/stream:topic"): their number, or -1 for a name
  // that breaks the rules, or a negated code.
  int FeedCount(std::string_view fullName);

  // The committed offset and, when `metadata` is given, its metadata text (empty for none). The
  // one in memory is preferred; kNoCursor when none was committed.
  int QueryCommitted(QuorelTopicFeed& feed, int64_t* offset, std::string* metadata);
  // The topic's uniquifier and, when asked for, its metadata entry's update sequence.
  int FetchTopicUniq(QuorelTopicFeed& feed, int32_t* uniq, int64_t* updateSeq);
  // The cursor: the cursor row with a group, else the feed buffer's committed offset. With a
  // group, `assignSeq`, when given, becomes the assignment number of the member that stored it.
  int FetchCursor(QuorelTopicFeed& feed, int32_t uniq, int64_t* offset, std::string* metadata,
                  int64_t* assignSeq = nullptr);

  // The next offset a poll would hand out. ENOENT for a partition not read here.
  int QueryPosition(QuorelTopicFeed& feed, int64_t* position);

  // Where a new fetch of `feed` starts: its cursor, else the reset rule. The rule applies only
  // when there is no cursor; any other failure is returned, and the partition waits for the next
  // pass. ENOENT under the rule "none" (the start is then 0); EINVAL when the partition left the
  // subscription meanwhile. Entered and left with the lock held; released around the reads.
  int GetStartOffset(MutexLock& lock, FeedBuffer& feed, int64_t* start);

  // The last offset stored in the partition (-1 for none), from its statistics.
  int FindLastSeqNum(const QuorelTopicFeed& feed, int32_t uniq, int64_t* last);

  // Moves each partition to its offset: kEndOffset for the end, which is found first (and written
  // back); -1 for the beginning. A partition whose end cannot be read stays where it is and its
  // error is returned. ENOENT, changing nothing, when a partition is not read here.
  int Seek(std::span<QuorelTopicFeed* const> feeds, std::span<int64_t> offsets);

 private:
  // The feed buffer of a partition, or null; with the lock held.
  std::shared_ptr<FeedBuffer> FindFeedBuffer(QuorelTopicFeed& feed);
  int FetchCursorFromTable(QuorelTopicFeed& feed, int32_t uniq, int64_t* offset,
                           std::string* metadata, int64_t* assignSeq);
  // The start of the reset rule: "latest" the partition's newest known offset (`newest`, the one
  // after its last as the subscription learnt it, or -1 to ask its statistics), "earliest" 0.
  int ApplyResetRule(const QuorelTopicFeed& feed, int32_t uniq, int64_t newest, int64_t* start);

  Listener& listener_;
};

}  // namespace vorn::fs
