#pragma once

#include <cstdint>

#include "proto/quorelcommon.pb.h"
#include "streams/producer/buffer_pool.h"

namespace vorn::fs {

struct RecordCallbackCtx;

// The records of one partition that travel, and are stored, as one row: appended in arrival order
// until the batch is full, then cut into a flush job. Guarded by its send buffer; one thread at a
// time.
class ProducerRecordBatch {
 public:
  static constexpr int32_t kMaxRecords = 64;
  static constexpr uint32_t kMaxBytes = 16383;       // Full once its claim passes this.
  static constexpr uint64_t kMaxTimeSpread = 30000;  // Milliseconds between any two records.
  static constexpr int64_t kUnsetTime = -1;

  // `batchSeq` counts the batches of a send buffer from 1; a batch made outside one (below 0)
  // takes every record, whatever its size, count or time.
  explicit ProducerRecordBatch(int64_t batchSeq);
  ProducerRecordBatch(const ProducerRecordBatch&) = delete;
  ProducerRecordBatch& operator=(const ProducerRecordBatch&) = delete;
  // Gives back a claim that no job or closing buffer released.
  ~ProducerRecordBatch() { BufferPool::ReleaseClaim(&claim_); }

  bool NeedToFlush() const { return needToFlush_; }
  // Takes the record, with its pool bytes, unless the batch is full or the record's time lies too
  // far from those it holds. Records with and without a time never share a batch. The record that
  // fills the batch is taken.
  bool AddRecordToBatch(RecordCallbackCtx* ctx);
  // Whether the record's time would let it join, without changing anything.
  bool TemporallyClose(const RecordCallbackCtx* ctx) const;
  bool IsTimestampSet() const { return maxTimestamp_ != kUnsetTime; }
  // Links the records from head_ in arrival order, once no more will join: the job that writes
  // the batch does, before it reads them. Until then they are linked newest first, so that a
  // record that joins writes only itself and the batch, not the record before it, which another
  // sending thread may have just written.
  void Seal();

  int32_t numRecords_ = 0;
  RecordCallbackCtx* head_ = nullptr;  // After Seal.
  RecordCallbackCtx* tail_ = nullptr;  // After Seal.
  uint32_t pid_ = 0;  // Given with `seq_` when an idempotent producer cuts the batch into a job.
  int32_t seq_ = 0;
  const int64_t batchSeq_;
  ProducerRecordBatch* next_ = nullptr;  // Of the send buffer or the flush job.
  BufferPoolClaim claim_;                // Its bytes are the batch's size.
  const bool unbounded_;
  bool needToFlush_ = false;
  int64_t maxTimestamp_ = kUnsetTime;  // Stored as 2 when below 3.
  int64_t minTimestamp_ = kUnsetTime;
  int32_t timestampType_ = CreateTime;  // LogAppendTime once its job learns the topic stamps it.

 private:
  bool WithinSpread(int64_t timestamp) const;
  bool untimed_ = false;                 // It holds records without a time.
  RecordCallbackCtx* newest_ = nullptr;  // Of the records not yet sealed, linked newest first.
};

}  // namespace vorn::fs
