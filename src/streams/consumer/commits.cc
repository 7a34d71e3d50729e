#include "streams/consumer/commits.h"

#include <cerrno>
#include <map>
#include <utility>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/io/write/write_queue.h"
#include "proto/dbfilters.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/consumer_state.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

constexpr int kCompareLessOrEqual = LESS_OR_EQUAL;

// A new handle of a buffer's partition, for a report.
std::unique_ptr<QuorelTopicFeed> CopyHandle(const QuorelTopicFeed& feed) {
  auto copy =
      std::make_unique<QuorelTopicFeed>(feed.stream(), feed.topic(), feed.partition(), false);
  copy->Normalize();
  return copy;
}

CommitReport ReportOf(std::span<const std::shared_ptr<FeedBuffer>> buffers,
                      std::span<const int64_t> offsets, std::span<const std::string> metadatas) {
  CommitReport report;
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i] == nullptr) continue;
    report.feeds.push_back(CopyHandle(buffers[i]->topic_feed()));
    report.offsets.push_back(offsets[i]);
    if (!metadatas.empty()) report.metadatas.push_back(metadatas[i]);
  }
  return report;
}

// A failure as the callers see it: positive.
int Positive(int code) { return code < 0 ? -code : code; }

}  // namespace

// One row of a batch: the cursor update of one partition.
struct CursorUpdate {
  std::string key;
  std::shared_ptr<FeedBuffer> buffer;
  int64_t offset = 0;
  std::string metadata;
  bool hasMetadata = false;
  // What the row and its condition are made of, read under the lock.
  int64_t assignSeq = 0;
  int64_t lastReadTime = 0;
  int64_t committedBefore = -1;
};

// One row's outcome: a written row becomes the partition's committed offset and metadata.
static void CursorCommitClbk(CursorUpdate& update, int status) {
  if (status != 0) return;
  update.buffer->committedOffset_ = update.offset;
  if (update.hasMetadata) update.buffer->committedMetadata_ = update.metadata;
}

// The rows of one stream, written in one table call.
struct Commits::Batch {
  StreamRef stream;
  std::vector<CursorUpdate> updates;
};

// An asynchronous commit waiting on the write queue. It owns copies of everything it commits.
struct Commits::AsyncCommitWI {
  std::vector<std::shared_ptr<FeedBuffer>> buffers;
  std::vector<int64_t> offsets;
  std::vector<std::string> metadatas;
  std::unique_ptr<ListenerCommitCallback> owned;
  ListenerCommitCallback* callback = nullptr;
};

int Commits::CommitFeeds(std::span<QuorelTopicFeed* const> feeds, std::span<const int64_t> offsets,
                         std::span<const std::string_view> metadatas, bool sync,
                         std::unique_ptr<ListenerCommitCallback> callback) {
  if (offsets.size() < feeds.size() || (!metadatas.empty() && metadatas.size() < feeds.size())) {
    return EINVAL;
  }
  std::vector<std::string> copies;
  if (!metadatas.empty()) copies.assign(metadatas.begin(), metadatas.begin() + feeds.size());
  if (listener_.hasGroup()) {
    return CommitFeedsToServer(feeds, offsets, std::move(copies), sync, std::move(callback));
  }
  return CommitFeedsToMemory(feeds, offsets, copies, std::move(callback));
}

int Commits::CommitAll(bool sync, std::unique_ptr<ListenerCommitCallback> callback) {
  ListenerCommitCallback* told = callback.get();
  if (listener_.hasGroup()) return CommitAllToServer(sync, told, std::move(callback));
  const int status = CommitAllToMemory(told);
  return status;
}

void Commits::AutoCommitThreadImpl() {
  const int64_t interval = listener_.config().autocommitinterval;
  MutexLock lock(listener_.lock_);
  while (!listener_.closed_) {
    // Commits that end meanwhile signal commitCond_ too: only Close cuts the interval short.
    listener_.commitCond_.WaitUntil(lock, DeadlineAfterMs(interval),
                                    [this] { return listener_.closed_; });
    if (listener_.closed_) return;  // Close makes the final commit itself.
    ++listener_.pendingCommits_;
    lock.unlock();
    (void)CommitAllWithDefaultCallback();
    lock.lock();
    if (--listener_.pendingCommits_ == 0) listener_.commitCond_.NotifyAll();
  }
}

int Commits::CommitAllWithDefaultCallback() {
  ListenerCommitCallback* told = listener_.commitCallback_.get();
  if (listener_.hasGroup()) return CommitAllToServer(true, told, nullptr);
  return CommitAllToMemory(told);
}

