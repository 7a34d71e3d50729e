// The producer's C calls: checks in a fixed order, then the producer and its records.

#include <cerrno>
#include <cstdio>

#include "api/streams/c_door.h"
#include "base/trace.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/quorel_producer.h"
#include "vorn/streams.h"

namespace vorn::fs {
namespace {

using cdoor::Refuse;

// Tests the handle's kind mark before any cast, so a consumer's or a record's handle gives nullptr
// here instead of being read as a producer. The calls below test for NULL first and come here
// second, which gives a NULL handle and one of the wrong kind different messages.
QuorelProducer* ProducerOf(streams_producer_t handle) {
  if (!QuorelMagic::Is(handle, QuorelMagic::kProducer)) return nullptr;
  // A producer's handle holds the address of its QuorelClient part. The first cast undoes the C
  // type, and the static_cast then finds the producer around that part; a single reinterpret_cast
  // would go wrong if the base lay at another offset.
  return static_cast<QuorelProducer*>(reinterpret_cast<QuorelClient*>(handle));
}

ProducerRecordC* RecordOf(const streams_producer_record_t handle) {
  return QuorelMagic::Is(handle, QuorelMagic::kProducerRecord)
             ? reinterpret_cast<ProducerRecordC*>(handle)
             : nullptr;
}

// The C call-back and the producer's have the same shape; the record handle is the record.
ProducerRecordCallback InternalCallback(streams_producer_cb callback) {
  // The cast accepts any two function types, so a change to the arguments of either call-back type
  // still compiles here and must be made to both.
  return reinterpret_cast<ProducerRecordCallback>(callback);
}

// Both create calls end here. *record is written only after every check has passed, so a refused
// call leaves the caller's handle as it was. The caller owns the new record and gives it back
// through streams_producer_record_destroy.
int32_t CreateRecord(streams_topic_partition_t partition, const void* key, uint32_t key_size,
                     const void* value, uint32_t value_size, int64_t timestamp,
                     streams_producer_record_t* record) {
  if (partition == nullptr) return Refuse("topic partition is NULL\n");
  // Pointer and size must agree, for the value and the key alike: NULL with 0 passes as absent,
  // while NULL with 5, or a real pointer with 0, is refused.
  if (value == nullptr && value_size != 0) return Refuse("value is NULL\n");
  if (value != nullptr && value_size == 0) {
    return Refuse("value is not NULL but value size is 0\n");
  }
  if (key == nullptr && key_size != 0) return Refuse("key is NULL\n");
  if (key != nullptr && key_size == 0) return Refuse("key is not NULL, but size is zero\n");
  if (record == nullptr) return Refuse("producer record is NULL\n");
  // Needed before the cast below, which would take any handle for a feed.
  if (!QuorelMagic::Is(partition, QuorelMagic::kTopicPartition)) {
    return Refuse("Invalid streams_topic_partition_t\n");
  }
  // Sizes of 2 GiB or more stay as they come, negative: the send refuses them.
  auto* made = new ProducerRecordC({.feed = reinterpret_cast<QuorelTopicFeed*>(partition),
                                    .key = static_cast<const char*>(key),
                                    .key_size = static_cast<int32_t>(key_size),
                                    .value = static_cast<const char*>(value),
                                    .value_size = static_cast<int32_t>(value_size),
                                    .timestamp = timestamp});
  *record = reinterpret_cast<streams_producer_record_t>(made);
  return 0;
}

}  // namespace
}  // namespace vorn::fs

using vorn::fs::ProducerOf;
using vorn::fs::ProducerRecordC;
using vorn::fs::QuorelProducer;
using vorn::fs::RecordOf;
using vorn::fs::cdoor::Refuse;

