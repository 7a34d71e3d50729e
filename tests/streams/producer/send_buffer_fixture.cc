/*
 * Gives the send buffer tests their topic, buffers and records, and compares what was reported
 * with what was stored. Send keeps the record and its bytes in the fixture, claims pool space and
 * hands the record's ctx to the buffer. Callback later turns each result into a Delivery. Senders
 * and job threads share these collections under mutex_, and buffers must end before them.
 */
#include "send_buffer_fixture.h"

#include <cstdlib>
#include <map>
#include <thread>

#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_key_format.h"
#include "support/eventually.h"

namespace vorn::test {

// Builds one map from offset to value for each side and compares them, which finds missing, extra
// and altered records at once. An offset seen twice would vanish in a map, so each insertion is
// checked as well.
void ExpectStoredAsReported(const std::vector<StoredBatch>& stored,
                            const std::vector<Delivery>& deliveries) {
  std::map<int64_t, std::string> reported;
  for (const Delivery& delivery : deliveries) {
    if (delivery.error == 0) {
      EXPECT_TRUE(reported.emplace(delivery.offset, delivery.value).second) << delivery.offset;
    } else {
      EXPECT_EQ(delivery.offset, -1);
    }
  }
  std::map<int64_t, std::string> found;
  for (const StoredBatch& batch : stored) {
    EXPECT_LE(batch.messages.size(), 64u);
    // Must stop here on an empty row, since front() below needs a message.
    ASSERT_FALSE(batch.messages.empty());
    EXPECT_EQ(batch.messages.front().offset, batch.first);
    for (const StoredMessage& message : batch.messages) {
      EXPECT_TRUE(found.emplace(message.offset, message.value).second) << message.offset;
    }
  }
  EXPECT_EQ(found, reported);
}

SendBufferTest::SendBufferTest() {
  pool_.SetMaxPoolSz(64 << 20);
  producer_ = std::make_unique<FakeProducer>(streams());
  MakeTopic("t", kPartitions);
}

// Left to member destruction, mutex_ and the record deques would go before buffers_, as they are
// declared after it, and a late call-back would use them.
SendBufferTest::~SendBufferTest() {
  buffers_.clear();  // Each waits for its jobs before the producer and records go.
}

fs::SendBufferTopic SendBufferTest::TopicOf(int partition, bool parallel) const {
  // The first 8 characters, "/apps/s1", are the stream's name; the topic follows the colon.
  return {.fullName = "/apps/s1:t",
          .streamNameLen = 8,
          .rowKey = *fs::QuorelKeyFormat::EncodeMsgKey("t", partition, 1, true),
          .partitionIndex = partition,
          .feedId = partition,
          .streamFid = stream_fid_,
          .timestampType = fs::CreateTime,
          .usedSincePrune = std::make_shared<std::atomic<bool>>(false),
          .parallelFlushers = parallel};
}

std::shared_ptr<fs::QuorelSendBuffer> SendBufferTest::Buffer(int partition, FakeProducer* producer,
                                                             bool parallel) {
  auto buffer = fs::QuorelSendBuffer::Create(producer != nullptr ? *producer : *producer_,
                                             TopicOf(partition, parallel));
  buffers_.push_back(buffer);
  return buffer;
}

fs::Status SendBufferTest::Send(fs::QuorelSendBuffer& buffer, int64_t timestamp,
                                std::optional<std::string> value, bool expiry) {
  fs::ProducerRecordC* record = nullptr;
  {
    // Covers the collections alone. Claiming and adding happen after it is released, so call-backs
    // that need mutex_ can go on meanwhile. The references stay valid because a deque does not
    // move its elements when it grows at the end.
    const std::lock_guard lock(mutex_);
    const std::string& bytes = values_.emplace_back(value ? *value : std::to_string(sent_++));
    record = &records_.emplace_back(
        fs::ProducerRecordC::Fields{.value = bytes.data(),
                                    .value_size = static_cast<int32_t>(bytes.size()),
                                    .timestamp = timestamp,
                                    .producer_expiry = expiry});
  }
  // An empty value still claims one byte.
  const uint32_t size = std::max<uint32_t>(static_cast<uint32_t>(record->valueSz()), 1);
  VORN_TRY(pool_.GetClaimForRecord(size, &record->claim(), true));
  record->ctx().callback_ = &SendBufferTest::Callback;
  record->ctx().cbCtx_ = this;
  const fs::Status added = buffer.AddRecord(&record->ctx());
  // A refused record still owns its claim and stays in records_ until the fixture ends, so its
  // bytes would otherwise count as used in the pool.
  if (!added.ok()) fs::BufferPool::ReleaseClaim(&record->claim());
  return added;
}

void SendBufferTest::Bounded(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
  });
  // Returning is no way out of a hang: the worker refers to locals here, and join would wait
  // forever.
  if (!Eventually([&] { return done.load(); })) {
    ADD_FAILURE() << "did not end";
    std::abort();
  }
  worker.join();
}

void SendBufferTest::SendMany(fs::QuorelSendBuffer& buffer, int count) {
  // A failed assertion leaves this function only; the calling test goes on.
  for (int i = 0; i < count; ++i) ASSERT_OK(Send(buffer));
}

void SendBufferTest::Callback(int error, fs::ProducerRecordCommon* record, int partition,
                              int64_t offset, void* context) {
  auto& test = *static_cast<SendBufferTest*>(context);
  Delivery delivery{.error = error,
                    .partition = partition,
                    .offset = offset,
                    .value = std::string(record->value(), static_cast<size_t>(record->valueSz()))};
  {
    const std::lock_guard lock(test.mutex_);
    test.deliveries_.push_back(delivery);
  }
  // Called with mutex_ released, so the hook may call Deliveries or DeliveryCount, which lock it.
  // The hook itself is read without a lock and must be set before records are sent.
  if (test.on_delivery_) test.on_delivery_(delivery);
}

std::vector<Delivery> SendBufferTest::Deliveries() const {
  // The copy made under the lock stays as it is while later call-backs add to the original.
  const std::lock_guard lock(mutex_);
  return deliveries_;
}

size_t SendBufferTest::DeliveryCount() const {
  const std::lock_guard lock(mutex_);
  return deliveries_.size();
}

std::vector<StoredBatch> SendBufferTest::Stored(int partition) {
  return StoredRows(cluster_, streams(), stream_fid_, "/apps/s1", "t", partition);
}

}  // namespace vorn::test
