// A handle that its destroy has given back is refused by every call, as one of another kind is:
// EINVAL and one line, without the call reading what the handle pointed at.

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "api/streams/refusals.h"
#include "streams/core/stream_fixture.h"
#include "support/eventually.h"
#include "vorn/streams.h"

namespace vorn::test {
namespace {

// Besides the topic, the fixture offers a full round trip through a producer and a consumer, since
// the consumer record handle under test is obtained here by polling a message that was really
// stored.
class DestroyedHandles : public StreamTest {
 protected:
  DestroyedHandles() { MakeTopic("t", 1); }

  // The context must point at a std::atomic<int>. Success stores 1 and failure -1, so the 0 it
  // starts with still means that no call-back came.
  static void Delivered(int32_t err, streams_producer_record_t, int32_t, int64_t, void* context) {
    static_cast<std::atomic<int>*>(context)->store(err == 0 ? 1 : -1);
  }

  // A record of one message polled from partition 0 of the topic.
  streams_consumer_record_t PolledRecord(streams_consumer_t consumer,
                                         streams_topic_partition_t partition) {
    streams_producer_t producer = nullptr;
    EXPECT_EQ(streams_producer_create(nullptr, &producer), 0);
    static const char kValue[] = "v";
    streams_producer_record_t sent = nullptr;
    EXPECT_EQ(streams_producer_record_create(partition, nullptr, 0, kValue, 1, &sent), 0);
    // The call-back writes to this local through its address, so it must have run before the
    // method returns. The check after the flush proves that it has.
    std::atomic<int> delivered = 0;
    EXPECT_EQ(streams_producer_send(producer, sent, &Delivered, &delivered), 0);
    EXPECT_EQ(streams_producer_flush(producer), 0);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(streams_producer_record_destroy(sent), 0);
    EXPECT_EQ(streams_producer_destroy(producer), 0);

    // The message was sent before the consumer had the partition, so the seek to the beginning is
    // what makes the poll start at it.
    EXPECT_EQ(streams_consumer_assign_partitions(consumer, &partition, 1), 0);
    EXPECT_EQ(streams_consumer_seek_to_beginning(consumer, &partition, 1), 0);
    streams_consumer_record_t record = nullptr;
    // A poll with a timeout of 0 may come back empty, hence the retries. The array is the caller's
    // to free, while the record handle taken from it lives on until its own destroy. If no message
    // turns up the result is null, which the test checks for.
    EXPECT_TRUE(Eventually([&] {
      streams_consumer_record_t* records = nullptr;
      int32_t count = 0;
      EXPECT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
      if (count == 1) record = records[0];
      std::free(records);
      return record != nullptr;
    }));
    return record;
  }
};

TEST_F(DestroyedHandles, EveryKindIsRefusedOnceDestroyed) {
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  streams_topic_partition_t partition = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", 0, &partition), 0);
  // A second handle for the same partition, so that one can be destroyed while the first still
  // serves the record and the consumer.
  streams_topic_partition_t gone_partition = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", 0, &gone_partition), 0);
  streams_producer_t producer = nullptr;
  ASSERT_EQ(streams_producer_create(nullptr, &producer), 0);
  streams_producer_record_t record = nullptr;
  ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, "v", 1, &record), 0);
  streams_consumer_t consumer = nullptr;
  ASSERT_EQ(streams_consumer_create(nullptr, &consumer), 0);
  streams_consumer_record_t polled = PolledRecord(consumer, partition);
  ASSERT_NE(polled, nullptr);

  // What was made through a client goes before it: the producer record before the producer, the
  // polled record before the consumer.
  ASSERT_EQ(streams_config_destroy(config), 0);
  ASSERT_EQ(streams_topic_partition_destroy(gone_partition), 0);
  ASSERT_EQ(streams_producer_record_destroy(record), 0);
  ASSERT_EQ(streams_producer_destroy(producer), 0);
  ASSERT_EQ(streams_consumer_record_destroy(polled), 0);
  ASSERT_EQ(streams_consumer_destroy(consumer), 0);
  // Draining the queue first means that the consumer rows below meet a handle whose object is
  // gone, not one still waiting for its release.
  DrainWriteQueue();  // The consumer is freed.

  // A call that wrongly went through would overwrite the 7s: here the partition id and the offset
  // would be 0 and the value's size 1.
  int32_t id = 7;
  int32_t error = 7;
  int64_t offset = 7;
  const void* bytes = nullptr;
  uint32_t size = 7;
  streams_producer_t made = nullptr;
  streams_producer_record_t out = nullptr;
  // The rows repeat each destroy as well as using the dead handles as arguments. The expected text
  // is the whole line, with its line break.
  const Refusal refusals[] = {
      {"config set", [&] { return streams_config_set(config, "group.id", "g"); },
       "Invalid streams_config_t\n"},
      {"config destroy", [&] { return streams_config_destroy(config); },
       "Invalid streams_config_t\n"},
      {"producer create", [&] { return streams_producer_create(config, &made); },
       "Invalid streams_config_t\n"},
      {"partition id",
       [&] { return streams_topic_partition_get_partition_id(gone_partition, &id); },
       "Invalid streams_topic_partition_t\n"},
      {"partition destroy", [&] { return streams_topic_partition_destroy(gone_partition); },
       "Invalid streams_topic_partition_t\n"},
      {"record create",
       [&] { return streams_producer_record_create(gone_partition, 0, 0, 0, 0, &out); },
       "Invalid streams_topic_partition_t\n"},
      {"record value", [&] { return streams_producer_record_get_value(record, &bytes, &size); },
       "Invalid streams_producer_record_t\n"},
      {"record destroy", [&] { return streams_producer_record_destroy(record); },
       "Invalid streams_producer_record_t\n"},
      {"producer flush", [&] { return streams_producer_flush(producer); },
       "Invalid streams_producer_t\n"},
      {"producer destroy", [&] { return streams_producer_destroy(producer); },
       "Invalid streams_producer_t\n"},
      {"consumer record error", [&] { return streams_consumer_record_get_error(polled, &error); },
       "Invalid streams_consumer_record_t\n"},
      {"consumer record offset", [&] { return streams_msg_get_offset(polled, 0, &offset); },
       "Invalid streams_consumer_record_t\n"},
      {"consumer record destroy", [&] { return streams_consumer_record_destroy(polled); },
       "Invalid streams_consumer_record_t\n"},
      {"consumer wakeup", [&] { return streams_consumer_wakeup(consumer); },
       "Invalid streams_consumer_t\n"},
      {"consumer destroy", [&] { return streams_consumer_destroy(consumer); },
       "Invalid streams_consumer_t\n"},
  };
  ExpectRefusals(refusals);
  EXPECT_EQ(id, 7);  // Refused calls leave their outputs alone.
  EXPECT_EQ(error, 7);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(size, 7u);
  // This handle was kept alive throughout, so it is given back here, after the rows have run.
  streams_topic_partition_destroy(partition);
}

}  // namespace
}  // namespace vorn::test
