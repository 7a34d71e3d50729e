// The consumer's C calls, end to end against the stand-in with three file servers.

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/streams/refusals.h"
#include "proto/dbserver.pb.h"
#include "standin/net/fault_script.h"
#include "standin/streams/group_coordinator.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_fixture.h"
#include "support/eventually.h"
#include "support/stream_capture.h"
#include "vorn/streams.h"

namespace vorn::test {
namespace {

// One message as a poll handed it out.
struct Read {
  // Held as a copy, so it outlives the consumer record it was read from, which `PollOnce` destroys
  // before it returns.
  std::string topic;  // The full name.
  // The numbers start at -1, which no test expects: partitions and offsets count from 0 and
  // `Produce` stamps records from 1000 up. A getter that left its output untouched would therefore
  // show in the comparisons.
  int32_t partition = -1;
  int64_t offset = -1;
  int64_t timestamp = -1;
  std::string key;
  std::string value;
};

// What commit call-backs said.
class CommitReports {
 public:
  // One call of the call-back: its error and a copy of the offsets it was given, in the order of
  // the caller's partition array.
  struct Report {
    int32_t err = 0;
    std::vector<int64_t> offsets;
  };

  // Static, so that it can be passed as a plain C function pointer; `context` must be the
  // CommitReports object. That object has to outlive every commit started with it, so tests
  // declare it before the commit and wait for the report, or destroy the consumer, before it goes
  // out of scope.
  static void Callback(streams_topic_partition_t*, int64_t* offsets, uint32_t count, int32_t err,
                       void* context) {
    auto* self = static_cast<CommitReports*>(context);
    // The report may come on another thread than the one that runs the test, so writing here and
    // reading in `All` share the lock.
    const std::lock_guard lock(self->mutex_);
    // The offsets are copied at once, so a report does not depend on the library's array after the
    // call-back returns. A `count` of 0 gives an empty vector.
    self->all_.push_back({err, std::vector<int64_t>(offsets, offsets + count)});
  }
  // Returns a copy made under the lock, so callers can index into it while further reports arrive.
  std::vector<Report> All() const {
    const std::lock_guard lock(mutex_);
    return all_;
  }
  // Looks again and again rather than being woken. `count` is the total since the object was made,
  // not the number of new reports, and more reports than asked for also satisfy it.
  bool WaitFor(size_t count) const {
    return Eventually([&] { return All().size() >= count; });
  }

 private:
  // Mutable because the const `All` must lock it too.
  mutable std::mutex mutex_;
  std::vector<Report> all_;
};

// The stream's tablets split so that its partitions lie on two servers.
class ConsumerCalls : public StreamTest {
 protected:
  // Every test starts with topic t and its partitions 0 to 3, which the calls name as /apps/s1:t.
  ConsumerCalls() : StreamTest({"m"}) { MakeTopic("t", 4); }
  // Only what a test left behind is destroyed here: a consumer ended through `Destroy` is no
  // longer in the list. The consumers go before the partition handles that were passed to them.
  ~ConsumerCalls() override {
    for (streams_consumer_t consumer : consumers_) EXPECT_EQ(streams_consumer_destroy(consumer), 0);
    // Needed only if a consumer was ended just now; a test that destroys its own outside the list
    // drains the queue itself.
    if (!consumers_.empty()) DrainWriteQueue();
    for (streams_topic_partition_t partition : partitions_) {
      streams_topic_partition_destroy(partition);
    }
  }

  // Makes a consumer from name and value pairs and returns a handle that the fixture owns. A test
  // that wants it gone earlier must call `Destroy`, since a direct streams_consumer_destroy would
  // leave it in the list to be destroyed a second time.
  streams_consumer_t Consumer(std::map<std::string, std::string> settings = {}) {
    streams_config_t config = nullptr;
    EXPECT_EQ(streams_config_create(&config), 0);
    for (const auto& [name, value] : settings) {
      EXPECT_EQ(streams_config_set(config, name.c_str(), value.c_str()), 0) << name;
    }
    streams_consumer_t consumer = nullptr;
    EXPECT_EQ(streams_consumer_create(config, &consumer), 0);
    // The configuration goes right after the creation, so each test also shows that a consumer
    // works without it from then on.
    streams_config_destroy(config);
    consumers_.push_back(consumer);
    return consumer;
  }

  // The handle stays valid until the fixture ends, so a test may pass it to many calls and must
  // not destroy it. A call that takes over its arguments, such as the asynchronous commit, needs a
  // handle made separately.
  streams_topic_partition_t Partition(const std::string& name, int32_t id) {
    streams_topic_partition_t partition = nullptr;
    EXPECT_EQ(streams_topic_partition_create(name.c_str(), id, &partition), 0);
    partitions_.push_back(partition);
    return partition;
  }

  // `count` records of the topic through the C producer, record i keyed "k<i>" with the value
  // "v<i>" to partition i % `partitions`, all stored before it returns.
  void Produce(int count, const std::string& topic = "/apps/s1:t", int partitions = 4) {
    streams_producer_t producer = nullptr;
    ASSERT_EQ(streams_producer_create(nullptr, &producer), 0);
    // One handle for each partition serves all its records. With four partitions, record 5 goes to
    // partition 1 as k5 and v5 with the timestamp 1005, and is the second of that partition, at
    // offset 1 if the topic was empty before.
    std::vector<streams_topic_partition_t> targets;
    for (int p = 0; p < partitions; ++p) targets.push_back(Partition(topic, p));
    std::vector<std::string> texts;
    // Room for every key and value up front, so the vector never moves its strings. A move would
    // break the reference `key` while `value` is appended, and the records are given raw pointers
    // into these strings, whose characters, when short, may lie inside the string object itself.
    texts.reserve(2 * static_cast<size_t>(count));
    // Shared with the call-backs through the context pointer. It lives on this function's stack,
    // so every call-back must have finished before the function returns.
    struct Sent {
      std::mutex mutex;
      int done = 0;
      int failed = 0;
    } sent;
    // A lambda without captures, because only such a one converts to a C function pointer; all
    // state comes through `context`. The call-back also ends the record's life, on success and on
    // failure alike, so the loop below must not touch a record after sending it.
    const streams_producer_cb cb = [](int32_t err, streams_producer_record_t record, int32_t,
                                      int64_t, void* context) {
      auto* s = static_cast<Sent*>(context);
      streams_producer_record_destroy(record);
      const std::lock_guard lock(s->mutex);
      ++s->done;
      if (err != 0) ++s->failed;
    };
    for (int i = 0; i < count; ++i) {
      const std::string& key = texts.emplace_back("k" + std::to_string(i));
      const std::string& value = texts.emplace_back("v" + std::to_string(i));
      streams_producer_record_t record = nullptr;
      ASSERT_EQ(streams_producer_record_create_v10(
                    targets[static_cast<size_t>(i % partitions)], key.data(),
                    static_cast<uint32_t>(key.size()), value.data(),
                    static_cast<uint32_t>(value.size()), 1000 + i, &record),
                0);
      ASSERT_EQ(streams_producer_send(producer, record, cb, &sent), 0);
    }
    // Flush and destroy come before the counters are read, because they are read without the lock:
    // no call-back may still be running then.
    ASSERT_EQ(streams_producer_flush(producer), 0);
    ASSERT_EQ(streams_producer_destroy(producer), 0);
    // The total shows a missing or repeated call-back, the second counter one that carried an
    // error.
    EXPECT_EQ(sent.done, count);
    EXPECT_EQ(sent.failed, 0);
  }

