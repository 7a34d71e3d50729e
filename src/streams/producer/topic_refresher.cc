/*
 * Keeps a producer's cached topics current from one background thread, which drops idle topics,
 * reads metadata rows again and sleeps until the next due time or request. Requests go into a name
 * queue under refresherLock_, and a pass takes the whole queue at once and works without that
 * lock. Topics are grouped by stream, since rows are read through an opened stream, and then read
 * in batches whose results are applied entry by entry. Stop has to end the thread before the
 * producer goes, because each pass uses it.
 */
#include "streams/producer/topic_refresher.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/clock.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "streams/producer/quorel_producer.h"

namespace vorn::fs {

// Starts no thread; that is left to Start. The listener may be null, and each report checks for
// it.
TopicRefresher::TopicRefresher(QuorelProducer& producer, TopicMetadataListener* listener)
    : producer_(producer), listener_(listener) {}

TopicRefresher::~TopicRefresher() { Stop(); }

// Asks twice whether the thread runs: once cheaply without the lock, and again under it, where a
// caller that waited for another's start finds the work done. The flag is set after a successful
// start, so a failed one can be tried again.
Status TopicRefresher::Start() {
  if (started()) return Status::Ok();
  const std::lock_guard lock(startLock_);
  if (started()) return Status::Ok();
  {
    const MutexLock queue(refresherLock_);
    // Once Stop has been called, no thread is started and Ok is returned. If Stop comes just after
    // this check, it waits for startLock_ and then joins the thread started here.
    if (shuttingDown_) return Status::Ok();
  }
  VORN_TRY(refresherThread_.Start("StreamsRefresh", [this] { TopicMetadataRefresher(); }));
  refresherStarted_.store(true, std::memory_order_release);
  return Status::Ok();
}

// Releases refresherLock_ before joining, since the thread needs that lock to see the flag and
// leave its loop. A pass under way is finished first.
void TopicRefresher::Stop() {
  {
    const MutexLock queue(refresherLock_);
    shuttingDown_ = true;
    refresherCond_.NotifyAll();
  }
  const std::lock_guard lock(startLock_);
  refresherThread_.Join();
}

void TopicRefresher::RefreshTopicMetadataForTopic(std::string_view name) {
  const MutexLock lock(refresherLock_);
  // A name waits in the queue once, however many senders ask for it before the next pass.
  if (std::find(topicsToRefresh_.begin(), topicsToRefresh_.end(), name) != topicsToRefresh_.end()) {
    return;
  }
  topicsToRefresh_.emplace_back(name);
  refresherCond_.NotifyAll();
}

// Both marks start at 0, so the first pass prunes and refreshes everything if the clock already
// reads at least the period concerned. `now` is taken once at the top, so the time a pass takes
// counts towards the next period.
void TopicRefresher::TopicMetadataRefresher() {
  const int64_t maxAge = producer_.config().metadatamaxage;
  int64_t lastPrune = 0;
  int64_t lastFullRefresh = 0;
  for (;;) {
    const int64_t now = Clock::NowMs();
    if (now - lastPrune >= kPrunePeriodMs) {
      VORN_DEBUG(StreamsClient, "TopicMetadatRefresher: pruning idle topics");
      PruneIdleTopics();
      lastPrune = now;
    }
    const bool refreshAll = now - lastFullRefresh >= maxAge;
    if (refreshAll) {
      VORN_DEBUG(StreamsClient, "TopicMetadatRefresher: refreshing all topics");
      lastFullRefresh = now;
    }
    // Called on every pass; if neither a full refresh is due nor a name queued, it finds no
    // streams and returns.
    RefreshTopics(refreshAll);
    passes_.fetch_add(1, std::memory_order_acq_rel);
    // Held from the shutdown check into the wait, so a Stop or a request can't slip in between and
    // have its notification missed.
    MutexLock lock(refresherLock_);
    if (shuttingDown_) break;
    // Whole seconds, as the deadline has always been given.
    const int64_t wake = std::max(std::min(lastPrune + kPrunePeriodMs, lastFullRefresh + maxAge),
                                  Clock::NowMs() + kMinSleepMs);
    // The division drops the remainder: a wake time of 60900 ms becomes a deadline of 60 s, so the
    // thread may wake up to 999 ms before something is due.
    const MonoTime deadline = MonoTime(Seconds(wake / 1000));
    // A name queued during the pass makes the condition true at once, so it gets its own pass
    // without a sleep. The minimum sleep therefore holds back timed passes, not requests.
    refresherCond_.WaitUntil(lock, deadline,
                             [this] { return shuttingDown_ || !topicsToRefresh_.empty(); });
    if (shuttingDown_) break;
  }
  VORN_DEBUG(StreamsClient, "TopicMetadatRefresher: exiting");
}

void TopicRefresher::PruneIdleTopics() {
  // Read before TakeIdle, so that the traced time goes by the table's size at the start. A period
  // of 60000 ms and 5 passes, for instance, would give 300 seconds.
  const bool crowded = producer_.topics().size() > ProducerTopicTable::kCrowded;
  const std::vector<TopicEntryRef> idle = producer_.topics().TakeIdle();
  if (idle.empty()) return;
  const int32_t seconds =
      static_cast<int32_t>(kPrunePeriodMs / 1000) *
      (crowded ? ProducerTopicTable::kIdlePassesCrowded : ProducerTopicTable::kIdlePasses);
  std::vector<TopicReport> dropped;
  for (const TopicEntryRef& entry : idle) {
    VORN_DEBUG(StreamsClient, "Deleting idle topic (been inactive for %d sec or more): %s", seconds,
               entry->fullName());
    // The buffers flush and end here, with no lock held.
    SendBuffers released = entry->Close();
    released.clear();
    // A dropped topic is reported with 0 partitions, in one call for the whole pass after the last
    // buffer has been let go.
    dropped.push_back({.name = entry->fullName(), .partitions = 0});
  }
  if (listener_ != nullptr) listener_->OnTopicMetadata(dropped);
}

namespace {

// The entries of one stream that a pass reads again, in the order collected.
using StreamTopics = std::map<std::string, std::vector<TopicEntryRef>, std::less<>>;

// The entries a pass reads: every topic's, or those of the names queued, each once.
StreamTopics CollectTopics(ProducerTopicTable& topics, const std::vector<std::string>& names,
                           bool refresh_all) {
  StreamTopics streams;
  size_t count = 0;
  // Compares entries by pointer within their stream's list. The stream name is copied into the map
  // key before the entry is moved, as the name is a view into the entry.
  const auto add = [&](TopicEntryRef entry) {
    std::vector<TopicEntryRef>& list = streams[std::string(entry->streamName())];
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    list.push_back(std::move(entry));
    ++count;
  };
  // A full refresh takes in the whole table, so the queued names need no lookup of their own.
  if (refresh_all) {
    for (TopicEntryRef& entry : topics.All()) add(std::move(entry));
  } else {
    for (const std::string& name : names) {
      TopicEntryRef entry = topics.Find(name);
      // A topic can leave the table between the request and this pass; the others are still
      // refreshed.
      if (entry == nullptr) {
        VORN_ERROR(StreamsClient, "TopicEntry not found for requested refresh topic %s", name);
        continue;
      }
      add(std::move(entry));
    }
  }
  VORN_DEBUG(StreamsClient, "TopicMetadataRefresher: collected %d streams %d topics, refreshAll %d",
             static_cast<int>(streams.size()), static_cast<int>(count), refresh_all ? 1 : 0);
  return streams;
}

}  // namespace

void TopicRefresher::RefreshTopics(bool refresh_all) {
  std::vector<std::string> names;
  {
    const MutexLock lock(refresherLock_);
    // Swapping empties the queue in one step, so names that arrive from here on belong to the next
    // pass and their senders don't wait for row reads.
    names.swap(topicsToRefresh_);
  }
  const StreamTopics streams = CollectTopics(producer_.topics(), names, refresh_all);

  for (const auto& [stream, entries] : streams) {
    VORN_DEBUG(StreamsClient, "Start refresh topic meta entry for stream %s, numtopics %d", stream,
               static_cast<int>(entries.size()));
    bool opened = false;
    const Status done = producer_.WithStream(stream, true, [&](QuorelStreamInfo& info) -> Status {
      opened = true;
      TopicMetaRows rows(producer_, info);
      const ProducerTopicEntry::BufferFactory make = producer_.BufferFactoryFor(info);
      Status last;
      // The last batch may be short: 250 entries with a batch size of 100 would go as 100, 100 and
      // 50.
      for (size_t from = 0; from < entries.size(); from += kBatch) {
        const size_t n = std::min(kBatch, entries.size() - from);
        last = RefreshBatch(info, rows, make, {entries.data() + from, n},
                            {.stream = stream, .total = entries.size(), .sent = from});
      }
      return last;
    });
    if (!opened) {
      VORN_ERROR(StreamsClient, "TopicMetadataRefresher: error opening stream %s (%d)", stream,
                 done.code());
    }
  }
}

// Keys, rows and read results share the batch's order, so index i means the same topic in all of
// them. Each row has its own status, so one failing topic doesn't keep the others from being
// updated.
Status TopicRefresher::RefreshBatch(QuorelStreamInfo& info, TopicMetaRows& rows,
                                    const ProducerTopicEntry::BufferFactory& make,
                                    std::span<const TopicEntryRef> batch, const BatchLabel& label) {
  const size_t n = batch.size();
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const TopicEntryRef& entry : batch) {
    keys.push_back(QuorelKeyFormat::EncodeTopicMetaKey(entry->topicName()));
  }
  std::vector<QuorelTopicMetaEntry> metas(n);
  std::vector<TopicMetaRead> reads(n);
  const Status read = rows.LookupTopicMetaEntries(keys, {}, false, metas, reads);
  VORN_DEBUG(StreamsClient,
             "Updating topic meta entry for stream %s, numtopics %d, numTopicsSentSoFar %d, "
             "numTopicsJustSent %d err %d",
             label.stream, static_cast<int>(label.total), static_cast<int>(label.sent),
             static_cast<int>(n), read.code());
  std::vector<TopicReport> reported;
  bool updated = false;
  bool staleTable = false;
  for (size_t i = 0; i < n; ++i) {
    // Collects ESTALE as the read gave it. ApplyRead gets the status by value, so the ESTALE it
    // sets itself for a changed fid doesn't count here: in that case the stream opened is already
    // the new one.
    staleTable = staleTable || reads[i].status == ESTALE;
    if (ApplyRead(info, batch[i], metas[i], reads[i].status, make, reported)) updated = true;
  }
  if (listener_ != nullptr && !reported.empty()) listener_->OnTopicMetadata(reported);
  // A table that answers ESTALE is gone: it leaves the cache, so that the next open finds the
  // stream made again under its path.
  return staleTable ? Status(ESTALE) : (updated ? Status::Ok() : read);
}

