#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs {

class ConsumerState;
class ConsumerTopic;
class RpcBinding;
class Scanner;

// The consumer's state of one subscribed partition ("feed"): the scanner that holds its fetched
// rows, where reading goes on, what was committed, and its place on the lists of its server's
// fetcher and of the consumer.
//
// Owned by whoever holds it: the consumer's subscription map, and every fetch request and poll
// result that carries it, each of which also takes a hold (IncRefCount). Everything here is
// guarded by the consumer's lock; the calls that take a MutexLock release it around their requests
// and waits, so the caller must not rely on other state being unchanged across them.
class FeedBuffer {
 public:
  static constexpr int64_t kInvalidOffset = -1;  // No message handed out yet.
  static constexpr int64_t kNoEofYet = -2;

  enum ListType {
    FeedsListTypeNone = 0,
    FeedsListTypeActive = 1,
    FeedsListTypeInactive = 2,
    FeedsListTypeInFilling = 3,
  };
  enum ActivationState { kNeverActivated = 0, kActivated = 1, kDeactivated = 2 };

  // With a start offset the partition can be read at once; without one it waits for it.
  FeedBuffer(ConsumerState& consumer, std::unique_ptr<QuorelTopicFeed> topic_feed, StreamRef stream,
             std::shared_ptr<const ConsumerTopic> topic, std::optional<int64_t> start_offset);
  // Gives back the scanner's memory and closes the stream with the scanner's last error, so that
  // a stale stream leaves the cache. The table of a stale stream that this feed held last is
  // closed on a write-queue thread: the close flushes what the process buffered for the table and
  // may wait, and the last holder of a feed may hold the consumer's lock.
  ~FeedBuffer();
  FeedBuffer(const FeedBuffer&) = delete;
  FeedBuffer& operator=(const FeedBuffer&) = delete;

  // Holds of the subscription map, fetch requests and poll results. Letting go of the last hold
  // but the map's of a paused partition that is still subscribed drops its scanner, so that it
  // keeps no fetched rows.
  void IncRefCount() { ++holds_; }
  void DecRefCount(MutexLock& lock);
  int holds() const { return holds_; }

  // Lets go of `feed` while `lock` is held; every owner lets go of its share under the lock. The
  // last owner's feed gives its fetch memory back under the lock and is then destroyed without
  // it, since the stream it closes may wait for a request.
  static void LetGo(MutexLock& lock, std::shared_ptr<FeedBuffer> feed);

  // Creates the scanner from the start offset, 64 offsets early: a row key carries the offset of
  // its first message.
  Status InitNewScanner();
  // Gives back the scanner's memory, then closes it.
  void ReleaseScanner(MutexLock& lock);

  int64_t assignSeqNum() const;
  // The next offset to read; true when no position is known. `*failed`, when given, becomes the
  // error of a scan for the first unexpired offset, or stays as it was.
  bool getNextSeqNum(MutexLock& lock, int64_t* offset, int* failed = nullptr);
  // The offset of the first message at or after the start offset that has not expired.
  int getFirstUnexpiredRecordOffset(MutexLock& lock, int64_t* offset);
  // Whether the consumer renders this partition's change rows as texts.
  bool needCDCDecoder() const;

  QuorelTopicFeed& topic_feed() const { return *topic_feed_; }
  const StreamRef& stream() const { return stream_; }
  const std::shared_ptr<const ConsumerTopic>& topic() const { return topic_; }
  const std::shared_ptr<Scanner>& scanner() const { return scanner_; }
  VorClient& client() const { return stream_->client(); }

  // ---- Guarded by the consumer's lock ----
  bool startOffsetValid_ = false;
  bool canFetchMore_ = false;
  int64_t lastReadOff_ = kInvalidOffset;
  int64_t lastReadTime_ = 0;
  int64_t committedOffset_ = -1;
  std::string committedMetadata_;
  int64_t startOffset_ = 0;
  // The topic's assignment number when the start became known. The partition may have been with
  // another member since a later number, without this one hearing of it.
  int64_t startAssignSeq_ = 0;
  int64_t lastEOFOff_ = kNoEofYet;
  std::vector<RpcBinding*> bindings_;  // Of the fetcher that owns the feed.
  bool subscribed_ = false;
  bool pollingEnabled_ = true;
  bool inHasDataList_ = false;
  ListType listType_ = FeedsListTypeNone;
  ActivationState activationState_ = kNeverActivated;
  bool onWaitList_ = false;
  bool isSnapshot_ = false;
  int startOffsetState_ = 0;  // ENOENT: no position, and the reset rule is "none".
  int64_t activatedSeq_ = 0;
  bool paused_ = false;
  // Where the feed stands on its fetcher's active or inactive list.
  std::list<std::shared_ptr<FeedBuffer>>::iterator listPos_;

 private:
  ConsumerState& consumer_;
  const std::unique_ptr<QuorelTopicFeed> topic_feed_;
  StreamRef stream_;  // Given up only by the destructor.
  const std::shared_ptr<const ConsumerTopic> topic_;
  std::shared_ptr<Scanner> scanner_;
  int holds_ = 0;
  bool memoryGivenBack_ = false;  // By LetGo; the scanner stays for its last error.
};

}  // namespace vorn::fs