  // One poll's messages; a record with an error adds it to `errors`; `inspect` sees each record
  // before it is destroyed.
  static std::vector<Read> PollOnce(
      streams_consumer_t consumer, uint64_t timeout_ms, std::vector<int32_t>* errors = nullptr,
      const std::function<void(streams_consumer_record_t)>& inspect = nullptr) {
    streams_consumer_record_t* records = nullptr;
    // Starts below zero, so a poll that fails without setting it makes the loop below run no times
    // instead of reading a null array.
    int32_t count = -1;
    EXPECT_EQ(streams_consumer_poll(consumer, timeout_ms, &records, &count), 0);
    EXPECT_LE(count, 1);  // At most one record a poll, of at most one message.
    std::vector<Read> reads;
    for (int32_t r = 0; r < count; ++r) {
      streams_consumer_record_t record = records[r];
      int32_t messages = 0;
      int32_t error = 0;
      streams_topic_partition_t partition = nullptr;
      EXPECT_EQ(streams_consumer_record_get_message_count(record, &messages), 0);
      EXPECT_EQ(streams_consumer_record_get_error(record, &error), 0);
      // This handle comes with the record and is not destroyed here, unlike the handles of an
      // assignment, which `Held` has to destroy one by one.
      EXPECT_EQ(streams_consumer_record_get_topic_partition(record, &partition), 0);
      EXPECT_LE(messages, 1);
      if (error != 0 && errors != nullptr) errors->push_back(error);
      for (int32_t m = 0; m < messages; ++m) {
        Read read;
        const void* key = nullptr;
        const void* value = nullptr;
        uint32_t key_size = 0;
        uint32_t value_size = 0;
        int32_t type = 0;
        // Starts as a non-null text, so the check for null below proves that the call really wrote
        // its output.
        const char* producer = "unset";
        const char* topic = nullptr;
        EXPECT_EQ(streams_topic_partition_get_topic_name(partition, &topic), 0);
        // The name is copied into the Read, because the pointer comes from the record's partition
        // and the record is destroyed below.
        read.topic = topic != nullptr ? topic : "";
        EXPECT_EQ(streams_topic_partition_get_partition_id(partition, &read.partition), 0);
        EXPECT_EQ(streams_msg_get_key(record, static_cast<uint32_t>(m), &key, &key_size), 0);
        EXPECT_EQ(streams_msg_get_value(record, static_cast<uint32_t>(m), &value, &value_size), 0);
        EXPECT_EQ(streams_msg_get_offset(record, static_cast<uint32_t>(m), &read.offset), 0);
        EXPECT_EQ(
            streams_msg_get_timestamp(record, static_cast<uint32_t>(m), &read.timestamp, &type), 0);
        EXPECT_EQ(streams_msg_get_producer(record, static_cast<uint32_t>(m), &producer), 0);
        EXPECT_EQ(producer, nullptr);
        // Copied by length, not up to a zero byte, and before the record goes.
        read.key.assign(static_cast<const char*>(key), key_size);
        read.value.assign(static_cast<const char*>(value), value_size);
        reads.push_back(read);
      }
      if (inspect) inspect(record);
      EXPECT_EQ(streams_consumer_record_destroy(record), 0);
    }
    // Records and array are released separately: each record by its own call above, the array by
    // free. After an empty poll the pointer is null, which free accepts.
    std::free(records);
    return reads;
  }

  // Polls until `count` messages were read or a poll found nothing for long.
  static std::vector<Read> ReadAll(streams_consumer_t consumer, size_t count) {
    std::vector<Read> reads;
    int empty = 0;
    // `empty` counts empty polls in a row, since any message sets it back to 0. A hundred of them
    // at 100 ms each mean about ten seconds of silence. The caller must check the size, because a
    // shorter result is returned without complaint; with one message a poll it is never longer
    // than `count`, so surplus messages stay unread.
    while (reads.size() < count && empty < 100) {
      const std::vector<Read> one = PollOnce(consumer, 100);
      empty = one.empty() ? empty + 1 : 0;
      reads.insert(reads.end(), one.begin(), one.end());
    }
    return reads;
  }

  // The partition ids that `consumer` holds now.
  static std::set<int32_t> Held(streams_consumer_t consumer) {
    // The caller owns both the array and each handle in it, so the handles are destroyed in the
    // loop and the array is freed after it.
    streams_topic_partition_t* held = nullptr;
    uint32_t count = 0;
    std::set<int32_t> ids;
    EXPECT_EQ(streams_consumer_get_assignment(consumer, &held, &count), 0);
    for (uint32_t i = 0; i < count; ++i) {
      int32_t id = -1;
      EXPECT_EQ(streams_topic_partition_get_partition_id(held[i], &id), 0);
      // Only the id is kept, without the topic, so this suits consumers of a single topic. With
      // t's partitions 0 to 3 and two more of another topic, the set would still hold four ids,
      // not six.
      ids.insert(id);
      streams_topic_partition_destroy(held[i]);
    }
    std::free(held);
    return ids;
  }

  // Advances the test clock in steps of 100 ms (or `step`) until `done()`; before each check every
  // member polls once without waiting, and what it read is added to its entry of `reads`.
  [[nodiscard]] bool Drive(const std::vector<streams_consumer_t>& members,
                           const std::function<bool()>& done,
                           std::map<streams_consumer_t, std::vector<Read>>* reads = nullptr,
                           fs::Duration step = fs::Millis(100)) {
    // The result tells whether `done()` came true and must be checked. Members not listed are not
    // polled, which a test can use to keep a member from hearing news about its partitions.
    return clock_.AdvanceUntil(step, [&] {
      for (streams_consumer_t member : members) {
        // A zero timeout, so the poll does not wait on a clock that only this thread moves. With
        // at most one message a poll, a member needs at least as many rounds as it has messages to
        // read.
        const std::vector<Read> one = PollOnce(member, 0);
        // Without `reads` the messages are dropped although the consumer has moved past them. A
        // test that counts records must pass the map in every call made once records can arrive.
        if (reads != nullptr)
          (*reads)[member].insert((*reads)[member].end(), one.begin(), one.end());
      }
      return done();
    });
  }

  // Destroys a consumer before the test ends.
  void Destroy(streams_consumer_t consumer) {
    // Taken off the list first, so that the fixture's destructor does not destroy the same handle
    // again.
    std::erase(consumers_, consumer);
    EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  }

  // The listener id under which the stand-in's coordinator knows each member of `group` holding
  // partitions of /apps/s1:t.
  std::map<std::string, std::vector<int32_t>> Holders(const std::string& group) {
    // Asks the coordinator rather than the consumers, so it can differ from `Held` for a member
    // that has not yet heard of a change.
    return stream_service().groups().Holders(stream_fid_, group, "t");
  }

