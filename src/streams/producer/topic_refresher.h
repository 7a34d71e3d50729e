#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "streams/producer/topic_entry.h"

namespace vorn::fs {

class QuorelProducer;
class QuorelStreamInfo;
class QuorelTopicMetaEntry;
class TopicMetaRows;
class TopicMetadataListener;

// One topic a refresh or prune pass reports: its full name and partition count, 0 when the pass
// dropped it.
struct TopicReport {
  std::string_view name;
  int32_t partitions = 0;
};

// Hears what the producer's metadata passes changed. Called on the refresher thread with no
// producer lock held.
class TopicMetadataListener {
 public:
  virtual ~TopicMetadataListener() = default;
  virtual void OnTopicMetadata(std::span<const TopicReport> topics) = 0;
};

// A producer's topic-metadata refresher: a thread that drops topics without records for a while
// (every 5 s a prune pass; 60 idle passes, 2 beyond 1000 topics), reads every topic's metadata
// again each "metadata.max.age.ms", and single topics at once when a send buffer asks. An entry
// whose stream was made again (another table under the path) is dropped, so that the next send
// builds one on the new table; with a listener, so is every entry whose read failed. Its waits go
// by the library's clock.
//
// Thread-safe. refresherLock_ is never held with the topic table's lock.
class TopicRefresher {
 public:
  static constexpr int64_t kPrunePeriodMs = 5000;
  static constexpr int64_t kMinSleepMs = 1000;
  static constexpr size_t kBatch = 100;  // Topics read with one request.

  TopicRefresher(QuorelProducer& producer, TopicMetadataListener* listener);
  ~TopicRefresher();  // Stops.

  TopicRefresher(const TopicRefresher&) = delete;
  TopicRefresher& operator=(const TopicRefresher&) = delete;

  // Starts the thread unless it runs; a failure is retried by the next call.
  Status Start();
  bool started() const { return refresherStarted_.load(std::memory_order_acquire); }
  void Stop();

  // The passes the thread has ended since it started.
  int passes() const { return passes_.load(std::memory_order_acquire); }

  // Queues a full topic name for the next pass, once.
  void RefreshTopicMetadataForTopic(std::string_view name);

  // One pass of each, as the thread runs them.
  void RefreshTopics(bool refresh_all);
  void PruneIdleTopics();

 private:
  // Names one batch of a stream's entries in the trace.
  struct BatchLabel {
    std::string_view stream;
    size_t total = 0;  // The stream's entries in this pass.
    size_t sent = 0;   // Those of earlier batches.
  };

  // The thread's body.
  void TopicMetadataRefresher();
  // Reads the metadata rows of one batch of a stream's entries and applies each: ESTALE when the
  // table answered so, 0 when an entry was updated, else the read's outcome.
  Status RefreshBatch(QuorelStreamInfo& info, TopicMetaRows& rows,
                      const ProducerTopicEntry::BufferFactory& make,
                      std::span<const TopicEntryRef> batch, const BatchLabel& label);
  // Updates the entry from its row, or drops it when that was not read and the pass reports to a
  // listener or its stream is stale; true when it was updated.
  bool ApplyRead(QuorelStreamInfo& info, const TopicEntryRef& entry,
                 const QuorelTopicMetaEntry& meta, int status,
                 const ProducerTopicEntry::BufferFactory& make, std::vector<TopicReport>& reported);

  QuorelProducer& producer_;
  TopicMetadataListener* const listener_;

  Mutex refresherLock_;
  Condition refresherCond_;
  std::vector<std::string> topicsToRefresh_;  // Guarded by refresherLock_.
  bool shuttingDown_ = false;                 // Guarded by refresherLock_.
  std::atomic<bool> refresherStarted_ = false;
  std::atomic<int> passes_ = 0;
  std::mutex startLock_;    // Held while the thread starts or is joined, which waits.
  Thread refresherThread_;  // Started and joined under startLock_.
};

}  // namespace vorn::fs
