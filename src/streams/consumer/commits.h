#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/mutex.h"

namespace vorn::fs {

class FeedBuffer;
class Listener;
class ListenerCommitCallback;
class QuorelTopicFeed;

// A consumer's commits: per partition, the offset from which it (or its successor in the group)
// resumes, with an optional metadata text. With a group the commit is a conditional write of the
// partition's cursor row, which a member that no longer owns the partition cannot pass; without one
// it is the feed buffer's committed offset in memory. Commits are synchronous or run later on the
// write queue, of given partitions or of everything consumed so far.
//
// A call-back is told the outcome exactly once: a synchronous commit always tells it, an
// asynchronous one when the call returned 0; otherwise it is destroyed untold. Each report carries
// arrays of its own.
class Commits {
 public:
  explicit Commits(Listener& listener) : listener_(listener) {}
  Commits(const Commits&) = delete;
  Commits& operator=(const Commits&) = delete;

  // Commits each partition at its offset; `metadatas` is empty or has one text per partition,
  // which the commit copies. Partitions not read here are skipped. 0, EINVAL after close, or for a
  // synchronous table commit the first row that failed (EPERM for a partition the member lost).
  int CommitFeeds(std::span<QuorelTopicFeed* const> feeds, std::span<const int64_t> offsets,
                  std::span<const std::string_view> metadatas, bool sync,
                  std::unique_ptr<ListenerCommitCallback> callback);
  // Commits every partition at the offset after the last one handed out.
  int CommitAll(bool sync, std::unique_ptr<ListenerCommitCallback> callback);
  // The same, synchronous, told to the consumer's default call-back: the auto-commit thread's and
  // Close's commit.
  int CommitAllWithDefaultCallback();
  // The auto-commit thread's body: a commit of everything every "auto.commit.interval.ms" until
  // the consumer closes; Close makes the final commit itself.
  void AutoCommitThreadImpl();

 private:
  struct Batch;
  struct AsyncCommitWI;

  int CommitFeedsToServer(std::span<QuorelTopicFeed* const> feeds, std::span<const int64_t> offsets,
                          std::vector<std::string> metadatas, bool sync,
                          std::unique_ptr<ListenerCommitCallback> callback);
  int CommitFeedsToMemory(std::span<QuorelTopicFeed* const> feeds, std::span<const int64_t> offsets,
                          std::span<const std::string> metadatas,
                          std::unique_ptr<ListenerCommitCallback> callback);
  int CommitAllToServer(bool sync, ListenerCommitCallback* callback,
                        std::unique_ptr<ListenerCommitCallback> owned);
  int CommitAllToMemory(ListenerCommitCallback* callback);

  // Entered and left with the lock held. Asynchronous: queues the work item and returns 0.
  // Synchronous: writes the cursor rows, one table call per stream, with the lock released, and
  // returns the first row's failure.
  int Commit(MutexLock& lock, std::vector<std::shared_ptr<FeedBuffer>> buffers,
             std::vector<int64_t> offsets, std::vector<std::string> metadatas, bool sync,
             ListenerCommitCallback* callback, std::unique_ptr<ListenerCommitCallback> owned);
  // One stream's rows in one call; the lock is released around it. Returns the first failure.
  int SendBatch(MutexLock& lock, Batch& batch);
  // The write queue's request of an asynchronous commit.
  void processAsynRequest(AsyncCommitWI& item);
  void ProcessAsynCommitRequests(AsyncCommitWI& item);

  Listener& listener_;
};

}  // namespace vorn::fs