  // Consumers that the fixture still has to destroy; `Consumer` adds to the list and `Destroy`
  // takes out.
  std::vector<streams_consumer_t> consumers_;
  // Handles made by `Partition`, kept until the destructor even when the test no longer uses them.
  std::vector<streams_topic_partition_t> partitions_;
};

TEST_F(ConsumerCalls, RecordsOfFourPartitionsAreReadOnceEachInOrderOneAPoll) {
  Produce(40);
  // The records are stored before the group subscribes, so the reading must start at the earliest
  // offset to see them.
  streams_consumer_t consumer = Consumer({{"auto.offset.reset", "earliest"}});
  const char* topics[] = {"/apps/s1:t"};
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr), 0);
  // A record holds one message and nothing past it.
  std::string past_the_message;
  std::vector<Read> reads;
  ASSERT_TRUE(Eventually([&] {
    // `reads` is replaced in each round, which loses nothing, because the loop ends at the first
    // poll that returns a message.
    reads = PollOnce(consumer, 100, nullptr, [&](streams_consumer_record_t record) {
      const void* key = nullptr;
      uint32_t key_size = 0;
      // Index 1 is the first one past the single message at index 0.
      past_the_message = Captured(stderr, [&] { streams_msg_get_key(record, 1, &key, &key_size); });
    });
    return !reads.empty();
  }));
  EXPECT_EQ(past_the_message, "Invalid message index\n");
  // The fortieth is the one read above while its record was inspected.
  const std::vector<Read> rest = ReadAll(consumer, 39);
  reads.insert(reads.end(), rest.begin(), rest.end());
  ASSERT_EQ(reads.size(), 40u);
  std::map<int32_t, int64_t> next;
  for (const Read& read : reads) {
    const int i = std::stoi(read.key.substr(1));
    EXPECT_EQ(read.key, "k" + std::to_string(i));
    EXPECT_EQ(read.value, "v" + std::to_string(i));
    EXPECT_EQ(read.partition, i % 4);
    EXPECT_EQ(read.timestamp, 1000 + i);
    // The map gives 0 for a partition not seen before and the count goes up after each comparison,
    // so partition 1 must deliver 0, 1, 2 and so on up to 9. A gap, a repeat or a swap fails at
    // the first record out of line.
    EXPECT_EQ(read.offset, next[read.partition]++) << read.key;  // In order, none twice.
  }
  for (int p = 0; p < 4; ++p) EXPECT_EQ(next[p], 10) << p;
  // Nothing more: an empty poll hands out no record.
  streams_consumer_record_t* records = nullptr;
  int32_t count = -1;
  // `ReadAll` stops as soon as it has its 39 messages, so a forty-first would only be noticed
  // here. The count starts at -1 to show that an empty poll sets it to 0.
  EXPECT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(records, nullptr);
}

TEST_F(ConsumerCalls, AssignedPartitionsCommitAndAnswerTheirPositions) {
  // Two records for each partition: partition 0 holds k0 and k4, partition 1 holds k1 and k5, each
  // pair at offsets 0 and 1.
  Produce(8);
  streams_consumer_t consumer = Consumer({{"auto.offset.reset", "earliest"}});
  streams_topic_partition_t zero = Partition("/apps/s1:t", 0);
  streams_topic_partition_t one = Partition("/apps/s1:t", 1);
  const streams_topic_partition_t both[] = {zero, one};
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, both, 2), 0);
  streams_topic_partition_t* assigned = nullptr;
  uint32_t assigned_count = 0;
  ASSERT_EQ(streams_consumer_get_assignment(consumer, &assigned, &assigned_count), 0);
  ASSERT_EQ(assigned_count, 2u);
  for (uint32_t i = 0; i < assigned_count; ++i) streams_topic_partition_destroy(assigned[i]);
  std::free(assigned);

  int64_t offset = -1;
  EXPECT_EQ(streams_consumer_committed(consumer, zero, &offset), 42);  // No cursor yet.
  // Only the two assigned partitions are read, with two records each; the other four records stay
  // unread.
  EXPECT_EQ(ReadAll(consumer, 4).size(), 4u);
  EXPECT_EQ(streams_consumer_position(consumer, zero, &offset), 0);
  // The position is the offset of the next record to read: after offsets 0 and 1 it is 2.
  EXPECT_EQ(offset, 2);

  // An asynchronous commit takes the caller's malloc'ed arrays and frees them itself.
  CommitReports reports;
  auto* partitions = static_cast<streams_topic_partition_t*>(std::malloc(sizeof(zero)));
  auto* offsets = static_cast<int64_t*>(std::malloc(sizeof(int64_t)));
  // A handle made for this call alone instead of `zero`, which the test uses again below and the
  // fixture destroys at its end.
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", 0, &partitions[0]), 0);
  offsets[0] = 1;
  ASSERT_EQ(streams_consumer_commit_async(consumer, partitions, offsets, 1,
                                          &CommitReports::Callback, &reports),
            0);
  ASSERT_TRUE(reports.WaitFor(1));
  EXPECT_EQ(reports.All()[0].err, 0);
  EXPECT_EQ(reports.All()[0].offsets, std::vector<int64_t>{1});
  EXPECT_EQ(streams_consumer_committed(consumer, zero, &offset), 0);
  // The committed offset is the 1 that was passed, although the consumer's position is already 2:
  // an explicit commit stores the caller's value, not the progress of the reading.
  EXPECT_EQ(offset, 1);

  // Unlike the asynchronous call, this one gets arrays on the stack and a handle of the fixture,
  // and takes over neither.
  streams_topic_partition_t sync_partitions[] = {one};
  int64_t sync_offsets[] = {2};
  EXPECT_EQ(streams_consumer_commit_sync(consumer, sync_partitions, sync_offsets, 1), 0);
  EXPECT_EQ(streams_consumer_committed(consumer, one, &offset), 0);
  EXPECT_EQ(offset, 2);

  // A seek to the beginning reads partition 0 again.
  streams_topic_partition_t again[] = {zero};
  ASSERT_EQ(streams_consumer_seek_to_beginning(consumer, again, 1), 0);
  EXPECT_EQ(streams_consumer_position(consumer, zero, &offset), 0);
  // The position is 0 and not the committed 1, so the seek goes to the start of the partition and
  // not to the cursor.
  EXPECT_EQ(offset, 0);
}

