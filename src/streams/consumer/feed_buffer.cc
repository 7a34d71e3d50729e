#include "streams/consumer/feed_buffer.h"

#include "base/arena.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/io/write/write_queue.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/consumer_state.h"
#include "streams/consumer/fetched_row.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_key_format.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_indexes.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// Offsets that one row key can stand for: a scan starts this far before the offset it wants.
int64_t LookBack() { return quorelInternalDefaults().maxmsgsperrow(); }

constexpr int kCdcRecordFormat = 1;  // The consumer wants the change rows as they are.

}  // namespace

FeedBuffer::FeedBuffer(ConsumerState& consumer, std::unique_ptr<QuorelTopicFeed> topic_feed,
                       StreamRef stream, std::shared_ptr<const ConsumerTopic> topic,
                       std::optional<int64_t> start_offset)
    : consumer_(consumer),
      topic_feed_(std::move(topic_feed)),
      stream_(std::move(stream)),
      topic_(std::move(topic)) {
  if (start_offset) {
    startOffset_ = *start_offset;
    startOffsetValid_ = true;
    startAssignSeq_ = assignSeqNum();
  }
  isSnapshot_ =
      stream_->client().Attached<TableClient>().indexes().VerifySnapshotInode(stream_->table());
}

FeedBuffer::~FeedBuffer() {
  int last = 0;
  if (scanner_ != nullptr) {
    last = scanner_->error();
    if (!memoryGivenBack_) consumer_.ReleaseBufferMemClaim(scanner_->MemoryUsage(), false);
    // The consumer never runs a fetch of the scanner's own, so nothing is waited for: the last
    // holder of a feed may hold the consumer's lock.
    scanner_.reset();
  }
  // A stale stream leaves the cache, so that the next open opens its table again.
  consumer_.streams().CloseStream(stream_, last);
  if (last == ESTALE && stream_.use_count() == 1) {
    WriteQueue::Get().ScheduleAsyncRequest([held = std::move(stream_)]() mutable { held.reset(); });
  }
}

void FeedBuffer::LetGo(MutexLock& lock, std::shared_ptr<FeedBuffer> feed) {
  if (feed == nullptr) return;
  // Owners let go under the lock, so a share that is not the last goes at once: were it let go
  // without the lock, another owner could meanwhile find its own share not the last as well,
  // and whichever went last would destroy the feed with its memory still counted.
  if (feed.use_count() > 1) {
    feed.reset();
    return;
  }
  // Under the lock nobody takes a new share of a feed that has no other owner.
  if (feed->scanner_ != nullptr && !feed->memoryGivenBack_) {
    feed->consumer_.ReleaseBufferMemClaim(feed->scanner_->MemoryUsage(), false);
    feed->memoryGivenBack_ = true;
  }
  lock.unlock();
  feed.reset();
  lock.lock();
}

void FeedBuffer::DecRefCount(MutexLock& lock) {
  // The subscription map's hold is the one left: no fetch or poll result holds the feed now.
  if (--holds_ == 1 && subscribed_ && !pollingEnabled_) ReleaseScanner(lock);
}

void FeedBuffer::ReleaseScanner(MutexLock& lock) {
  std::shared_ptr<Scanner> scanner = std::move(scanner_);
  if (scanner == nullptr) return;
  consumer_.ReleaseBufferMemClaim(scanner->MemoryUsage(), false);
  lock.unlock();
  scanner->Close();
  lock.lock();
}

int64_t FeedBuffer::assignSeqNum() const { return topic_ != nullptr ? topic_->update_seq() : 0; }

bool FeedBuffer::needCDCDecoder() const {
  return topic_ != nullptr && topic_->cdc_version() >= 1 &&
         consumer_.config().cdcopenformattype != kCdcRecordFormat;
}

Status FeedBuffer::InitNewScanner() {
  const QuorelTopicFeed& feed = *topic_feed_;
  const int32_t uniq = topic_ != nullptr ? topic_->topic_uniq() : 0;
  const int64_t from = startOffset_ >= LookBack() ? startOffset_ - LookBack() : 0;
  VORN_ASSIGN(std::string start,
              QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq, from, false));
  VORN_ASSIGN(std::string stop,
              QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq));
  VORN_INFO(StreamsListener, "Constructed start key:[%s] stop key:[%s] startOffset %llu",
            DumpPrintableString(start), DumpPrintableString(stop),
            static_cast<unsigned long long>(startOffset_));
  ScopedIdentity as(consumer_.streams().identity());
  auto scanner = std::make_shared<Scanner>();
  ScanOptions options{.start_key = std::move(start),
                      .stop_key = std::move(stop),
                      .stream_fetch = true,
                      .max_buffers = 8,
                      .max_buffered_bytes = 65536,
                      .client_id_hash = static_cast<int64_t>(consumer_.config().clientidhash),
                      .decoder = std::make_unique<FeedRowDecoder>(
                          needCDCDecoder() ? topic_ : nullptr, std::string(feed.stream()),
                          std::string(feed.topic()), feed.partition())};
  VORN_TRY(scanner->Init(stream_->table(), std::move(options)));
  scanner_ = std::move(scanner);
  return Status::Ok();
}

