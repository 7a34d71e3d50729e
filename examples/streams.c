/* Produces ten records with keys to a new topic of a stream, then reads them back as a consumer
 * group of one, committing what it read, and prints each record. The C calls make no streams, so
 * the stream comes from elsewhere (examples/Streams.java makes one, and scripts/demo runs that
 * first); its path is the first argument, "/streams-example" by default. The stream creates the
 * topic at its first record. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorn/streams.h>

enum { kRecords = 10 };

static void on_sent(int32_t err, streams_producer_record_t record, int32_t partition,
                    int64_t offset, void* ctx) {
  int* failed = ctx;
  if (err != 0) {
    fprintf(stderr, "a record failed with %d\n", err);
    *failed = 1;
  } else {
    printf("stored at partition %d, offset %lld\n", partition, (long long)offset);
  }
  streams_producer_record_destroy(record);
}

static int produce(const char* topic) {
  streams_producer_t producer = NULL;
  streams_topic_partition_t partition = NULL;
  int failed = 0;
  char keys[kRecords][16];
  char values[kRecords][32];
  int err = streams_producer_create(NULL, &producer);
  if (err == 0) err = streams_topic_partition_create(topic, -1, &partition);
  for (int i = 0; err == 0 && i < kRecords; i++) {
    streams_producer_record_t record = NULL;
    snprintf(keys[i], sizeof keys[i], "key%d", i);
    snprintf(values[i], sizeof values[i], "value number %d", i);
    err = streams_producer_record_create(partition, keys[i], (uint32_t)strlen(keys[i]), values[i],
                                         (uint32_t)strlen(values[i]), &record);
    if (err == 0) err = streams_producer_send(producer, record, on_sent, &failed);
  }
  if (err == 0) err = streams_producer_flush(producer);
  /* Destroying the producer waits for every call-back, so the texts may go afterwards. */
  if (producer != NULL) streams_producer_destroy(producer);
  if (partition != NULL) streams_topic_partition_destroy(partition);
  return err != 0 ? err : failed;
}

static int consume(const char* topic) {
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  int read = 0;
  int err = streams_config_create(&config);
  if (err == 0) err = streams_config_set(config, "group.id", "streams-example");
  if (err == 0) err = streams_config_set(config, "auto.offset.reset", "earliest");
  if (err == 0) err = streams_config_set(config, "enable.auto.commit", "false");
  if (err == 0) err = streams_consumer_create(config, &consumer);
  if (config != NULL) streams_config_destroy(config);
  const char* topics[] = {topic};
  if (err == 0) err = streams_consumer_subscribe_topics(consumer, topics, 1, NULL, NULL, NULL);
  for (int polls = 0; err == 0 && read < kRecords && polls < 100; polls++) {
    streams_consumer_record_t* records = NULL;
    int32_t count = 0;
    err = streams_consumer_poll(consumer, 1000, &records, &count);
    for (int32_t r = 0; r < count; r++) {
      int32_t messages = 0;
      int32_t error = 0;
      streams_consumer_record_get_error(records[r], &error);
      streams_consumer_record_get_message_count(records[r], &messages);
      if (error != 0) {
        fprintf(stderr, "a partition failed with %d\n", error);
        err = error;
      }
      for (int32_t m = 0; m < messages; m++) {
        const void* key = NULL;
        const void* value = NULL;
        uint32_t key_size = 0;
        uint32_t value_size = 0;
        int64_t offset = 0;
        streams_msg_get_key(records[r], (uint32_t)m, &key, &key_size);
        streams_msg_get_value(records[r], (uint32_t)m, &value, &value_size);
        streams_msg_get_offset(records[r], (uint32_t)m, &offset);
        printf("read %.*s = %.*s at offset %lld\n", (int)key_size, (const char*)key,
               (int)value_size, (const char*)value, (long long)offset);
        read++;
      }
      streams_consumer_record_destroy(records[r]);
    }
    free(records);
  }
  /* Stores, for each partition read, the offset of the next record to read. */
  if (err == 0) err = streams_consumer_commit_all_sync(consumer);
  if (consumer != NULL) streams_consumer_destroy(consumer);
  if (err == 0 && read != kRecords) {
    fprintf(stderr, "read %d records of %d\n", read, kRecords);
    return 1;
  }
  return err;
}

int main(int argc, char** argv) {
  const char* stream = argc > 1 ? argv[1] : "/streams-example";
  char topic[256];
  snprintf(topic, sizeof topic, "%s:from-c", stream);
  int err = produce(topic);
  if (err == 0) err = consume(topic);
  if (err != 0) {
    fprintf(stderr, "streams example failed: %d\n", err);
    return 1;
  }
  printf("read back %d records\n", kRecords);
  return 0;
}