int Commits::CommitFeedsToServer(std::span<QuorelTopicFeed* const> feeds,
                                 std::span<const int64_t> offsets,
                                 std::vector<std::string> metadatas, bool sync,
                                 std::unique_ptr<ListenerCommitCallback> callback) {
  MutexLock lock(listener_.lock_);
  int status = 0;
  CommitReport report;
  if (listener_.closed_) {
    VORN_DEBUG(StreamsListener, "Commit failed as ListenerImpl is marked for close");
    status = EINVAL;
  } else {
    std::vector<std::shared_ptr<FeedBuffer>> buffers;
    std::vector<int64_t> chosen;
    std::vector<std::string> texts;
    for (size_t i = 0; i < feeds.size(); ++i) {
      feeds[i]->Normalize();
      feeds[i]->PopulateHashCode();
      const auto found = listener_.feedMap_.find(feeds[i]);
      // Partitions not read here are skipped.
      if (found == listener_.feedMap_.end()) continue;
      buffers.push_back(found->second);
      chosen.push_back(offsets[i]);
      if (!metadatas.empty()) texts.push_back(std::move(metadatas[i]));
    }
    if (sync && callback != nullptr) report = ReportOf(buffers, chosen, texts);
    ListenerCommitCallback* told = callback.get();
    status = Commit(lock, std::move(buffers), std::move(chosen), std::move(texts), sync, told,
                    sync ? nullptr : std::move(callback));
  }
  const bool reportIt = !listener_.closed_;
  lock.unlock();
  if (sync && callback != nullptr) {
    callback->OnCommitCompletion(status, std::move(report), reportIt);
  }
  return status;
}

int Commits::CommitFeedsToMemory(std::span<QuorelTopicFeed* const> feeds,
                                 std::span<const int64_t> offsets,
                                 std::span<const std::string> metadatas,
                                 std::unique_ptr<ListenerCommitCallback> callback) {
  MutexLock lock(listener_.lock_);
  int status = 0;
  CommitReport report;
  if (listener_.closed_) {
    VORN_DEBUG(StreamsListener, "Commit failed as ListenerImpl is marked for close");
    status = EINVAL;
  } else {
    for (size_t i = 0; i < feeds.size(); ++i) {
      feeds[i]->Normalize();
      feeds[i]->PopulateHashCode();
      const auto found = listener_.feedMap_.find(feeds[i]);
      if (found == listener_.feedMap_.end()) continue;
      FeedBuffer& buffer = *found->second;
      buffer.committedOffset_ = offsets[i];
      if (!metadatas.empty()) buffer.committedMetadata_ = metadatas[i];
      if (callback != nullptr) {
        report.feeds.push_back(CopyHandle(buffer.topic_feed()));
        report.offsets.push_back(offsets[i]);
        if (!metadatas.empty()) report.metadatas.push_back(metadatas[i]);
      }
    }
  }
  const bool reportIt = !listener_.closed_;
  lock.unlock();
  if (callback != nullptr) callback->OnCommitCompletion(status, std::move(report), reportIt);
  return 0;
}

int Commits::CommitAllToServer(bool sync, ListenerCommitCallback* callback,
                               std::unique_ptr<ListenerCommitCallback> owned) {
  MutexLock lock(listener_.lock_);
  const bool onClose = listener_.commitOnClose_;
  int status = 0;
  CommitReport report;
  if (listener_.closed_ && !onClose) {
    VORN_DEBUG(StreamsListener, "Commit failed as ListenerImpl is marked for close");
    status = EINVAL;
  } else {
    std::vector<std::shared_ptr<FeedBuffer>> buffers;
    std::vector<int64_t> offsets;
    for (const auto& [handle, buffer] : listener_.feedMap_) {
      if (buffer->isSnapshot_) continue;
      if (buffer->lastReadOff_ + 1 == buffer->committedOffset_) continue;
      int64_t offset = buffer->lastReadOff_ + 1;
      if (buffer->lastReadOff_ == FeedBuffer::kInvalidOffset) {
        // Nothing handed out: only a start that a seek or a cursor set is worth storing. A seek to
        // the beginning (-1) names no offset, and a cursor never goes below 0. A start found under
        // an older assignment number stays unstored: the partition may have been another
        // member's since, whose commit it would undo with this member's newer number.
        if (!buffer->startOffsetValid_ || buffer->startOffset_ < 0 ||
            buffer->startOffset_ == buffer->committedOffset_ ||
            buffer->startAssignSeq_ != buffer->assignSeqNum()) {
          continue;
        }
        offset = buffer->startOffset_;
      }
      buffers.push_back(buffer);
      offsets.push_back(offset);
    }
    if (sync && callback != nullptr) report = ReportOf(buffers, offsets, {});
    status = Commit(lock, std::move(buffers), std::move(offsets), {}, sync, callback,
                    sync ? nullptr : std::move(owned));
  }
  const bool reportIt = onClose || !listener_.closed_;
  lock.unlock();
  if (sync && callback != nullptr) {
    callback->OnCommitCompletion(status, std::move(report), reportIt);
  }
  return status;
}

