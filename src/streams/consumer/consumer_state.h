#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "streams/core/cdc_record.h"

namespace vorn::fs {

class FeedBuffer;
class MessageFetcher;
class QuorelClient;
class QuorelConfig;
class QuorelTopicFeed;
class VorClient;

// What the data road of a consumer reads of a topic's entry.
class ConsumerTopic {
 public:
  virtual ~ConsumerTopic() = default;
  // Both under the consumer's lock.
  virtual int32_t topic_uniq() const = 0;
  virtual int64_t update_seq() const = 0;
  // At least 1 for a change-data topic.
  virtual int32_t cdc_version() const = 0;
  // The source table's family paths. The maps do not change while a row is decoded: a reset
  // makes new ones.
  virtual ChangeDataMaps change_data_maps() const = 0;
};

// What the fetchers, feed buffers and result sets of a consumer need of the consumer that owns
// them. Everything they keep is guarded by lock(), which no one holds across a request or a wait;
// the calls below are made with it held unless they say otherwise.
class ConsumerState {
 public:
  virtual ~ConsumerState() = default;

  virtual Mutex& lock() = 0;
  virtual QuorelClient& streams() = 0;  // The consumer's client base and its open streams.
  virtual const QuorelConfig& config() const = 0;
  virtual std::string listener_id() const = 0;

  // The poll's lists: partitions with rows or an error to hand out, and partitions whose error or
  // end an entry of its own reports (-1 for the end of a partition).
  virtual void AddFeedToHasDataList(const std::shared_ptr<FeedBuffer>& feed) = 0;
  virtual void RemoveFeedFromHasDataList(FeedBuffer& feed) = 0;
  virtual size_t FeedsWithErrorCount() const = 0;
  virtual void AddTopicFeedToFeedWithErrorList(std::unique_ptr<QuorelTopicFeed> feed,
                                               int error) = 0;
  // Wakes the polls that wait for rows.
  virtual void BroadcastPoll() = 0;
  // A fetcher begins to take a few rows into their scanners, with the lock let go, and ends:
  // the polls that wait are woken as it begins, and watch for the rows rather than sleeping again.
  virtual void RowsArriving() = 0;
  virtual void RowsArrived() = 0;

  // Fetch scheduling: a helper for `fetcher` when one may run; the partitions of a failed fetch,
  // whose server is found again (called without the lock).
  virtual void ScheduleMessageFetcherHelper(MessageFetcher& fetcher) = 0;
  virtual void RetryFeedsAndMoveToCorrectFetcher(
      MessageFetcher& fetcher, std::vector<std::shared_ptr<FeedBuffer>> feeds) = 0;
  // Gives back fetch memory that rows did not keep, or that a released scanner held.
  virtual void ReleaseBufferMemClaim(int64_t bytes, bool wake) = 0;

  // Positions: where a partition without one starts (ENOENT under the rule "none"), and its last
  // offset from the server's statistics. Both are called without the lock.
  virtual int GetStartOffset(FeedBuffer& feed, int64_t* offset) = 0;
  virtual int FindLastSeqNum(const QuorelTopicFeed& feed, int32_t uniq, int64_t* last) = 0;
};

}  // namespace vorn::fs
