#include "streams/producer/send_buffer.h"

#include <gmock/gmock.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "send_buffer_fixture.h"
#include "standin/table/table_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace vorn::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::Field;
using testing::SizeIs;

TEST_F(SendBufferTest, StoresEveryRecordOnceAndReportsItsOffset) {
  const auto buffer = Buffer(1);
  SendMany(*buffer, 3000);
  ASSERT_OK(buffer->Flush());

  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_THAT(deliveries, SizeIs(3000));
  EXPECT_THAT(deliveries, Each(Field(&Delivery::error, 0)));
  EXPECT_THAT(deliveries, Each(Field(&Delivery::partition, 1)));
  std::set<int64_t> offsets;
  for (const Delivery& delivery : deliveries) offsets.insert(delivery.offset);
  EXPECT_EQ(offsets.size(), 3000u);
  EXPECT_EQ(*offsets.begin(), 0);
  EXPECT_EQ(*offsets.rbegin(), 2999);
  ExpectStoredAsReported(Stored(1), deliveries);
  EXPECT_EQ(buffer->totalSize(), 0);
  EXPECT_EQ(pool_.BytesUsed(), 0);
}

// The producer's own trace module tells of its buffers, batches, pool and jobs: one level set
// there shows the whole road of a record.
TEST_F(SendBufferTest, TellsTheRoadOfARecordOnTheProducersModule) {
  const LogCapture log(fs::Module::StreamsClient, fs::TraceLevel::kDebug);
  const auto buffer = Buffer(2);
  SendMany(*buffer, 1);
  ASSERT_OK(buffer->Flush());
  for (const char* line :
       {"AddRecord: empty send buffer", "AddRecordToBatch: added record",
        "TransferRecordClaimToBatch", "Init: QuorelFlushBuffer ready", "FlusherDone: flushed"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
}

TEST_F(SendBufferTest, OneFlusherAtATimeStoresInSendOrder) {
  const auto buffer = Buffer(0, nullptr, false);
  SendMany(*buffer, 2000);
  ASSERT_OK(buffer->Flush());
  for (const Delivery& delivery : Deliveries()) {
    EXPECT_EQ(delivery.value, std::to_string(delivery.offset));
  }
  ExpectStoredAsReported(Stored(0), Deliveries());
}

TEST_F(SendBufferTest, CutsJobsOfAtLeast128KiBOfFullBatches) {
  const auto buffer = Buffer(0);
  const std::string value(1000, 'v');
  // A batch of 1000-byte records is full at its 17th; seven full batches are not enough.
  for (int i = 0; i < 135; ++i) ASSERT_OK(Send(*buffer, -1, value));
  EXPECT_EQ(log().Count(standin::TableCall(fs::PutProc)), 0u);
  ASSERT_OK(Send(*buffer, -1, value));  // Fills the eighth: 136,000 bytes.
  ASSERT_TRUE(Eventually([&] { return DeliveryCount() == 136; }));
  EXPECT_EQ(log().Count(standin::TableCall(fs::PutProc)), 1u);
  for (int i = 0; i < 9; ++i) ASSERT_OK(Send(*buffer, -1, value));
  EXPECT_EQ(buffer->numBatches(), 1);
  ASSERT_OK(buffer->Flush());
  EXPECT_EQ(DeliveryCount(), 145u);
  EXPECT_THAT(Stored(0), SizeIs(9));
}

TEST_F(SendBufferTest, RecordsFarApartInTimeGoToRowsOfTheirOwn) {
  const auto buffer = Buffer(0);
  ASSERT_OK(Send(*buffer, 100000));
  ASSERT_OK(Send(*buffer, 130000));  // 30,000 ms: the same row.
  ASSERT_OK(Send(*buffer, 160001));  // 30,001 ms from the first: a row of its own.
  ASSERT_OK(buffer->Flush());
  const std::vector<StoredBatch> stored = Stored(0);
  ASSERT_THAT(stored, SizeIs(2));
  EXPECT_THAT(stored[0].messages, ElementsAre(Field(&StoredMessage::timestamp, 100000),
                                              Field(&StoredMessage::timestamp, 130000)));
  EXPECT_THAT(stored[1].messages, ElementsAre(Field(&StoredMessage::timestamp, 160001)));
}

TEST_F(SendBufferTest, ATopicOfAppendTimesIsStampedByTheServer) {
  fs::SendBufferTopic topic = TopicOf(0);
  topic.timestampType = fs::LogAppendTime;
  const auto buffer = fs::QuorelSendBuffer::Create(*producer_, topic);
  buffers_.push_back(buffer);
  for (int i = 0; i < 70; ++i) ASSERT_OK(Send(*buffer, 5000 + i));
  ASSERT_OK(buffer->Flush());
  const std::vector<StoredBatch> stored = Stored(0);
  ASSERT_THAT(stored, SizeIs(2));
  const int64_t stamped = stored[0].messages[0].timestamp;
  EXPECT_GT(stamped, 5069);  // The server's clock, not the records' times.
  EXPECT_THAT(stored[0].messages, Each(Field(&StoredMessage::timestamp, stamped)));
  const auto put = log().Requests(standin::TableCall(fs::PutProc)).front().As<fs::PutRequest>();
  EXPECT_FALSE(put.rows(0).has_timestamp());
}

TEST_F(SendBufferTest, AFlushWaitsNotForRecordsAddedAfterIt) {
  const auto buffer = Buffer(0);
  SendMany(*buffer, 10);
  const auto held = faults().Hold(standin::TableCall(fs::PutProc), 2);
  std::thread flusher([&] { EXPECT_OK(buffer->Flush()); });
  ASSERT_TRUE(held->Await(1));
  SendMany(*buffer, 5);
  // The first job's end cuts the later records too, but the flush does not wait for them.
  ASSERT_TRUE(held->ReleaseOne());
  ASSERT_TRUE(held->Await(1));
  flusher.join();
  EXPECT_EQ(DeliveryCount(), 10u);
  held->Release();
  ASSERT_TRUE(Eventually([&] { return DeliveryCount() == 15; }));
}

// The flushing thread may write the last job itself, but the records' call-backs always run on a
// write-queue thread, for one job and for several.
TEST_F(SendBufferTest, AFlushLeavesTheCallBacksToTheQueueThreads) {
  const auto buffer = Buffer(2);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  on_delivery_ = [&](const Delivery&) {
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  SendMany(*buffer, 10);
  ASSERT_OK(buffer->Flush());
  EXPECT_EQ(DeliveryCount(), 10u);
  SendMany(*buffer, 3000);
  ASSERT_OK(buffer->Flush());
  EXPECT_EQ(DeliveryCount(), 3010u);
  ExpectStoredAsReported(Stored(2), Deliveries());
  const std::lock_guard lock(mutex);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(SendBufferTest, RefusesRecordsOnceClosing) {
  const auto buffer = Buffer(0);
  SendMany(*buffer, 3);
  buffer->Close();
  EXPECT_EQ(DeliveryCount(), 3u);
  EXPECT_EQ(Send(*buffer), EINVAL);
  EXPECT_EQ(pool_.BytesUsed(), 0);
  EXPECT_EQ(producer_->closed_.load(), 1);
}

}  // namespace
}  // namespace vorn::test