int Commits::CommitAllToMemory(ListenerCommitCallback* callback) {
  MutexLock lock(listener_.lock_);
  const bool onClose = listener_.commitOnClose_;
  int status = 0;
  CommitReport report;
  if (listener_.closed_ && !onClose) {
    VORN_DEBUG(StreamsListener, "Commit failed as ListenerImpl is marked for close");
    status = EINVAL;
  } else {
    for (const auto& [handle, buffer] : listener_.feedMap_) {
      // A buffer that has handed out nothing is not committed here.
      if (buffer->lastReadOff_ == FeedBuffer::kInvalidOffset) continue;
      if (buffer->lastReadOff_ + 1 == buffer->committedOffset_) continue;
      buffer->committedOffset_ = buffer->lastReadOff_ + 1;
      if (callback != nullptr) {
        report.feeds.push_back(CopyHandle(buffer->topic_feed()));
        report.offsets.push_back(buffer->committedOffset_);
      }
    }
    listener_.commitOnClose_ = false;
  }
  const bool reportIt = onClose || !listener_.closed_;
  lock.unlock();
  if (callback != nullptr) callback->OnCommitCompletion(status, std::move(report), reportIt);
  return status;
}

int Commits::Commit(MutexLock& lock, std::vector<std::shared_ptr<FeedBuffer>> buffers,
                    std::vector<int64_t> offsets, std::vector<std::string> metadatas, bool sync,
                    ListenerCommitCallback* callback,
                    std::unique_ptr<ListenerCommitCallback> owned) {
  if (listener_.closed_ && !listener_.commitOnClose_) return EINVAL;
  // One commit may run after close: the one that Close lets through.
  listener_.commitOnClose_ = false;
  if (!sync) {
    auto item = std::make_shared<AsyncCommitWI>();
    item->buffers = std::move(buffers);
    item->offsets = std::move(offsets);
    item->metadatas = std::move(metadatas);
    item->owned = std::move(owned);
    item->callback = item->owned != nullptr ? item->owned.get() : callback;
    ++listener_.pendingCommits_;
    // The consumer outlives the request: its destruction waits for pendingCommits_ to be 0.
    WriteQueue::Get().ScheduleAsyncRequest(
        [this, item = std::move(item)] { processAsynRequest(*item); });
    return 0;
  }
  std::map<std::string, Batch> batches;
  const std::string& group = listener_.groupId();
  for (size_t i = 0; i < buffers.size(); ++i) {
    std::shared_ptr<FeedBuffer>& buffer = buffers[i];
    if (buffer == nullptr || buffer->isSnapshot_) continue;
    const QuorelTopicFeed& feed = buffer->topic_feed();
    const int32_t uniq = buffer->topic() != nullptr ? buffer->topic()->topic_uniq() : 0;
    Result<std::string> key =
        QuorelKeyFormat::EncodeListenerCommitOffsetKey(feed.topic(), uniq, feed.partition(), group);
    if (!key.ok()) continue;
    Batch& batch = batches[buffer->stream()->name()];
    if (batch.stream == nullptr) batch.stream = buffer->stream();
    CursorUpdate update{.key = *std::move(key),
                        .buffer = buffer,
                        .offset = offsets[i],
                        .hasMetadata = !metadatas.empty(),
                        .assignSeq = buffer->assignSeqNum(),
                        .lastReadTime = buffer->lastReadTime_,
                        .committedBefore = buffer->committedOffset_};
    if (!metadatas.empty()) update.metadata = metadatas[i];
    VORN_INFO(StreamsListener, "Committing offset for %s as %ld lastReadOff %ld commitOff %ld",
              feed.topic(), static_cast<long>(update.assignSeq),
              static_cast<long>(buffer->lastReadOff_), static_cast<long>(update.offset));
    batch.updates.push_back(std::move(update));
  }
  int first = 0;
  for (auto& [name, batch] : batches) {
    const int sent = SendBatch(lock, batch);
    if (first == 0) first = sent;
  }
  return first;
}

