/*
 * Decides which records may share a batch and links those that do. AddRecordToBatch pushes an
 * accepted record onto the front of a newest-first list and takes over its pool claim; Seal later
 * reverses that list onto head_ and tail_ for the job that writes it. A refusal for time also
 * marks the batch full, so the sender has to open another.
 */
#include "streams/producer/record_batch.h"

#include <cstdint>
#include <utility>

#include "base/trace.h"
#include "streams/producer/producer_record.h"

namespace vorn::fs {
namespace {

int64_t TimeOf(const RecordCallbackCtx* ctx) { return ctx->record_->timestamp(); }

// Exact for any two times a caller may give.
uint64_t Distance(int64_t a, int64_t b) {
  // Converted before subtracting, since a signed difference can overflow: INT64_MAX and -1 lie
  // 2^63 apart, which only the unsigned type holds.
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

ProducerRecordBatch::ProducerRecordBatch(int64_t batchSeq)
    : batchSeq_(batchSeq), unbounded_(batchSeq < 0) {}

bool ProducerRecordBatch::WithinSpread(int64_t timestamp) const {
  if (numRecords_ == 0) return true;
  if ((timestamp == kUnsetTime) != untimed_) return false;
  if (minTimestamp_ != kUnsetTime && Distance(timestamp, minTimestamp_) > kMaxTimeSpread) {
    return false;
  }
  return maxTimestamp_ == kUnsetTime || Distance(timestamp, maxTimestamp_) <= kMaxTimeSpread;
}

bool ProducerRecordBatch::TemporallyClose(const RecordCallbackCtx* ctx) const {
  return WithinSpread(TimeOf(ctx));
}

void ProducerRecordBatch::Seal() {
  if (newest_ == nullptr) return;
  // The sealed records, if any, come first: the unsealed ones are reversed onto their end.
  RecordCallbackCtx* first = nullptr;
  // Arrivals 1, 2, 3 are linked 3, 2, 1 here; the loop turns them into 1, 2, 3, so the newest
  // becomes the tail.
  RecordCallbackCtx* const last = newest_;
  for (RecordCallbackCtx* ctx = std::exchange(newest_, nullptr); ctx != nullptr;) {
    RecordCallbackCtx* const older = ctx->next_;
    ctx->next_ = first;
    first = ctx;
    ctx = older;
  }
  (tail_ != nullptr ? tail_->next_ : head_) = first;
  tail_ = last;
}

bool ProducerRecordBatch::AddRecordToBatch(RecordCallbackCtx* ctx) {
  const int64_t ts = TimeOf(ctx);
  if (!unbounded_ && needToFlush_) {
    VORN_DEBUG(StreamsClient,
               "AddRecordToBatch: cannot add record, need to flush, sz %lu numRecords %lu",
               static_cast<unsigned long>(claim_.bytes_), static_cast<unsigned long>(numRecords_));
    return false;
  }
  // After a first record at 1000, one at 31000 still joins and one at 31001 is refused.
  if (!unbounded_ && !WithinSpread(ts)) {
    needToFlush_ = true;
    VORN_DEBUG(StreamsClient, "AddRecordToBatch: cannot add record, wide difference in timestamps");
    return false;
  }
  if (numRecords_ == 0) untimed_ = ts == kUnsetTime;
  if (ts > maxTimestamp_) maxTimestamp_ = ts >= 3 ? ts : 2;
  if (minTimestamp_ == kUnsetTime || minTimestamp_ > ts) minTimestamp_ = ts;
  ctx->next_ = newest_;
  newest_ = ctx;
  ++numRecords_;
  BufferPool::TransferRecordClaimToBatch(&ctx->record_->claim(), &claim_);
  // Tested after the claim has moved, so the new record counts: a total of 16383 leaves the batch
  // open, 16384 closes it.
  if (claim_.bytes_ > kMaxBytes || numRecords_ == kMaxRecords) needToFlush_ = true;
  VORN_DEBUG(StreamsClient, "AddRecordToBatch: added record, sz %lu numRecords %lu",
             static_cast<unsigned long>(claim_.bytes_), static_cast<unsigned long>(numRecords_));
  return true;
}

}  // namespace vorn::fs
