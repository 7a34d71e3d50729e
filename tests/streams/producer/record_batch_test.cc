/*
 * Exercises ProducerRecordBatch, which links records into a list and gathers their pool claims
 * into one. Records are made with a claim from the shared pool, then offered to AddRecordToBatch,
 * and the checks read the batch's count, bytes and times. A batch fills at 64 records or 16384
 * claimed bytes, and a record outside its 30000 time window closes it. Refused records keep their
 * own claims, so the pool's used bytes show who still holds what.
 */
#include "streams/producer/record_batch.h"

#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/producer_record.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

class RecordBatchTest : public testing::Test {
 protected:
  RecordBatchTest() { pool_.SetMaxPoolSz(32 << 20); }

  // A record of `size` pool bytes at `timestamp`, claimed as the send road claims.
  RecordCallbackCtx* Record(uint32_t size, int64_t timestamp = 1000) {
    // Each record is allocated on its own because batches link to its ctx, which must stay put
    // while the vector grows. The value is one byte whatever the size: the batch counts claimed
    // bytes.
    auto& record = records_.emplace_back(std::make_unique<ProducerRecordC>(ProducerRecordC::Fields{
        .feed = &feed_, .value = "v", .value_size = 1, .timestamp = timestamp}));
    EXPECT_OK(pool_.GetClaimForRecord(size, &record->claim(), false));
    return &record->ctx();
  }

  // Declared first so that it is destroyed last: records that still hold claims give them back to
  // this pool when they go.
  BufferPool pool_;
  QuorelTopicFeed feed_{"/s", "t", 0, false};
  std::vector<std::unique_ptr<ProducerRecordC>> records_;
};

TEST_F(RecordBatchTest, The64thRecordFillsTheBatch) {
  ProducerRecordBatch batch(1);
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(batch.AddRecordToBatch(Record(10)));
  EXPECT_FALSE(batch.NeedToFlush());
  ASSERT_TRUE(batch.AddRecordToBatch(Record(10)));
  EXPECT_TRUE(batch.NeedToFlush());
  // The 65th record stays outside the batch but keeps its claim, so the batch ends with 64 * 10 =
  // 640 bytes while the pool has 650 in use.
  EXPECT_FALSE(batch.AddRecordToBatch(Record(10)));
  EXPECT_EQ(batch.numRecords_, 64);
  // In arrival order once sealed, as its job reads them, every claim moved into the batch's.
  batch.Seal();
  int n = 0;
  for (RecordCallbackCtx* ctx = batch.head_; ctx != nullptr; ctx = ctx->next_, ++n) {
    EXPECT_EQ(ctx->record_, records_[n].get());
    EXPECT_TRUE(records_[n]->claim().empty());
  }
  EXPECT_EQ(n, 64);
  EXPECT_EQ(batch.tail_, &records_[63]->ctx());
  EXPECT_EQ(batch.claim_.bytes_, 640u);
  EXPECT_EQ(batch.claim_.pool_, &pool_);
}

// The limit is checked after a record joins: 16383 bytes leave the batch open, one more makes
// 16384 and fills it. The third record is refused with its byte still claimed, hence 16385 in the
// pool.
TEST_F(RecordBatchTest, TheRecordThatPassesTheSizeIsTakenAndTheNextOpensAnother) {
  ProducerRecordBatch batch(1);
  ASSERT_TRUE(batch.AddRecordToBatch(Record(16383)));
  EXPECT_FALSE(batch.NeedToFlush());
  ASSERT_TRUE(batch.AddRecordToBatch(Record(1)));
  EXPECT_TRUE(batch.NeedToFlush());
  EXPECT_FALSE(batch.AddRecordToBatch(Record(1)));
  EXPECT_EQ(batch.claim_.bytes_, 16384u);
  EXPECT_EQ(pool_.BytesUsed(), 16385);
}

