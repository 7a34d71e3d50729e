#include "streams/producer/producer_record.h"

#include <gmock/gmock.h>

#include <memory>
#include <tuple>
#include <vector>

#include "proto/dbserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/record_batch.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// error, offset of each call-back, in call order
using Outcome = std::tuple<int, int64_t>;

class ProducerRecordTest : public testing::Test {
 public:
  ProducerRecordTest() { pool_.SetMaxPoolSz(32 << 20); }

  // Three rows of two records each, their batches linked as a flush job links them.
  void MakeRun(ProducerRecordCallback callback = &Record) {
    for (int b = 0; b < 3; ++b) {
      batches_.push_back(std::make_unique<ProducerRecordBatch>(b + 1));
      if (b > 0) batches_[b - 1]->next_ = batches_[b].get();
      for (int r = 0; r < 2; ++r) {
        auto* record = new ProducerRecordC({.feed = &feed_, .value = "v", .value_size = 1});
        ASSERT_OK(pool_.GetClaimForRecord(100, &record->claim(), false));
        record->setSendPending(true);
        record->ctx().callback_ = callback;
        record->ctx().cbCtx_ = this;
        ASSERT_TRUE(batches_[b]->AddRecordToBatch(&record->ctx()));
        records_.emplace_back(record);
      }
      batches_[b]->Seal();
    }
  }

  void Report(const PutResponse* response, int error = 0) {
    batches_[0]->head_->record_->DoCallbacks(response, batches_[0].get(), 3, 2, error);
  }

  static PutResponse Stored(std::vector<int32_t> statuses, std::vector<int64_t> offsets) {
    PutResponse response;
    response.set_status(0);
    for (int32_t s : statuses) response.add_rowstatus(s);
    for (int64_t o : offsets) response.add_seqnums(o);
    return response;
  }

  static void Record(int error, ProducerRecordCommon* record, int partition, int64_t offset,
                     void* context) {
    auto* self = static_cast<ProducerRecordTest*>(context);
    EXPECT_EQ(partition, 2);
    EXPECT_TRUE(record->claim().empty());
    EXPECT_FALSE(static_cast<ProducerRecordC*>(record)->sendPending());
    self->outcomes_.emplace_back(error, offset);
  }

  BufferPool pool_;
  QuorelTopicFeed feed_{"/s", "t", 2, false};
  std::vector<std::unique_ptr<ProducerRecordBatch>> batches_;
  std::vector<std::unique_ptr<ProducerRecordC>> records_;
  std::vector<Outcome> outcomes_;
};

TEST_F(ProducerRecordTest, EachRecordGetsItsOwnRowsOutcome) {
  struct Case {
    const char* name;
    PutResponse response;
    int error;
    std::vector<Outcome> expected;
  };
  const Case cases[] = {
      {"all stored",
       Stored({0, 0, 0}, {100, 200, 300}),
       0,
       {{0, 100}, {0, 101}, {0, 200}, {0, 201}, {0, 300}, {0, 301}}},
      {"the second row refused",
       Stored({0, EACCES, 0}, {100, 0, 300}),
       0,
       {{0, 100}, {0, 101}, {EACCES, -1}, {EACCES, -1}, {0, 300}, {0, 301}}},
      {"the put failed",
       Stored({0, 0, 0}, {100, 200, 300}),
       ETIMEDOUT,
       {{ETIMEDOUT, -1},
        {ETIMEDOUT, -1},
        {ETIMEDOUT, -1},
        {ETIMEDOUT, -1},
        {ETIMEDOUT, -1},
        {ETIMEDOUT, -1}}},
      {"a row without its status or offset",
       Stored({0, 0}, {100, 200, 300}),
       0,
       {{0, 100}, {0, 101}, {0, 200}, {0, 201}, {EINVAL, -1}, {EINVAL, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batches_.clear();
    records_.clear();
    outcomes_.clear();
    MakeRun();
    Report(&c.response, c.error);
    EXPECT_THAT(outcomes_, ElementsAreArray(c.expected));
  }
}

TEST_F(ProducerRecordTest, ACallBackMayDestroyOrResendItsRecord) {
  // Destroys every record it is given, but the one it sends again into a batch of its own.
  static ProducerRecordBatch* resent;
  ProducerRecordBatch again(7);
  resent = &again;
  MakeRun([](int error, ProducerRecordCommon* record, int, int64_t offset, void* context) {
    auto* self = static_cast<ProducerRecordTest*>(context);
    self->outcomes_.emplace_back(error, offset);
    for (auto& owned : self->records_) {
      if (owned.get() != record) continue;
      if (self->outcomes_.size() == 3) {
        ASSERT_TRUE(resent->AddRecordToBatch(&record->ctx()));
      } else {
        owned.reset();
      }
    }
  });
  const PutResponse response = Stored({0, 0, 0}, {100, 200, 300});
  Report(&response);
  EXPECT_THAT(outcomes_, ElementsAre(Outcome{0, 100}, Outcome{0, 101}, Outcome{0, 200},
                                     Outcome{0, 201}, Outcome{0, 300}, Outcome{0, 301}));
  EXPECT_EQ(again.numRecords_, 1);
  again.Seal();
  EXPECT_EQ(again.head_->next_, nullptr);
}

TEST_F(ProducerRecordTest, ACRecordNamesItsHandlesTopicAndPartition) {
  ProducerRecordC record({.feed = &feed_, .key = "k", .key_size = 1, .timestamp = 5});
  EXPECT_EQ(record.topicFullName(), "/s:t");
  EXPECT_EQ(record.topicFeedID(), 2);
  EXPECT_EQ(record.numHeaders(), 0);
  EXPECT_EQ(record.timestamp(), 5);
  EXPECT_FALSE(record.isProducerExpiryMsg());
  EXPECT_TRUE(QuorelMagic::Is(&record, QuorelMagic::kProducerRecord));
}

}  // namespace
}  // namespace vorn::fs