int Commits::SendBatch(MutexLock& lock, Batch& batch) {
  const bool conditional = !listener_.assigned_;
  lock.unlock();
  QuorelStreamInfo& stream = *batch.stream;
  const size_t n = batch.updates.size();
  Arena arena;
  std::vector<FilterMsg> conditions(conditional ? n : 0);
  std::vector<FilterMsg*> conditionPointers;
  std::vector<JsonRecord*> rows;
  int call = 0;
  {
    const ScopedIdentity as(listener_.identity());
    const Result<int32_t> family = stream.client().Attached<TableClient>().opener().GetFamilyId(
        stream.table(), D().cfcursors().c_str());
    call = family.ok() ? 0 : Positive(family.code());
    for (size_t i = 0; call == 0 && i < n; ++i) {
      const CursorUpdate& update = batch.updates[i];
      if (conditional) {
        // The member still owns the partition: the stored assignment number is not newer than its
        // own. A first commit may also find no row at all.
        FilterMsg owned;
        if (const Status built = BuildFilterForLongValueMatch(
                &owned, kCompareLessOrEqual, *family, D().fassignseqnumwithv(), update.assignSeq);
            !built.ok()) {
          call = Positive(built.code());
          break;
        }
        if (update.committedBefore == -1) {
          FilterMsg absent;
          BuildFilterForDocExistence(&absent, false);
          BuildFilterUnion(&conditions[i], absent, owned);
        } else {
          conditions[i] = std::move(owned);
        }
        conditionPointers.push_back(&conditions[i]);
      }
      JsonRecord* row = JsonRecord::New(arena, update.key);
      JsonRecord* cursor = JsonRecord::New(arena);
      (void)cursor->set(D().fcursor(), update.offset);
      (void)cursor->set(D().ftimestamp(), update.lastReadTime);
      (void)cursor->set(D().fassignseqnum(), update.assignSeq);
      if (update.hasMetadata && !update.metadata.empty()) {
        (void)cursor->setString(D().fmetadata(), update.metadata);
      }
      if (const Status set = row->set(D().cfcursors(), cursor); !set.ok()) {
        call = Positive(set.code());
        break;
      }
      rows.push_back(row);
    }
  }
  int* errors = nullptr;
  bool* written = nullptr;
  if (call == 0) {
    const ScopedIdentity as(listener_.identity());
    const int overall =
        jsonCheckAndPut(stream.inode(), arena, conditional ? conditionPointers.data() : nullptr,
                        rows, &errors, &written, listener_.isChangelog());
    if (errors == nullptr || written == nullptr) call = Positive(overall != 0 ? overall : EIO);
  }
  lock.lock();
  // Each row is judged by its own outcome: its error, else whether its condition held.
  int first = 0;
  for (size_t i = 0; i < n; ++i) {
    CursorUpdate& update = batch.updates[i];
    int status = call;
    if (status == 0 && errors[i] != 0) status = Positive(errors[i]);
    if (status == 0 && !written[i]) {
      VORN_ERROR(StreamsListener,
                 "Cursor updates failed due to checkAndPut condition for key %s on fid "
                 "%llu.%llu.%llu assignSeq %ld prevCommitOffset %ld curCommitOff %ld",
                 DumpPrintableString(update.key), stream.fid(), static_cast<long>(update.assignSeq),
                 static_cast<long>(update.buffer->committedOffset_),
                 static_cast<long>(update.offset));
      status = EPERM;
    }
    CursorCommitClbk(update, status);
    if (status != 0 && first == 0) first = status;
  }
  if (first != 0) VORN_ERROR(StreamsListener, "Cursor updates failed with err %d", first);
  return first;
}

void Commits::processAsynRequest(AsyncCommitWI& item) {
  ProcessAsynCommitRequests(item);
  // The work item goes with the request, and with it the copies it owned.
}

void Commits::ProcessAsynCommitRequests(AsyncCommitWI& item) {
  MutexLock lock(listener_.lock_);
  CommitReport report;
  if (item.callback != nullptr) report = ReportOf(item.buffers, item.offsets, item.metadatas);
  const int status = Commit(lock, std::move(item.buffers), std::move(item.offsets),
                            std::move(item.metadatas), true, item.callback, nullptr);
  const bool reportIt = !listener_.closed_;
  // The call-back is told before the pending count falls, so that a close that waits for the
  // count to reach 0 finds every outcome told.
  if (item.callback != nullptr) {
    lock.unlock();
    item.callback->OnCommitCompletion(status, std::move(report), reportIt);
    item.owned.reset();
    item.callback = nullptr;
    lock.lock();
  }
  if (--listener_.pendingCommits_ == 0) listener_.commitCond_.NotifyAll();
}

}  // namespace vorn::fs