// Returns true when the row was applied to the entry. On failure the entry is either left as it
// was or taken out of the table and closed.
bool TopicRefresher::ApplyRead(QuorelStreamInfo& info, const TopicEntryRef& entry,
                               const QuorelTopicMetaEntry& meta, int status,
                               const ProducerTopicEntry::BufferFactory& make,
                               std::vector<TopicReport>& reported) {
  // A table made again under the stream's path: the entry's jobs would all be refused.
  if (status == 0 && info.fid() != entry->streamFid()) status = ESTALE;
  if (status != 0) {
    VORN_ERROR(StreamsClient, "LookupTopicMetaEntries for topic %s hit error %d", entry->fullName(),
               status);
    // Without a listener, an error other than ESTALE leaves the topic cached with its old
    // metadata, for a later pass to read again. With a listener, any error drops it.
    if (listener_ != nullptr || status == ESTALE) {
      // Another thread may have replaced the entry since it was collected; the newer one must stay
      // in the table.
      if (producer_.topics().RemoveIfSame(entry)) {
        SendBuffers released = entry->Close();
      }
    }
    return false;
  }
  // Taken before the update, which can change it: a topic growing from 4 to 6 partitions is
  // reported with 4.
  const int32_t before = entry->snapshot().numPartitions;
  SendBuffers released = entry->UpdateTopicMetaEntry(meta, make);
  // The update has released the entry's lock by now, so the buffers let go of can flush here while
  // senders use the new ones.
  released.clear();
  if (listener_ != nullptr) reported.push_back({.name = entry->fullName(), .partitions = before});
  return true;
}

}  // namespace vorn::fs
