#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

class FeedBuffer;
class Listener;
class ListenerRebalanceCallback;
class MessageFetcher;
class QuorelTopicFeed;
class RpcBinding;
class VorClient;
class ListenerTopicEntry;

// A consumer's partition subscription map and fetcher placement: one feed buffer per partition it
// reads, each on the fetcher of its server; the rebalance call-backs around adding and removing
// partitions; pausing and resuming; and the lists of assigned and paused partitions.
//
// Unless it says otherwise, every call is made with the consumer's lock held, through `lock` where
// the call may release it (around a stream open or a call-back); state read before such a call
// must be read again after it.
class PartitionMap {
 public:
  using Partitions = std::span<QuorelTopicFeed* const>;

  // What DisablePolling and EnablePolling mark: nothing, or the caller's pause and resume.
  enum EditPollContext { kNoMark = 0, kPause = 1, kResume = 2 };

  explicit PartitionMap(Listener& listener) : listener_(listener) {}
  PartitionMap(const PartitionMap&) = delete;
  PartitionMap& operator=(const PartitionMap&) = delete;

  // Both locks held. Gives every partition not in the map a feed buffer, then runs the assign
  // call-back, if any, with the whole list; the first buffer that cannot be made ends the call
  // with its error, keeping those made before. EINVAL once closed.
  int SubscribeLockHeld(MutexLock& lock, Partitions partitions,
                        const std::shared_ptr<ListenerTopicEntry>& entry,
                        const std::shared_ptr<ListenerRebalanceCallback>& callback);
  // Both locks held. Runs the revoke call-back, if any (for an empty list too), then removes the
  // partitions. EINVAL once closed, unless Close itself revokes.
  int UnsubscribeLockHeld(MutexLock& lock, Partitions partitions,
                          const std::shared_ptr<ListenerRebalanceCallback>& callback);
  // Takes the partitions off their fetchers; they stay in the map until the group's unsubscription
  // is done. Partitions that the map does not know are skipped.
  void MarkFeedForUnsubscribe(Partitions partitions);

  // A new feed buffer of `partition`, positioned at `startOffset` when given. Opens the stream with
  // the lock released.
  Result<std::shared_ptr<FeedBuffer>> CreateNewFeedBuffer(
      MutexLock& lock, QuorelTopicFeed& partition, const std::shared_ptr<ListenerTopicEntry>& entry,
      std::optional<int64_t> startOffset);
  // Enters the buffer in the map and on the fetcher without binding of its client core, from where
  // the fetch scheduling moves it to its server's.
  void AddFeedBufferToSubscriptionMap(const std::shared_ptr<FeedBuffer>& buffer,
                                      std::optional<int64_t> startOffset);
  // Takes the partition's buffer off its fetcher and out of the map; nothing when it has none.
  void RemoveFeedFromSubcriptionMap(MutexLock& lock, QuorelTopicFeed& partition);
  // Takes a subscribed buffer off its fetcher.
  void RemoveFeedFromMessageFetcherMap(FeedBuffer& buffer);
  // The fetcher of a server and client core, made and started on first use.
  MessageFetcher& LookupAndCreate(const std::vector<RpcBinding*>& bindings, VorClient& client);
  // The fetcher a subscribed buffer is on; null when it is on none.
  MessageFetcher* FetcherOf(const FeedBuffer& buffer) const;
  // The buffer of a partition, which it normalises first; null when the map has none.
  std::shared_ptr<FeedBuffer> LookupFeed(QuorelTopicFeed& partition) const;

  // Stop and start fetching the partitions of the map that are subscribed.
  void DisablePolling(Partitions partitions, EditPollContext context);
  void EnablePolling(Partitions partitions, EditPollContext context);

  // Take the locks themselves; safe from a rebalance call-back. A new handle per partition.
  // EINVAL once closed.
  int GetAssignmentList(std::vector<std::unique_ptr<QuorelTopicFeed>>* out);
  int Paused(std::vector<std::unique_ptr<QuorelTopicFeed>>* out);

 private:
  // Runs `call` with the lock released, as the rebalance call-back thread.
  template <typename Call>
  void RunCallback(MutexLock& lock, Call&& call);

  Listener& listener_;
};

}  // namespace vorn::fs
