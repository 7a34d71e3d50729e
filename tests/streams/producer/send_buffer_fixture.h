#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../core/stream_fixture.h"
#include "streams/producer/buffer_pool.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/send_buffer.h"
#include "streams/producer/size_buckets.h"
#include "streams/support/stored_messages.h"

namespace vorn::test {

// The producer as a send buffer sees it, with the real size rule and the test's streams client.
class FakeProducer : public fs::SendBufferProducer {
 public:
  explicit FakeProducer(fs::QuorelClient& client, bool idempotent = false)
      : client_(client),
        idempotent_(idempotent),
        client_id_(client.config().clientid.value_or("")) {}

  fs::QuorelClient& streamClient() override { return client_; }
  bool idempotent() const override { return idempotent_; }
  const std::string& clientId() const override { return client_id_; }
  uint64_t clientIdHash() const override { return client_.config().clientidhash; }
  bool AddSizeAndAdjustBucket(fs::BucketedSendBuffer& buffer, int32_t delta) override {
    return buckets_.AddSizeAndAdjustBucket(buffer, delta);
  }
  void CheckAndForceFlush() override { buckets_.CheckAndForceFlush(); }
  void PokeIdleThreadForForceFlush() override { ++pokes_; }
  void RefreshTopicMetadataForTopic(const fs::QuorelSendBuffer&) override { ++refreshes_; }
  void SendBufferClosed(fs::QuorelSendBuffer&) override { ++closed_; }

  fs::SendBufferSizeBuckets buckets_{1 << 30};
  std::atomic<int> pokes_ = 0;
  std::atomic<int> refreshes_ = 0;
  std::atomic<int> closed_ = 0;

 private:
  fs::QuorelClient& client_;
  const bool idempotent_;
  const std::string client_id_;
};

// What a record's call-back said.
struct Delivery {
  int error = 0;
  int partition = 0;
  int64_t offset = 0;
  std::string value;
};

// One stored row of a partition.
using StoredBatch = StoredRow;

// Every record reported stored is stored once, at the offset it was told, with its bytes; nothing
// else is stored. A record that failed was told no offset.
void ExpectStoredAsReported(const std::vector<StoredBatch>& stored,
                            const std::vector<Delivery>& deliveries);

// The stream /apps/s1 with the topic "t" of four partitions, send buffers for its partitions over a
// fake producer, and C records whose call-backs are collected.
class SendBufferTest : public StreamTest {
 protected:
  static constexpr int kPartitions = 4;

  SendBufferTest();
  ~SendBufferTest() override;

  // A buffer of partition `partition`; created once per producer.
  std::shared_ptr<fs::QuorelSendBuffer> Buffer(int partition, FakeProducer* producer = nullptr,
                                               bool parallel = true);
  fs::SendBufferTopic TopicOf(int partition, bool parallel = true) const;

  // Claims and adds one record; its value is its number unless given. The result of AddRecord.
  fs::Status Send(fs::QuorelSendBuffer& buffer, int64_t timestamp = -1,
                  std::optional<std::string> value = std::nullopt, bool expiry = false);
  void SendMany(fs::QuorelSendBuffer& buffer, int count);
  // Runs `work` on a thread of its own and waits for it to end; one that hangs fails the test and
  // ends the test program.
  static void Bounded(const std::function<void()>& work);

  std::vector<Delivery> Deliveries() const;
  size_t DeliveryCount() const;
  // Every message of the partition, row by row, in key order.
  std::vector<StoredBatch> Stored(int partition);

  // Runs for each call-back after it was recorded, on the job's thread.
  std::function<void(const Delivery&)> on_delivery_;

  fs::BufferPool pool_;
  std::unique_ptr<FakeProducer> producer_;
  std::vector<std::shared_ptr<fs::QuorelSendBuffer>> buffers_;

 private:
  static void Callback(int error, fs::ProducerRecordCommon* record, int partition, int64_t offset,
                       void* context);

  mutable std::mutex mutex_;
  std::deque<fs::ProducerRecordC> records_;  // Guarded by mutex_.
  std::deque<std::string> values_;           // Guarded by mutex_.
  std::vector<Delivery> deliveries_;         // Guarded by mutex_.
  int sent_ = 0;                             // Guarded by mutex_.
};

}  // namespace vorn::test