extern "C" {

int32_t streams_producer_create(const streams_config_t config, streams_producer_t* producer) {
  if (producer == nullptr) return Refuse("Producer is NULL\n");
  // A NULL config is allowed and goes on to GetProducer as NULL; one that is given must be a real
  // config. This refusal leaves *producer untouched.
  if (config != nullptr && vorn::fs::cdoor::ConfigOf(config) == nullptr) {
    return Refuse("Invalid streams_config_t\n");
  }
  // The handle handed out below is the address of the producer's QuorelClient part, the form that
  // ProducerOf expects back and that the calls shared with consumers can read too.
  QuorelProducer* made = QuorelProducer::GetProducer(
      reinterpret_cast<const vorn::fs::QuorelConfig*>(config), {}, nullptr, false);
  // Unlike the refusal of a bad config, this failure stores NULL in *producer.
  if (made == nullptr) {
    *producer = nullptr;
    return Refuse("QuorelProducer::GetProducer returned NULL");
  }
  *producer = reinterpret_cast<streams_producer_t>(static_cast<vorn::fs::QuorelClient*>(made));
  return 0;
}

int32_t streams_producer_destroy(streams_producer_t producer) {
  if (producer == nullptr) return Refuse("Producer is NULL\n");
  QuorelProducer* checked = ProducerOf(producer);
  if (checked == nullptr) return Refuse("Invalid streams_producer_t\n");
  // The result of Close is the answer; nothing is deleted here.
  return checked->Close();
}

int32_t streams_producer_send(streams_producer_t producer, streams_producer_record_t record,
                              streams_producer_cb callback, void* cb_ctx) {
  // All checks are left to the v10 call, which lets its caller choose `blocking` where this one
  // fixes it to true.
  return streams_producer_send_v10(producer, record, callback, cb_ctx, true);
}

// A record can be in one send at a time. Its pending flag goes up before Send and comes down here
// only when Send fails at once; while it is up, a second send and streams_producer_record_destroy
// both refuse the record. The refusals before Send do not run the call-back, so the caller learns
// of them from the return value alone.
int32_t streams_producer_send_v10(streams_producer_t producer, streams_producer_record_t record,
                                  streams_producer_cb callback, void* cb_ctx, bool blocking) {
  if (producer == nullptr) return Refuse("producer handle is NULL\n");
  if (record == nullptr) return Refuse("record handle is NULL\n");
  if (callback == nullptr) return Refuse("callback is NULL\n");
  QuorelProducer* checked = ProducerOf(producer);
  if (checked == nullptr) return Refuse("Invalid streams_producer_t send\n");
  ProducerRecordC* sent = RecordOf(record);
  if (sent == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  if (sent->sendPending()) {
    return Refuse("Cannot send the record again before callback is returned\n");
  }
  // Set before Send, not after it: if the call-back ran before Send returned, setting the flag
  // afterwards would leave a finished record marked as pending.
  sent->setSendPending(true);
  const int err = checked->Send(sent, vorn::fs::InternalCallback(callback), cb_ctx, blocking);
  // The record stays marked when this returns, and the call-back is left to the producer.
  if (err == 0) return 0;
  // Cleared before the call-back, so that the call-back may destroy the record or send it again.
  // Clearing it afterwards would refuse both, and could write to a record that is already gone.
  sent->setSendPending(false);
  // A failed send is told twice: here, on the caller's thread, and by the return value. A
  // call-back that sends again and fails again nests inside this one. The record must not be used
  // after this line.
  callback(err, record, -1, -1, cb_ctx);
  return err;
}

int32_t streams_producer_flush(streams_producer_t producer) {
  if (producer == nullptr) return Refuse("producer handle is NULL\n");
  QuorelProducer* checked = ProducerOf(producer);
  if (checked == nullptr) return Refuse("Invalid streams_producer_t\n");
  return checked->Flush(false);
}

int32_t streams_producer_get_num_partitions(streams_producer_t producer, const char* full_name,
                                            int32_t* num_partitions) {
  if (producer == nullptr) return Refuse("producer handle is NULL\n");
  if (full_name == nullptr) return Refuse("topic name is NULL\n");
  if (num_partitions == nullptr) return Refuse("num_partitions is NULL\n");
  QuorelProducer* checked = ProducerOf(producer);
  if (checked == nullptr) return Refuse("Invalid streams_producer_t\n");
  *num_partitions = 0;
  // The count goes to a local first, so a failed query leaves the 0 stored above in
  // *num_partitions, whatever GetNumPartitions may have written before it failed.
  int count = 0;
  const int err = checked->GetNumPartitions(full_name, &count);
  if (err != 0) {
    VORN_ERROR(StreamsProducer, "fetching topic %s metadata failed (err %d)", full_name, err);
    return err;
  }
  *num_partitions = count;
  return 0;
}

int32_t streams_producer_send_buffer_get_size(streams_producer_t producer, int32_t* size) {
  if (producer == nullptr) return Refuse("producer handle is NULL\n");
  if (size == nullptr) return Refuse("size is NULL\n");
  QuorelProducer* checked = ProducerOf(producer);
  if (checked == nullptr) return Refuse("Invalid streams_producer_t\n");
  int counted = 0;
  checked->GetSendBuffersSize(&counted);
  *size = counted;
  return 0;
}

int32_t streams_producer_record_create(streams_topic_partition_t partition, const void* key,
                                       uint32_t key_size, const void* value, uint32_t value_size,
                                       streams_producer_record_t* record) {
  // kNoTimestamp tells the record that no time was given; the rest is the same path as the v10
  // call.
  return vorn::fs::CreateRecord(partition, key, key_size, value, value_size,
                                ProducerRecordC::kNoTimestamp, record);
}

int32_t streams_producer_record_create_v10(streams_topic_partition_t partition, const void* key,
                                           uint32_t key_size, const void* value,
                                           uint32_t value_size, int64_t timestamp,
                                           streams_producer_record_t* record) {
  // The timestamp goes in as given: CreateRecord tests only the pointers, the sizes and the
  // partition.
  return vorn::fs::CreateRecord(partition, key, key_size, value, value_size, timestamp, record);
}

// Both outputs are written only after the record has passed. The size turns unsigned again on the
// way out, so a key size given as 3000000000 and stored as -1294967296 comes back as 3000000000.
int32_t streams_producer_record_get_key(const streams_producer_record_t record, const void** key,
                                        uint32_t* key_size) {
  if (record == nullptr) return Refuse("producer record is NULL\n");
  if (key == nullptr) return Refuse("key is NULL\n");
  if (key_size == nullptr) return Refuse("key size is NULL\n");
  const ProducerRecordC* checked = RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  *key = checked->key();
  *key_size = static_cast<uint32_t>(checked->keySz());
  return 0;
}

int32_t streams_producer_record_get_value(const streams_producer_record_t record,
                                          const void** value, uint32_t* value_size) {
  if (record == nullptr) return Refuse("producer record is NULL\n");
  if (value == nullptr) return Refuse("value is NULL\n");
  if (value_size == nullptr) return Refuse("value size is NULL\n");
  const ProducerRecordC* checked = RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  *value = checked->value();
  *value_size = static_cast<uint32_t>(checked->valueSz());
  return 0;
}

// Reverses the cast in CreateRecord: the handle is the address of the record's feed. No new
// partition is made, so the caller has nothing extra to destroy.
int32_t streams_producer_record_get_topic_partition(const streams_producer_record_t record,
                                                    streams_topic_partition_t* partition) {
  if (record == nullptr) return Refuse("producer record is NULL\n");
  if (partition == nullptr) return Refuse("topic_partition_t is NULL\n");
  ProducerRecordC* checked = RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  *partition = reinterpret_cast<streams_topic_partition_t>(checked->topicFeed());
  return 0;
}

int32_t streams_producer_record_get_timestamp(const streams_producer_record_t record,
                                              int64_t* timestamp) {
  if (record == nullptr) return Refuse("producer record is NULL\n");
  if (timestamp == nullptr) return Refuse("timestamp ptr is NULL\n");
  const ProducerRecordC* checked = RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  *timestamp = checked->timestamp();
  return 0;
}

int32_t streams_producer_record_destroy(streams_producer_record_t record) {
  if (record == nullptr) return Refuse("producer record is NULL\n");
  ProducerRecordC* checked = RecordOf(record);
  if (checked == nullptr) return Refuse("Invalid streams_producer_record_t\n");
  // After a send that failed at once the flag is already down, so destroying the record from
  // within that call-back passes this test.
  if (checked->sendPending()) {
    return Refuse("Cannot destroy the record before the callback is returned\n");
  }
  delete checked;
  return 0;
}

}  // extern "C"