bool FeedBuffer::getNextSeqNum(MutexLock& lock, int64_t* offset, int* failed) {
  if (lastReadOff_ != kInvalidOffset) {
    *offset = lastReadOff_ + 1;
    VORN_DEBUG(StreamsListener,
               "FeedBuffer::getNextSeqNum lastReadOff_ is valid, return offset %lu",
               static_cast<unsigned long>(*offset));
    return false;
  }
  VORN_DEBUG(StreamsListener,
             "FeedBuffer::getNextSeqNum lastReadOff_ is QUOREL_INVALID_OFFSET; startOffsetValid %d",
             startOffsetValid_ ? 1 : 0);
  // What the scan finds counts only once the start is known; a scan that fails leaves the start.
  *offset = startOffset_;
  const int scanned = getFirstUnexpiredRecordOffset(lock, offset);
  if (scanned != 0 && failed != nullptr) *failed = scanned;
  if (!startOffsetValid_) return true;
  VORN_DEBUG(StreamsListener, "getNextSeqNum: topic %s:%s startOffsetValid %lld offset %lld",
             topic_feed_->stream(), topic_feed_->topic(), 1LL, static_cast<long long>(*offset));
  *offset = std::max(*offset, startOffset_);
  return false;
}

int FeedBuffer::getFirstUnexpiredRecordOffset(MutexLock& lock, int64_t* offset) {
  const QuorelTopicFeed& feed = *topic_feed_;
  const int32_t uniq = topic_ != nullptr ? topic_->topic_uniq() : 0;
  const int64_t n = LookBack();
  const int64_t wanted = startOffset_;
  const int64_t from = wanted >= n ? wanted - n + 1 : 0;
  Result<std::string> start =
      QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq, from, false);
  Result<std::string> stop = QuorelKeyFormat::EncodeMsgKey(feed.topic(), feed.partition(), uniq);
  if (!start.ok() || !stop.ok()) return start.ok() ? stop.status().code() : start.status().code();
  VORN_DEBUG(StreamsListener,
             "getFirstUnexpiredRecordOffset: find first non-ttl row; scan using start seq: %lld, "
             "key %s",
             static_cast<long long>(from), DumpPrintableString(*start));
  auto scanner = std::make_shared<Scanner>();
  {
    ScopedIdentity as(consumer_.streams().identity());
    const Status init =
        scanner->Init(stream_->table(), {.start_key = *std::move(start), .stop_key = *stop});
    if (!init.ok()) {
      VORN_ERROR(StreamsListener, "getFirstUnexpiredRecordOffset: Count not init scanner, error %d",
                 init.code());
      return init.code();
    }
  }
  const auto finish = [&](int result) {
    lock.unlock();
    scanner->Close();
    lock.lock();
    return result;
  };
  Arena arena;
  for (int64_t k = 0;; ++k) {
    ScannedRow row;
    int returned = 0;
    lock.unlock();
    int err = 0;
    {
      ScopedIdentity as(consumer_.streams().identity());
      err = scanner->Next(1, &row, &returned, nullptr);
    }
    lock.lock();
    if (err != 0) {
      VORN_ERROR(StreamsListener,
                 "getFirstUnexpiredRecordOffset: Scanner failed to get a row with error %d", err);
      return finish(err);
    }
    if (returned == 0) {
      VORN_DEBUG(StreamsListener,
                 "getFirstUnexpiredRecordOffset: Scanner returned NO rows, call endOffset");
      int64_t last = 0;
      lock.unlock();
      const int found = consumer_.FindLastSeqNum(feed, uniq, &last);
      lock.lock();
      if (found != 0) {
        VORN_ERROR(StreamsListener, "getFirstUnexpiredRecordOffset: FindLastSeqNum errored %d",
                   found);
        return finish(found);
      }
      *offset = last < wanted ? wanted : last + 1;
      VORN_DEBUG(StreamsListener,
                 "getFirstUnexpiredRecordOffset: last seq: %lld cachedStartOff %lld offset %lld",
                 static_cast<long long>(last), static_cast<long long>(wanted),
                 static_cast<long long>(*offset));
      return finish(0);
    }
    // A row of a family that the table's schema does not know yet sends for the schema.
    lock.unlock();
    const Result<FetchedRow*> decoded = DecodeFetchedRow(stream_->inode(), arena, row);
    lock.lock();
    if (!decoded.ok()) return finish(EINVAL);
    const FetchedRow& messages = **decoded;
    VORN_DEBUG(StreamsListener, "getFirstUnexpiredRecordOffset: DecodeScannedRow numRows: %d",
               static_cast<int>(messages.messages.size()));
    for (size_t i = 0; i < messages.messages.size(); ++i) {
      const int64_t at = messages.OffsetOf(i);
      if (at >= wanted) {
        VORN_DEBUG(StreamsListener,
                   "getFirstUnexpiredRecordOffset: decoded the message offset: %lld",
                   static_cast<long long>(at));
        *offset = at;
        return finish(0);
      }
      VORN_DEBUG(StreamsListener, "getFirstUnexpiredRecordOffset: skipping seq %lld < %lld",
                 static_cast<long long>(at), static_cast<long long>(wanted));
    }
    if (k >= n) arena.FreeMem();
    if (k >= 5 * n) {
      VORN_ERROR(StreamsListener,
                 "getFirstUnexpiredRecordOffset: consumed 64 * 5 rows, seq not found");
      return finish(EAGAIN);
    }
    VORN_DEBUG(StreamsListener, "getFirstUnexpiredRecordOffset: Scanning another row");
  }
}

}  // namespace vorn::fs