TEST_F(ConsumerCalls, TwoMembersListedWithTheirPartitionsAndEntriesDestroyedOneByOne) {
  std::vector<streams_consumer_t> members;
  const char* topics[] = {"/apps/s1:t"};
  for (int m = 0; m < 2; ++m) {
    // The client ids c0 and c1 tell the members apart in the group listing below.
    members.push_back(Consumer({{"group.id", "g"}, {"client.id", "c" + std::to_string(m)}}));
    ASSERT_EQ(
        streams_consumer_subscribe_topics(members.back(), topics, 1, nullptr, nullptr, nullptr), 0);
  }
  bool in_group = false;
  EXPECT_EQ(streams_consumer_is_part_of_consumer_group(members[0], &in_group), 0);
  EXPECT_TRUE(in_group);
  // Two partitions each once the subscriptions and heartbeats have run.
  ASSERT_TRUE(
      Drive(members, [&] { return Held(members[0]).size() == 2 && Held(members[1]).size() == 2; }));
  std::set<int32_t> all = Held(members[0]);
  // Each set has two ids, so the union can reach all four only if the members share none. If both
  // held partition 1, the union would have three ids at most.
  all.merge(Held(members[1]));
  EXPECT_EQ(all, (std::set<int32_t>{0, 1, 2, 3}));

  uint32_t groups = 0;
  uint32_t entries = 0;
  streams_assign_info_t list = nullptr;
  ASSERT_EQ(
      streams_consumer_list_groups(members[0], "/apps/s1", "g", 10000, &groups, &entries, &list),
      0);
  ASSERT_EQ(groups, 1u);
  ASSERT_EQ(entries, 1u);
  const char* text = nullptr;
  uint32_t length = 0;
  // Texts come as a pointer and a length, so each is compared through a string built from both.
  ASSERT_EQ(streams_assign_info_get_stream(list, 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "/apps/s1");
  ASSERT_EQ(streams_assign_info_get_topic(list, 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "t");
  ASSERT_EQ(streams_assign_info_get_groupid(list, 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "g");
  int32_t error = -1;
  EXPECT_EQ(streams_assign_info_get_error(list, 0, &error), 0);
  EXPECT_EQ(error, 0);
  // The entry's own consumer array and one new assignment array per consumer, as many as it says.
  const char** ids = nullptr;
  int32_t num = -1;
  int32_t counted = -1;
  ASSERT_EQ(streams_assign_info_list_consumers(list, 0, &ids, &num), 0);
  ASSERT_EQ(streams_assign_info_get_num_consumers(list, 0, &counted), 0);
  EXPECT_EQ(num, counted);
  // Each member by its client id, with the partitions it holds.
  std::map<std::string, std::set<int32_t>> listed;
  for (int32_t c = 0; c < num; ++c) {
    int32_t* ids_of = nullptr;
    int32_t count = 0;
    ASSERT_EQ(streams_assign_info_get_assignment(list, 0, c, &ids_of, &count), 0);
    // The ids are copied into a set before their array is freed. Each call makes such an array for
    // the caller to free, while `ids` belongs to the list entry and is not freed here.
    listed[ids[c]] = std::set<int32_t>(ids_of, ids_of + count);
    std::free(ids_of);
  }
  EXPECT_EQ(listed, (std::map<std::string, std::set<int32_t>>{{"c0", Held(members[0])},
                                                              {"c1", Held(members[1])}}));

  // Outside the list, or destroyed: EINVAL with one line, the process going on.
  int32_t* none = nullptr;
  int32_t none_count = 0;
  // Valid consumer indexes run from 0 to `num` - 1, so `num` itself is the first one outside.
  EXPECT_EQ(Captured(stderr,
                     [&] { streams_assign_info_get_assignment(list, 0, num, &none, &none_count); }),
            "consumer index is Invalid\n");
  // Empties slot 0 of a list that has only this one entry. After that, index 0 is refused because
  // its entry is gone, and index 1 because it never existed; both give the same line.
  EXPECT_EQ(streams_assign_info_destroy(list, 0), 0);
  EXPECT_EQ(
      Captured(stderr, [&] { EXPECT_EQ(streams_assign_info_get_error(list, 0, &error), EINVAL); }),
      "index is Invalid\n");
  EXPECT_EQ(Captured(stderr, [&] { EXPECT_EQ(streams_assign_info_destroy(list, 1), EINVAL); }),
            "index is Invalid\n");
  EXPECT_EQ(streams_assign_info_destroy_all(list), 0);  // Skips the empty slot.
}

TEST_F(ConsumerCalls, WhenAMemberClosesTheOtherReadsOnFromItsCommittedOffsets) {
  // The commit interval is an hour, which is 36,000 of `Drive`'s steps of 100 ms, so the commit
  // that counts here is the one made when the member closes.
  const std::map<std::string, std::string> settings = {{"group.id", "g"},
                                                       {"auto.offset.reset", "earliest"},
                                                       {"enable.auto.commit", "true"},
                                                       {"auto.commit.interval.ms", "3600000"}};
  const std::vector<streams_consumer_t> members = {Consumer(settings), Consumer(settings)};
  const char* topics[] = {"/apps/s1:t"};
  for (streams_consumer_t member : members) {
    ASSERT_EQ(streams_consumer_subscribe_topics(member, topics, 1, nullptr, nullptr, nullptr), 0);
  }
  ASSERT_TRUE(
      Drive(members, [&] { return Held(members[0]).size() == 2 && Held(members[1]).size() == 2; }));
  // Produced only after the partitions are shared out, because the `Drive` above was given no map
  // and would have dropped whatever it read.
  Produce(40);
  // Each reads some of its partitions; the second then closes, committing what it read.
  std::map<streams_consumer_t, std::vector<Read>> reads;
  ASSERT_TRUE(Drive(
      members, [&] { return reads[members[0]].size() >= 6 && reads[members[1]].size() >= 6; },
      &reads));
  // What the second member read lies in partitions it still holds, so its closing commit can cover
  // all of it.
  for (const Read& read : reads[members[1]]) EXPECT_TRUE(Held(members[1]).contains(read.partition));
  Destroy(members[1]);
  ASSERT_TRUE(Drive(
      {members[0]},
      [&] {
        // The closed member's entry stays in the map under its old handle, which now serves only
        // as a key. The sum is therefore over both members, and reaches 40 when the first has read
        // what the second left.
        return Held(members[0]).size() == 4 &&
               reads[members[0]].size() + reads[members[1]].size() >= 40;
      },
      &reads));
  // Every record once: the first member went on where the second had committed.
  std::map<int32_t, std::vector<int64_t>> offsets;
  for (const auto& [member, read] : reads) {
    for (const Read& one : read) offsets[one.partition].push_back(one.offset);
  }
  for (int p = 0; p < 4; ++p) {
    // The map is ordered by handle and not by time, so the later part of a partition may have been
    // appended before the earlier one. Sorting removes that order but keeps duplicates: a record
    // read twice gives an eleventh element and fails the check.
    std::ranges::sort(offsets[p]);
    EXPECT_THAT(offsets[p], testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9)) << p;
  }
}

TEST_F(ConsumerCalls, UnderLatestATopicMadeAfterTheSubscriptionIsReadFromItsFirstRecord) {
  Produce(4);  // Before the group subscribes: not delivered under "latest", the default.
  streams_consumer_t member = Consumer({{"group.id", "g"}});
  const char* topics[] = {"/apps/s1:t", "/apps/s1:u"};  // u does not exist yet.
  ASSERT_EQ(streams_consumer_subscribe_topics(member, topics, 2, nullptr, nullptr, nullptr), 0);
  // Counts handles instead of using `Held`, whose set of bare ids would merge partition 0 of t
  // with partition 0 of u.
  const auto held = [&] {
    streams_topic_partition_t* partitions = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(streams_consumer_get_assignment(member, &partitions, &count), 0);
    for (uint32_t i = 0; i < count; ++i) streams_topic_partition_destroy(partitions[i]);
    std::free(partitions);
    return count;
  };
  // What every poll hands out counts: t's old records must never come, and u's may come in the
  // poll that applies u's assignment, before held() says so.
  std::map<streams_consumer_t, std::vector<Read>> reads;
  // Four are t's partitions. The subscription was accepted with u missing, and t is assigned
  // without waiting for it.
  ASSERT_TRUE(Drive(
      {member}, [&] { return held() == 4; }, &reads));
  // The new topic gets records before the member is assigned it, when the unknown topics are
  // tried again, every 30 s: the clock moves on by that much until the member has asked for u's
  // row again, however late its thread began to wait.
  MakeTopic("u", 2);
  // Four records over two partitions give offsets 0 and 1 in each.
  Produce(4, "/apps/s1:u", 2);
  // The key of u's row as it appears in a get request, so that lookups of this topic can be told
  // from others in the log.
  const std::string u_row = fs::QuorelKeyFormat::EncodeTopicMetaKey("u");
  const auto lookups_of_u = [&] {
    size_t count = 0;
    for (const fs::GetRequest& get :
         log().Messages<fs::GetRequest>(standin::TableCall(fs::GetProc))) {
      // One get may ask for several rows, so rows are counted and not requests.
      count += std::ranges::count(get.rows(), u_row, &fs::GetRequest::Row::key);
    }
    return count;
  };
  // Taken after the topic was made and filled, so lookups made on the way there do not count as
  // the member's.
  const size_t before = lookups_of_u();
  ASSERT_TRUE(clock_.AdvanceUntil(fs::Seconds(30), [&] { return lookups_of_u() > before; }));
  // Six are the four partitions of t and the two of u.
  ASSERT_TRUE(Drive(
      {member}, [&] { return held() == 6; }, &reads));
  // The second round for t, which lands at offset 1 of each partition behind the undelivered
  // record at offset 0.
  Produce(4);
  // Eight are the four records of u and the four new ones of t.
  ASSERT_TRUE(Drive(
      {member}, [&] { return reads[member].size() >= 8; }, &reads));
  std::map<std::string, std::set<std::pair<int32_t, int64_t>>> read;
  for (const Read& one : reads[member]) read[one.topic].insert({one.partition, one.offset});
  // Offset 0 of every partition of t must be absent: those records were stored before the group
  // subscribed.
  EXPECT_EQ(read["/apps/s1:t"],
            (std::set<std::pair<int32_t, int64_t>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  // Both offsets of each partition are there, although the records were stored before the member
  // was assigned u. Starting at the end of the partitions would have skipped them.
  EXPECT_EQ(read["/apps/s1:u"],
            (std::set<std::pair<int32_t, int64_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  // The sets above hide repeats, so this total of 4 + 4 shows that no record came twice.
  EXPECT_EQ(reads[member].size(), 8u);
}

TEST_F(ConsumerCalls, MembersJoiningAndLeavingWhileTheGroupReadsMissNoRecord) {
  Produce(400);  // A hundred records in each partition before the group forms.
  const std::map<std::string, std::string> settings = {{"group.id", "g"},
                                                       {"auto.offset.reset", "earliest"},
                                                       {"enable.auto.commit", "true"},
                                                       {"auto.commit.interval.ms", "3600000"}};
  const char* topics[] = {"/apps/s1:t"};
  std::vector<streams_consumer_t> members;
  std::map<streams_consumer_t, std::vector<Read>> reads;
  // Returns the subscription's code instead of checking it, so that each caller can assert on it
  // and stop the test there.
  const auto join = [&] {
    members.push_back(Consumer(settings));
    return streams_consumer_subscribe_topics(members.back(), topics, 1, nullptr, nullptr, nullptr);
  };
  // The returned condition outlives this call, so it holds `member` and `count` by value and only
  // the map by reference.
  const auto has_read = [&](streams_consumer_t member, size_t count) {
    return [&reads, member, count] { return reads[member].size() >= count; };
  };
  // The partitions move while their first owner is half-way through them: a second member joins
  // and reads, a third joins, and the second leaves with its final commit.
  ASSERT_EQ(join(), 0);
  // At least 50 of the 400 records, so most of the work is still ahead when the second member
  // joins.
  ASSERT_TRUE(Drive(members, has_read(members[0], 50), &reads));
  ASSERT_EQ(join(), 0);
  ASSERT_TRUE(Drive(members, has_read(members[1], 20), &reads));
  ASSERT_EQ(join(), 0);
  ASSERT_TRUE(Drive(members, has_read(members[2], 20), &reads));
  Destroy(members[1]);
  // The destroyed member must not be polled again. Its reads stay in the map and still count
  // towards the total.
  const std::vector<streams_consumer_t> staying = {members[0], members[2]};
  std::map<int32_t, std::set<int64_t>> offsets;
  // Builds the sets anew in each round from everything read so far. A record that two members read
  // around a move counts once, so repeats are allowed and only gaps hold the test up.
  const auto all_read = [&] {
    offsets.clear();
    for (const auto& [member, read] : reads) {
      for (const Read& one : read) offsets[one.partition].insert(one.offset);
    }
    // A partition with no reads yet gets an empty set from the lookup and so counts as unfinished.
    return std::ranges::all_of(std::vector<int32_t>{0, 1, 2, 3},
                               [&](int32_t p) { return offsets[p].size() == 100; });
  };
  ASSERT_TRUE(Drive(staying, all_read, &reads));
  // Every record at least once, each in its own partition.
  for (int32_t p = 0; p < 4; ++p) {
    // The set holds 100 different offsets, so with 0 as the lowest and 99 as the highest it must
    // hold each one between them.
    EXPECT_EQ(*offsets[p].begin(), 0) << p;
    EXPECT_EQ(*offsets[p].rbegin(), 99) << p;
  }
  for (const auto& [member, read] : reads) {
    // Record i was sent to partition i % 4, so k123 must have come from partition 3.
    for (const Read& one : read) EXPECT_EQ(std::stoi(one.key.substr(1)) % 4, one.partition);
  }
}

TEST_F(ConsumerCalls, AMemberThatLostItsPartitionsIsRefusedItsCommitWithEperm) {
  // No auto-commit: its pass, due while the group settles, would commit the new owner's position
  // over the cursor this test commits.
  const std::map<std::string, std::string> settings = {
      {"group.id", "g"}, {"auto.offset.reset", "earliest"}, {"enable.auto.commit", "false"}};
  const char* topics[] = {"/apps/s1:t"};
  streams_consumer_t first = Consumer(settings);
  ASSERT_EQ(streams_consumer_subscribe_topics(first, topics, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(Drive({first}, [&] { return Held(first).size() == 4; }));
  ASSERT_EQ(Holders("g").size(), 1u);
  // Read while the first member is the only one in the group, so the single holder must be it.
  const std::string silent = Holders("g").begin()->first;
  // The first member's heartbeats no longer reach the group: after 3 s it has lost everything,
  // but it has not heard so.
  faults().Add(standin::StreamCall(fs::ListenerHeartbeatProc)
                   .Where<fs::HeartbeatRequest>([silent](const fs::HeartbeatRequest& r) {
                     // Matches by listener id, so the second member's heartbeats still get through
                     // and it can take over the partitions.
                     return r.listenerid() == silent;
                   }),
               standin::Fault().Answer(EIO), standin::kAlways);
  streams_consumer_t second = Consumer(settings);
  ASSERT_EQ(streams_consumer_subscribe_topics(second, topics, 1, nullptr, nullptr, nullptr), 0);
  // Only the second member is polled. Polling the first could let it learn of its loss, and the
  // test needs it to go on believing in its assignment.
  ASSERT_TRUE(Drive({second}, [&] { return Held(second).size() == 4; }));
  // The first member still reports all four partitions, so the refusal below has to come from the
  // group and not from its own view.
  EXPECT_EQ(Held(first).size(), 4u);
  streams_topic_partition_t zero[] = {Partition("/apps/s1:t", 0)};
  int64_t offsets[] = {3};
  ASSERT_EQ(streams_consumer_commit_sync(second, zero, offsets, 1), 0);

  // Differs from the 3 that the owner committed, so a stale commit that got through would show in
  // the last check.
  int64_t stale[] = {5};
  EXPECT_EQ(streams_consumer_commit_sync(first, zero, stale, 1), EPERM);
  CommitReports reports;
  auto* partitions = static_cast<streams_topic_partition_t*>(std::malloc(sizeof(zero)));
  auto* async_offsets = static_cast<int64_t*>(std::malloc(sizeof(int64_t)));
  // The asynchronous commit takes over its arrays, so it gets a handle of its own and not the
  // fixture's in `zero`.
  ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", 0, &partitions[0]), 0);
  async_offsets[0] = 5;
  ASSERT_EQ(streams_consumer_commit_async(first, partitions, async_offsets, 1,
                                          &CommitReports::Callback, &reports),
            0);
  ASSERT_TRUE(reports.WaitFor(1));
  // The call itself returned 0; the refusal arrives only through the call-back.
  EXPECT_EQ(reports.All()[0].err, EPERM);
  // The new owner's cursor stands.
  int64_t committed = -1;
  EXPECT_EQ(streams_consumer_committed(second, zero[0], &committed), 0);
  EXPECT_EQ(committed, 3);
}

TEST_F(ConsumerCalls, DestroyEndsItsFinalCommitAfterTenTriesAlthoughEveryCommitIsRefused) {
  Produce(8);
  // Cursor rows are written by conditional updates, one request for each row.
  const auto writes = [&] {
    return cluster_.log().Count(standin::TableCall(fs::UpdateAndGetProc)) +
           cluster_.log().Count(standin::TableCall(fs::JsonUpdateAndGetProc));
  };
  for (const bool subscribed : {false, true}) {
    SCOPED_TRACE(subscribed ? "subscribed" : "assigned");
    // Declared before the consumer and inside the loop, so it outlives the consumer of its pass
    // and starts empty in the next one.
    CommitReports reports;
    streams_config_t config = nullptr;
    ASSERT_EQ(streams_config_create(&config), 0);
    ASSERT_EQ(streams_config_set(config, "auto.offset.reset", "earliest"), 0);
    ASSERT_EQ(streams_config_set(config, "enable.auto.commit", "true"), 0);
    // Commits go to the cursors.
    ASSERT_EQ(streams_config_set(config, "group.id", subscribed ? "members" : "assigners"), 0);
    // An hour, to keep the periodic commit out of the count of writes, which is meant for the
    // closing commit only.
    ASSERT_EQ(streams_config_set(config, "auto.commit.interval.ms", "3600000"), 0);
    streams_consumer_t consumer = nullptr;
    // Made directly and not through `Consumer`, which passes no commit call-back. The handle is
    // therefore not in the fixture's list, and the loop has to destroy it itself.
    ASSERT_EQ(streams_consumer_create_v10(config, &CommitReports::Callback, &reports, &consumer),
              0);
    streams_config_destroy(config);
    if (subscribed) {
      const char* topics[] = {"/apps/s1:t"};
      ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr),
                0);
    } else {
      std::vector<streams_topic_partition_t> all;
      for (int p = 0; p < 4; ++p) all.push_back(Partition("/apps/s1:t", p));
      ASSERT_EQ(streams_consumer_assign_partitions(consumer, all.data(), 4), 0);
    }
    std::map<streams_consumer_t, std::vector<Read>> reads;
    // All eight records are read, two from each partition, so the closing commit has a new
    // position to store for all four.
    ASSERT_TRUE(Drive(
        {consumer}, [&] { return reads[consumer].size() == 8; }, &reads));

    for (const auto proc : {fs::UpdateAndGetProc, fs::JsonUpdateAndGetProc}) {
      // Added only once the reading is done, so nothing before the closing commit is disturbed.
      faults().Add(standin::TableCall(proc), standin::Fault().Answer(EIO), standin::kAlways);
    }
    // Taken after the faults are in place; the difference below then counts only refused writes.
    const size_t before = writes();
    // No time limit: the final commit's tries are what ends it.
    EXPECT_EQ(streams_consumer_destroy(consumer), 0);
    DrainWriteQueue();
    EXPECT_EQ(writes() - before, 10u * 4);  // Ten tries of the four partitions' rows.
    ASSERT_FALSE(reports.All().empty());
    // The last report is the one that matters: it carries the error of the refused writes to the
    // application.
    EXPECT_EQ(reports.All().back().err, EIO);
    // Without this the faults, which never run out, would still refuse writes during the second
    // pass.
    faults().Clear();
  }
}

TEST(ConsumerCreate, AConsumerThatCannotBeMadeGivesItsErrorAndNoHandle) {
  // In a process of its own, which has not reached a cluster: the library finds no
  // configuration of one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each path ends the child process with its own code: 2 if a client already exists, 3 if the
  // environment cannot be set, 1 if the call gave a handle or no error, and 0 for the expected
  // result.
  const auto run = [] {
    if (fs::QuorelClient::GetDefaultVorClient() != nullptr) std::_Exit(2);
    if (setenv("VORN_HOME", "/nonexistent-vorn-home", 1) != 0) std::_Exit(3);
    // Starts as a non-null value, so finding null afterwards proves that the failed call cleared
    // the handle.
    auto* consumer = reinterpret_cast<streams_consumer_t>(0x1);
    const int rc = streams_consumer_create(nullptr, &consumer);
    std::fprintf(stderr, "create gave %d, %s handle\n", rc, consumer == nullptr ? "no" : "a");
    // _Exit ends the child at once, without running static destructors or exit handlers. The line
    // above is already out by then, because stderr is not buffered.
    std::_Exit(rc != 0 && consumer == nullptr ? 0 : 1);
  };
  // The pattern takes any whole number but 0, with or without a minus sign, so the test asks for
  // an error without fixing which one.
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "create gave -?[1-9][0-9]*, no handle");
}

TEST_F(ConsumerCalls, CallsRefuseWhatTheyCannotUse) {
  streams_consumer_t consumer = Consumer();
  streams_topic_partition_t partition = Partition("/apps/s1:t", 0);
  // Creating a handle with a negative id succeeds; it is the consumer's calls below that refuse
  // it.
  streams_topic_partition_t negative = Partition("/apps/s1:t", -1);
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  // Live handles of another kind, cast to the wanted type. They point to real objects, so reading
  // one to check its kind stays within allocated memory, which a made-up address would not allow.
  auto* not_consumer = reinterpret_cast<streams_consumer_t>(partition);
  auto* not_record = reinterpret_cast<streams_consumer_record_t>(partition);
  auto* not_config = reinterpret_cast<streams_config_t>(partition);
  // Made from the configuration, since the partition handle behind the other casts would be a
  // valid one here.
  auto* not_partition = reinterpret_cast<streams_topic_partition_t>(config);
  streams_topic_partition_t bad_array[] = {not_partition};
  streams_topic_partition_t negative_array[] = {negative};
  streams_topic_partition_t good_array[] = {partition};
  int64_t offsets[] = {0};
  int64_t negative_offsets[] = {-1};
  int32_t errors[] = {0};
  streams_consumer_t made = nullptr;
  streams_consumer_record_t* records = nullptr;
  streams_topic_partition_t* assigned = nullptr;
  char** names = nullptr;
  int32_t* counts = nullptr;
  uint32_t ucount = 0;
  // A value no call here would produce by itself, so the check after the table shows whether a
  // refused call wrote to it.
  int32_t count = 7;
  int32_t zeroed = 7;  // The two listing calls clear their count before the tag check.
  int64_t value = 0;
  bool flag = false;
  const void* bytes = nullptr;
  uint32_t size = 0;
  const char* text = nullptr;
  const char** texts = nullptr;
  streams_assign_info_t list = nullptr;
  // Some rows pass this with a null context, which `Callback` would use at once. A refused commit
  // must therefore return without calling it.
  const auto commit_cb = &CommitReports::Callback;
  const char* topics[] = {"/apps/s1:t"};
  // Each row holds a label, the call and the exact text expected on stderr. The calls capture the
  // variables above by reference, so those can be checked for changes once all rows have run.
  const Refusal refusals[] = {
      {"create", [&] { return streams_consumer_create(config, nullptr); }, "consumer is NULL\n"},
      {"create", [&] { return streams_consumer_create(not_config, &made); },
       "Invalid streams_config_t\n"},
      {"create_v10",
       [&] { return streams_consumer_create_v10(not_config, nullptr, nullptr, &made); },
       "Invalid streams_config_t\n"},
      {"destroy", [&] { return streams_consumer_destroy(nullptr); }, "consumer is NULL\n"},
      {"destroy", [&] { return streams_consumer_destroy(not_consumer); },
       "Invalid streams_consumer_t\n"},
      {"wakeup", [&] { return streams_consumer_wakeup(not_consumer); },
       "Invalid streams_consumer_t\n"},
      {"group", [&] { return streams_consumer_is_part_of_consumer_group(not_consumer, &flag); },
       "Invalid streams_consumer_t\n"},
      {"assign", [&] { return streams_consumer_assign_partitions(nullptr, good_array, 1); },
       "consumer handle is NULL\n"},
      {"assign", [&] { return streams_consumer_assign_partitions(consumer, nullptr, 1); },
       "topic partition array is NULL\n"},
      {"assign", [&] { return streams_consumer_assign_partitions(not_consumer, good_array, 1); },
       "Invalid streams_consumer_t\n"},
      {"assign", [&] { return streams_consumer_assign_partitions(consumer, bad_array, 1); },
       "Invalid streams_topic_partition_t\n"},
      {"assign", [&] { return streams_consumer_assign_partitions(consumer, negative_array, 1); },
       "Invalid topic partition id\n"},
      {"assign_more",
       [&] { return streams_consumer_assign_more_partitions(consumer, negative_array, 1); },
       "Invalid topic partition id\n"},
      {"unassign",
       [&] { return streams_consumer_unassign_partitions(not_consumer, good_array, 1); },
       "Invalid streams_consumer_t\n"},
      {"subscribe",
       [&] { return streams_consumer_subscribe_topics(consumer, nullptr, 1, nullptr, nullptr, 0); },
       "topic array is NULL\n"},
      {"subscribe",
       [&] {
         // The topics are valid here, so the handle is the only thing left to refuse.
         return streams_consumer_subscribe_topics(not_consumer, topics, 1, nullptr, nullptr, 0);
       },
       "Invalid streams_consumer_t\n"},
      {"regex",
       [&] { return streams_consumer_subscribe_regex(consumer, nullptr, nullptr, 0, 0, 0); },
       "topic regex is NULL\n"},
      {"regex",
       [&] { return streams_consumer_subscribe_regex(not_consumer, "x", nullptr, 0, 0, 0); },
       "Invalid streams_consumer_t\n"},
      {"unsubscribe", [&] { return streams_consumer_unsubscribe(not_consumer); },
       "Invalid streams_consumer_t\n"},
      {"assignment", [&] { return streams_consumer_get_assignment(consumer, nullptr, &ucount); },
       "NULL input variable\n"},
      {"assignment",
       [&] { return streams_consumer_get_assignment(not_consumer, &assigned, &ucount); },
       "Invalid streams_consumer_t\n"},
      {"subscription", [&] { return streams_consumer_get_subscription(consumer, &names, nullptr); },
       "NULL input variable\n"},
      {"pause", [&] { return streams_consumer_pause(consumer, negative_array, 1); },
       "Partition id is negative\n"},
      {"resume", [&] { return streams_consumer_resume(consumer, bad_array, 1); },
       "Invalid streams_topic_partition_t\n"},
      {"commit", [&] { return streams_consumer_commit_sync(consumer, nullptr, offsets, 1); },
       "topic partition array is NULL\n"},
      {"commit", [&] { return streams_consumer_commit_sync(consumer, good_array, nullptr, 1); },
       "cursor array is NULL\n"},
      {"commit", [&] { return streams_consumer_commit_sync(not_consumer, good_array, offsets, 1); },
       "Invalid streams_consumer_t\n"},
      {"commit", [&] { return streams_consumer_commit_sync(consumer, negative_array, offsets, 1); },
       "Partition id is negative\n"},
      {"commit",
       [&] { return streams_consumer_commit_sync(consumer, good_array, negative_offsets, 1); },
       "cursor value is negative\n"},
      {"commit_async",
       [&] { return streams_consumer_commit_async(consumer, good_array, offsets, 1, nullptr, 0); },
       "consumer commit callback is NULL\n"},
      // Both lines: the check's, then the missing function's.
      {"commit_async",
       [&] { return streams_consumer_commit_async(consumer, bad_array, offsets, 1, nullptr, 0); },
       "Invalid streams_topic_partition_t\nconsumer commit callback is NULL\n"},
      {"commit_async",
       [&] { return streams_consumer_commit_async(consumer, bad_array, offsets, 1, commit_cb, 0); },
       "Invalid streams_topic_partition_t\n"},
      {"commit_all", [&] { return streams_consumer_commit_all_sync(not_consumer); },
       "Invalid streams_consumer_t\n"},
      {"commit_all_async",
       [&] { return streams_consumer_commit_all_async(not_consumer, commit_cb, nullptr); },
       "Invalid streams_consumer_t\n"},
      {"seek", [&] { return streams_consumer_seek(consumer, nullptr, 0); },
       "topic partition is NULL\n"},
      {"seek", [&] { return streams_consumer_seek(consumer, partition, -1); },
       "offset is negative\n"},
      {"seek", [&] { return streams_consumer_seek(consumer, not_partition, 0); },
       "Invalid streams_topic_partition_t\n"},
      {"seek", [&] { return streams_consumer_seek(consumer, negative, 0); },
       "Partition id is negative\n"},
      {"seek_to_end", [&] { return streams_consumer_seek_to_end(consumer, negative_array, 1); },
       "Invalid topic partition Id\n"},
      {"seek_to_beginning",
       [&] { return streams_consumer_seek_to_beginning(not_consumer, good_array, 1); },
       "Invalid streams_consumer_t\n"},
      {"committed", [&] { return streams_consumer_committed(consumer, partition, nullptr); },
       "offset is NULL\n"},
      {"committed", [&] { return streams_consumer_committed(consumer, negative, &value); },
       "Invalid topic partition Id\n"},
      {"position", [&] { return streams_consumer_position(not_consumer, partition, &value); },
       "Invalid streams_consumer_t\n"},
      {"times",
       [&] {
         // The argument before the last is null in all four rows of this call, and none of the
         // expected texts is about it, so it may be left out.
         return streams_consumer_get_offsets_for_times(consumer, good_array, 1, 0, offsets, nullptr,
                                                       nullptr, errors);
       },
       "output offsets array is NULL\n"},
      {"times",
       [&] {
         return streams_consumer_get_offsets_for_times(consumer, good_array, 1, 0, offsets, offsets,
                                                       nullptr, nullptr);
       },
       "output errors array is NULL\n"},
      {"times",
       [&] {
         return streams_consumer_get_offsets_for_times(consumer, good_array, 1, 0, nullptr, offsets,
                                                       nullptr, errors);
       },
       "input timestamps array is NULL\n"},
      {"times",
       [&] {
         // The arrays are all present here, so the check gets as far as the partition's id.
         return streams_consumer_get_offsets_for_times(consumer, negative_array, 1, 0, offsets,
                                                       offsets, nullptr, errors);
       },
       "Invalid topic partition Id\n"},
      {"poll", [&] { return streams_consumer_poll(consumer, 0, nullptr, &count); },
       "Record array is NULL\n"},
      {"poll", [&] { return streams_consumer_poll(consumer, 0, &records, nullptr); },
       "records_size is NULL\n"},
      {"poll", [&] { return streams_consumer_poll(not_consumer, 0, &records, &count); },
       "Invalid streams_consumer_t\n"},
      {"record", [&] { return streams_consumer_record_get_topic_partition(nullptr, &partition); },
       "consumer record is NULL\n"},
      {"record", [&] { return streams_consumer_record_get_message_count(not_record, &count); },
       "Invalid streams_consumer_record_t\n"},
      {"record", [&] { return streams_consumer_record_get_error(not_record, &count); },
       "Invalid streams_consumer_record_t\n"},
      {"record_destroy", [&] { return streams_consumer_record_destroy(not_record); },
       "Invalid streams_consumer_record_t\n"},
      {"key", [&] { return streams_msg_get_key(not_record, 0, &bytes, &size); },
       "Invalid streams_consumer_record_t\n"},
      {"key", [&] { return streams_msg_get_key(not_record, 0, &bytes, nullptr); },
       "key size is NULL\n"},
      {"value", [&] { return streams_msg_get_value(not_record, 0, nullptr, &size); },
       "value is NULL\n"},
      {"offset", [&] { return streams_msg_get_offset(nullptr, 0, &value); },
       "consumer record is NULL\n"},
      {"timestamp", [&] { return streams_msg_get_timestamp(not_record, 0, nullptr, nullptr); },
       "timestamp is NULL\n"},
      {"producer", [&] { return streams_msg_get_producer(not_record, 0, &text); },
       "Invalid streams_consumer_record_t\n"},
      {"partitions", [&] { return streams_consumer_get_num_partitions(consumer, nullptr, &count); },
       "topic name is NULL\n"},
      {"partitions",
       [&] { return streams_consumer_get_num_partitions(not_consumer, "/apps/s1:t", &zeroed); },
       "Invalid streams_consumer_t\n"},
      {"topics",
       [&] { return streams_consumer_list_topics(consumer, nullptr, &names, &counts, nullptr); },
       "num_topics is NULL\n"},
      {"topics",
       [&] {
         // Passes `zeroed` and not `count`, because this call clears the output even when it
         // refuses the handle.
         return streams_consumer_list_topics(not_consumer, nullptr, &names, &counts, &zeroed);
       },
       "Invalid streams_consumer_t\n"},
      {"groups",
       [&] {
         return streams_consumer_list_groups(not_consumer, nullptr, nullptr, 0, &ucount, &ucount,
                                             &list);
       },
       "Invalid streams_consumer_t\n"},
      {"info", [&] { return streams_assign_info_get_stream(nullptr, 0, &text, &size); },
       "assign info is NULL\n"},
      {"info", [&] { return streams_assign_info_list_consumers(nullptr, 0, &texts, &count); },
       "assign info is NULL\n"},
      {"info_destroy", [&] { return streams_assign_info_destroy_all(nullptr); },
       "assign info is NULL\n"},
  };
  ExpectRefusals(refusals);
  EXPECT_EQ(count, 7);  // Refused calls leave their outputs alone.
  EXPECT_EQ(zeroed, 0);
  // Neither refused creation stored a handle, so there is no consumer to destroy.
  EXPECT_EQ(made, nullptr);

  // An empty listing: every index is outside it.
  ASSERT_EQ(
      streams_consumer_list_groups(consumer, "/apps/s1", nullptr, 1000, &ucount, &ucount, &list),
      0);
  EXPECT_EQ(ucount, 0u);
  // With no entries even index 0 is outside, and a negative index below is answered with the same
  // line.
  EXPECT_EQ(Captured(stderr, [&] { streams_assign_info_get_stream(list, 0, &text, &size); }),
            "index is Invalid\n");
  EXPECT_EQ(Captured(stderr, [&] { streams_assign_info_get_num_consumers(list, -1, &count); }),
            "index is Invalid\n");
  // An empty list is still an object of its own that has to be destroyed, and that succeeds.
  EXPECT_EQ(streams_assign_info_destroy_all(list), 0);
  // Destroyed only now, because `not_partition` and `bad_array` refer to the same object in the
  // table's calls.
  streams_config_destroy(config);
}

}  // namespace
}  // namespace vorn::test