// A record must lie within 30000 of both the earliest and the latest time held. With 100000 and
// 130000 taken, 130001 is 1 from the latest but 30001 from the earliest, so it is refused. A time
// of -1 means none and mixes with no timed record, while 0 is a real time.
TEST_F(RecordBatchTest, RecordsJoinOnlyWithinTheTimeWindow) {
  struct Case {
    const char* name;
    std::vector<int64_t> before;  // Taken first.
    int64_t next;
    bool taken;
  };
  const Case cases[] = {
      {"30000 newer", {100000}, 130000, true},
      {"30001 newer", {100000}, 130001, false},
      {"30000 older", {100000}, 70000, true},
      {"30001 older", {100000}, 69999, false},
      {"near the latest, far from the earliest", {100000, 130000}, 130001, false},
      {"between both", {100000, 130000}, 115000, true},
      {"no time after a time", {100000}, -1, false},
      {"a time after no time", {-1}, 100000, false},
      {"no time after no time", {-1, -1}, -1, true},
      {"far from everything: the epoch", {100000}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProducerRecordBatch batch(1);
    for (int64_t ts : c.before) ASSERT_TRUE(batch.AddRecordToBatch(Record(10, ts)));
    RecordCallbackCtx* next = Record(10, c.next);
    EXPECT_EQ(batch.TemporallyClose(next), c.taken);
    EXPECT_FALSE(batch.NeedToFlush());  // The question changes nothing.
    EXPECT_EQ(batch.AddRecordToBatch(next), c.taken);
    // A refusal for time closes the batch though it holds one or two records, so the sender knows
    // to start another.
    EXPECT_EQ(batch.NeedToFlush(), !c.taken);
    EXPECT_EQ(next->record_->claim().empty(), c.taken);
  }
}

TEST_F(RecordBatchTest, KeepsItsTimeExtremesWithEarlyTimesRaisedTo2) {
  ProducerRecordBatch batch(1);
  EXPECT_FALSE(batch.IsTimestampSet());
  EXPECT_EQ(batch.timestampType_, CreateTime);
  ASSERT_TRUE(batch.AddRecordToBatch(Record(10, 1)));
  // The floor of 2 applies to the maximum alone; the minimum keeps the 1 it was given.
  EXPECT_EQ(batch.maxTimestamp_, 2);
  EXPECT_EQ(batch.minTimestamp_, 1);
  ASSERT_TRUE(batch.AddRecordToBatch(Record(10, 500)));
  // Time 0 counts as set, unlike -1, and becomes the new minimum without touching the maximum of
  // 500.
  ASSERT_TRUE(batch.AddRecordToBatch(Record(10, 0)));
  EXPECT_EQ(batch.maxTimestamp_, 500);
  EXPECT_EQ(batch.minTimestamp_, 0);
  EXPECT_TRUE(batch.IsTimestampSet());

  ProducerRecordBatch untimed(2);
  ASSERT_TRUE(untimed.AddRecordToBatch(Record(10, -1)));
  EXPECT_FALSE(untimed.IsTimestampSet());
}

// With -1 the limits are off: 100 records pass the count of 64, their 100000 bytes pass 16384, and
// times 200000 apart mix with records that have none.
TEST_F(RecordBatchTest, ABatchOutsideASendBufferTakesEverything) {
  ProducerRecordBatch batch(-1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(batch.AddRecordToBatch(Record(1000, i % 2 == 0 ? i * 100000 : -1)));
  }
  EXPECT_EQ(batch.numRecords_, 100);
  EXPECT_EQ(batch.claim_.bytes_, 100000u);
}

TEST_F(RecordBatchTest, ClaimsGoBackOnceWhoeverEndsFirst) {
  {
    ProducerRecordBatch batch(1);
    ASSERT_TRUE(batch.AddRecordToBatch(Record(300)));
    Record(200);  // Never joins a batch.
    EXPECT_EQ(pool_.BytesUsed(), 500);
  }
  EXPECT_EQ(pool_.BytesUsed(), 200);
  // The 300-byte record goes here too, but its claim moved into the batch and was returned with
  // it. A second return would take the count below 0.
  records_.clear();
  EXPECT_EQ(pool_.BytesUsed(), 0);
}

}  // namespace
}  // namespace vorn::fs
