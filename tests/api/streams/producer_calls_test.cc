// The producer's C calls, end to end against the stand-in with three file servers.

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/streams/refusals.h"
#include "standin/table/table_service.h"
#include "streams/core/stream_fixture.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/quorel_producer.h"
#include "streams/support/stored_messages.h"
#include "support/eventually.h"
#include "support/stream_capture.h"
#include "support/test_clock.h"
#include "vorn/streams.h"

namespace vorn::test {
namespace {

using standin::TableCall;

// What a record's call-back said.
struct Delivery {
  // A refused send reports -1 for both partition and offset, so these zeros stand only until a
  // call-back's values replace them.
  int32_t error = 0;
  int32_t partition = 0;
  int64_t offset = 0;
  // Just the handle, not a copy of the record. Reading the value through it later needs a record
  // that has not been destroyed meanwhile.
  streams_producer_record_t record = nullptr;
};

// Collects call-backs; a test may have each one do more.
class Deliveries {
 public:
  // The context must be a Deliveries that outlives the call-back. The hook runs before the lock is
  // taken, because it may send again, and a refused send calls back before it returns: with the
  // mutex held, that nested call would deadlock. It also means that a delivery is counted only
  // once its hook has finished.
  static void Callback(int32_t err, streams_producer_record_t record, int32_t partition,
                       int64_t offset, void* context) {
    auto* self = static_cast<Deliveries*>(context);
    const Delivery delivery{err, partition, offset, record};
    if (self->then_) self->then_(delivery);
    const std::lock_guard lock(self->mutex_);
    self->all_.push_back(delivery);
    self->arrived_.notify_all();
  }

  // Returns a copy made under the lock, so a test can walk it while further call-backs arrive.
  std::vector<Delivery> All() const {
    const std::lock_guard lock(mutex_);
    return all_;
  }
  size_t size() const {
    const std::lock_guard lock(mutex_);
    return all_.size();
  }
  // True as soon as at least this many have arrived. A test that cares about extra call-backs has
  // to check the size as well.
  bool WaitFor(size_t count) const {
    return Eventually([&] { return size() >= count; });
  }

  // Set it before the first send, since call-backs read it without the lock. Left empty, it does
  // nothing.
  std::function<void(const Delivery&)> then_;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Delivery> all_;
};

// The helpers note each handle they make and the destructor gives them back. A test that destroys
// a handle itself must make it directly through the C call or take it off the list, or it would be
// destroyed twice.
class ProducerCalls : public StreamTest {
 protected:
  ProducerCalls() { MakeTopic("t", 4); }
  // The order matters. Producers go first, because a record whose call-back is still due refuses
  // its destroy, and partitions go last, because records refer to them. The key and value bytes
  // are members, so they outlive this body.
  ~ProducerCalls() override {
    for (streams_producer_t producer : producers_) EXPECT_EQ(streams_producer_destroy(producer), 0);
    for (streams_producer_record_t record : records_) streams_producer_record_destroy(record);
    for (streams_topic_partition_t partition : partitions_) {
      streams_topic_partition_destroy(partition);
    }
  }

  // With no settings the producer runs on its defaults. The configuration is destroyed as soon as
  // the producer exists, so these tests also rely on the producer not needing it afterwards.
  streams_producer_t Producer(std::map<std::string, std::string> settings = {}) {
    streams_config_t config = nullptr;
    EXPECT_EQ(streams_config_create(&config), 0);
    for (const auto& [name, value] : settings) {
      EXPECT_EQ(streams_config_set(config, name.c_str(), value.c_str()), 0) << name;
    }
    streams_producer_t producer = nullptr;
    EXPECT_EQ(streams_producer_create(config, &producer), 0);
    streams_config_destroy(config);
    producers_.push_back(producer);
    return producer;
  }
  // For tests that must end a producer early. It leaves the list first, so the destructor does not
  // destroy it again.
  void Destroy(streams_producer_t producer) {
    std::erase(producers_, producer);
    EXPECT_EQ(streams_producer_destroy(producer), 0);
  }

  streams_topic_partition_t Partition(const std::string& name, int32_t id) {
    streams_topic_partition_t partition = nullptr;
    EXPECT_EQ(streams_topic_partition_create(name.c_str(), id, &partition), 0);
    partitions_.push_back(partition);
    return partition;
  }

  // A record of its own value; the fixture keeps both.
  streams_producer_record_t Record(streams_topic_partition_t partition, std::string value,
                                   std::string key = {}, int64_t timestamp = -1) {
    // The record points at these bytes instead of copying them. A deque leaves its elements in
    // place when it grows at the end, so earlier records stay good; a vector could move the
    // strings. Nothing here is locked, so call it from the test's own thread.
    values_.push_back(std::move(value));
    keys_.push_back(std::move(key));
    const std::string& v = values_.back();
    const std::string& k = keys_.back();
    streams_producer_record_t record = nullptr;
    // An empty key or value is passed as null with size 0, because a pointer that is not null with
    // size 0 is refused. The default time of -1 stands for none given.
    EXPECT_EQ(
        streams_producer_record_create_v10(
            partition, k.empty() ? nullptr : k.data(), static_cast<uint32_t>(k.size()),
            v.empty() ? nullptr : v.data(), static_cast<uint32_t>(v.size()), timestamp, &record),
        0);
    records_.push_back(record);
    return record;
  }

  // Reads through the handle, so the record and the caller's bytes behind it must both still be
  // alive.
  static std::string ValueOf(streams_producer_record_t record) {
    const void* value = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(streams_producer_record_get_value(record, &value, &size), 0);
    return {static_cast<const char*>(value), size};
  }

  // Takes the topic's short name and supplies the stream's path itself, unlike Partition, which
  // wants the two joined, as in "/apps/s1:t".
  std::vector<StoredRow> Stored(const std::string& topic, int32_t partition) {
    return StoredRows(cluster_, streams(), stream_fid_, "/apps/s1", topic, partition);
  }

  // The handle is the address of the QuorelClient base. Casting to the base first and then down
  // lets the compiler adjust the address; a direct reinterpret_cast would be wrong wherever the
  // base does not sit at the start of the object.
  static fs::QuorelProducer& Internal(streams_producer_t producer) {
    return *static_cast<fs::QuorelProducer*>(reinterpret_cast<fs::QuorelClient*>(producer));
  }

  Deliveries deliveries_;
  std::vector<streams_producer_t> producers_;
  std::deque<std::string> values_;
  std::deque<std::string> keys_;
  std::vector<streams_producer_record_t> records_;
  std::vector<streams_topic_partition_t> partitions_;
};

// The number followed by dots up to 100 bytes: 42 gives "42" and 98 dots. The value thus carries
// its place in the send order.
std::string Numbered(int i) {
  std::string value = std::to_string(i);
  value.resize(100, '.');
  return value;
}

// std::stoi stops at the first character that is no digit, so this also works on values that a
// test has lengthened with letters. A value that does not start with a number makes it throw.
int NumberOf(const std::string& value) { return std::stoi(value); }

TEST_F(ProducerCalls, EveryRecordIsStoredOnceAndReportedWithItsOffset) {
  constexpr int kRecords = 100000;
  streams_producer_t producer = Producer();
  // Partition -1 leaves the choice to the producer.
  streams_topic_partition_t any = Partition("/apps/s1:t", -1);
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(streams_producer_send(producer, Record(any, Numbered(i)), &Deliveries::Callback,
                                    &deliveries_),
              0);
  }
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(kRecords));
  // The wait is satisfied by more than enough, so the exact count is checked apart to catch a
  // record reported twice.
  EXPECT_EQ(deliveries_.size(), static_cast<size_t>(kRecords));

  std::map<int32_t, std::map<int64_t, std::string>> reported;  // Partition, offset, value.
  for (const Delivery& d : deliveries_.All()) {
    ASSERT_EQ(d.error, 0);
    // The emplace fails if the offset is already there, which would mean that two records were
    // told the same place.
    EXPECT_TRUE(reported[d.partition].emplace(d.offset, ValueOf(d.record)).second)
        << "offset " << d.offset << " of partition " << d.partition << " twice";
  }
  size_t total = 0;
  for (int32_t p = 0; p < 4; ++p) {
    const std::map<int64_t, std::string>& offsets = reported[p];
    total += offsets.size();
    // Distinct offsets that start at 0 and have no gaps end at their count less one: 25000 records
    // end at 24999. A partition that got no records has no last offset to check.
    if (!offsets.empty()) {
      EXPECT_EQ(offsets.rbegin()->first, int64_t(offsets.size()) - 1) << p;
    }
    size_t stored = 0;
    for (const StoredRow& row : Stored("t", p)) {
      ASSERT_FALSE(row.messages.empty());
      // A row holds at most 64 messages, and its key names the offset of the first of them.
      EXPECT_LE(row.messages.size(), 64u);
      EXPECT_EQ(row.first, row.messages.front().offset);
      for (const StoredMessage& message : row.messages) {
        // The lookup throws for an offset that no call-back reported, so a message stored but not
        // reported fails the test too.
        EXPECT_EQ(offsets.at(message.offset), message.value) << p << " " << message.offset;
        ++stored;
      }
    }
    // Together with the lookup above this makes the match complete: a lost message leaves the
    // count short and one stored twice takes it over.
    EXPECT_EQ(stored, offsets.size()) << p;
  }
  // Only partitions 0 to 3 were added up, so a record reported for another partition would be
  // missing from the sum.
  EXPECT_EQ(total, static_cast<size_t>(kRecords));
}

TEST_F(ProducerCalls, RecordsDestroyedInTheirCallBacksAreNotReadAgain) {
  constexpr int kRecords = 100000;
  streams_producer_t producer = Producer();
  streams_topic_partition_t any = Partition("/apps/s1:t", -1);
  // Shared by all the records and static, so the bytes outlive each of them whatever the timing.
  static const std::string value(100, 'v');
  std::atomic<int> done = 0;
  // The lambda captures nothing, which is what lets it become a plain C function pointer; the
  // counter travels as the context. The destroy must succeed here, so a record has to stop
  // counting as pending before its call-back runs.
  const streams_producer_cb destroy = [](int32_t err, streams_producer_record_t record, int32_t,
                                         int64_t, void* context) {
    EXPECT_EQ(err, 0);
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
  };
  for (int i = 0; i < kRecords; ++i) {
    // Made directly and not through Record, since the fixture would otherwise destroy these
    // handles a second time.
    streams_producer_record_t record = nullptr;
    ASSERT_EQ(streams_producer_record_create(any, nullptr, 0, value.data(), 100, &record), 0);
    ASSERT_EQ(streams_producer_send(producer, record, destroy, &done), 0);
  }
  ASSERT_EQ(streams_producer_flush(producer), 0);
  // The counter is a local that the call-backs write to, so the test has to see the last of them
  // before it returns.
  EXPECT_TRUE(Eventually([&] { return done.load() == kRecords; }));
}

TEST_F(ProducerCalls, OneFlusherAPartitionStoresInSendOrder) {
  constexpr int kRecords = 20000;
  MakeTopic("ordered", 4);
  // With parallel flushers off for a partition, the puts of its buffers cannot overtake one
  // another, and that is what the order below rests on.
  streams_producer_t producer = Producer({{"streams.parallel.flushers.per.partition", "false"}});
  streams_topic_partition_t any = Partition("/apps/s1:ordered", -1);
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(streams_producer_send(producer, Record(any, Numbered(i)), &Deliveries::Callback,
                                    &deliveries_),
              0);
  }
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(kRecords));
  for (int32_t p = 0; p < 4; ++p) {
    // Starts below the first number, 0. Order is claimed within a partition only, so the numbers
    // rise with gaps where other partitions took the ones between.
    int previous = -1;
    for (const StoredRow& row : Stored("ordered", p)) {
      for (const StoredMessage& message : row.messages) {
        EXPECT_GT(NumberOf(message.value), previous) << p;
        previous = NumberOf(message.value);
      }
    }
  }
}

TEST_F(ProducerCalls, KeysHashKeylessRecordsStickAndExplicitPartitionsAreChecked) {
  streams_producer_t producer = Producer();
  streams_topic_partition_t any = Partition("/apps/s1:t", -1);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(streams_producer_send(producer, Record(any, Numbered(i), "abc"),
                                    &Deliveries::Callback, &deliveries_),
              0);
  }
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(10));
  // One key must lead to one partition. The 3 pins the hash's result for "abc" over four
  // partitions, so a change to the hash that moved the key fails here.
  for (const Delivery& d : deliveries_.All()) EXPECT_EQ(d.partition, 3);

  // A collector of its own keeps the ten keyed deliveries out of the runs counted below.
  Deliveries keyless;
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(
        streams_producer_send(producer, Record(any, Numbered(i)), &Deliveries::Callback, &keyless),
        0);
    // One at a time, so that the call-backs come in send order.
    ASSERT_EQ(streams_producer_flush(producer), 0);
    ASSERT_TRUE(keyless.WaitFor(static_cast<size_t>(i) + 1));
  }
  const std::vector<Delivery> sticky = keyless.All();
  // One entry for each stretch of neighbouring records in the same partition: 2 2 2 3 3 becomes 2
  // 3.
  std::vector<int32_t> runs;
  for (size_t i = 0; i < sticky.size(); ++i) {
    if (i == 0 || sticky[i].partition != sticky[i - 1].partition)
      runs.push_back(sticky[i].partition);
  }
  // From a random start: 64 records to a partition, then 64 to the next.
  ASSERT_GE(runs.size(), 2u);
  // Starting at a fresh partition, 128 records make two runs of 64. Starting part way, with 10
  // left for the current one, they make three: 10, 64 and 54.
  ASSERT_LE(runs.size(), 3u);
  // The next partition wraps around, so 3 is followed by 0.
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], (runs[i - 1] + 1) % 4);

  Deliveries refused;
  // The topic has partitions 0 to 3, so 4 is the first beyond the end. Making the handle works; it
  // is the send that finds out.
  streams_topic_partition_t fifth = Partition("/apps/s1:t", 4);
  EXPECT_EQ(streams_producer_send(producer, Record(fifth, "v"), &Deliveries::Callback, &refused),
            EINVAL);
  // There is no wait here on purpose: a refused send has run its call-back by the time it returns.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.All()[0].error, EINVAL);
  EXPECT_EQ(refused.All()[0].partition, -1);
  EXPECT_EQ(refused.All()[0].offset, -1);
}

TEST_F(ProducerCalls, RecordsShareARowOnlyWithinThirtySeconds) {
  streams_producer_t producer = Producer();
  struct Case {
    int32_t partition;
    int64_t apart;
    size_t rows;
  };
  // Times are in milliseconds. Exactly 30000 apart still shares a row and one more splits it. Each
  // case has its own partition, so that its rows can be counted alone.
  const Case cases[] = {{0, 30000, 1}, {1, 30001, 2}};
  const int64_t start = 1700000000000;
  for (const Case& c : cases) {
    streams_topic_partition_t partition = Partition("/apps/s1:t", c.partition);
    for (int64_t time : {start, start + c.apart}) {
      ASSERT_EQ(streams_producer_send(producer, Record(partition, "v", {}, time),
                                      &Deliveries::Callback, &deliveries_),
                0);
    }
  }
  // Flushed only once both records of each case are sent, so that the difference in row counts
  // comes from their times and not from a flush asked for between them.
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(4));
  for (const Case& c : cases) EXPECT_EQ(Stored("t", c.partition).size(), c.rows) << c.apart;
}

TEST_F(ProducerCalls, ValuesUpToTheLimitAreTakenAndNothingIsClaimedForMore) {
  streams_producer_t producer = Producer();
  streams_topic_partition_t partition = Partition("/apps/s1:t", 0);
  struct Case {
    uint32_t size;
    int32_t error;
  };
  const std::string big(1048577, 'b');
  // The limit is 1048576 bytes, and one more is refused. The last size is far larger than the
  // buffer behind it, so it must be refused before any byte is read. As a signed 32-bit number it
  // would be negative and slip under a careless comparison.
  const Case cases[] = {{1048576, 0}, {1048577, E2BIG}, {0x80000000u, E2BIG}};
  for (const Case& c : cases) {
    Deliveries one;
    streams_producer_record_t record = nullptr;
    // Creating the record accepts any of these sizes; the limit is applied by the send.
    ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, big.data(), c.size, &record),
              0);
    EXPECT_EQ(streams_producer_send(producer, record, &Deliveries::Callback, &one), c.error);
    ASSERT_EQ(streams_producer_flush(producer), 0);
    ASSERT_TRUE(one.WaitFor(1));
    EXPECT_EQ(one.All()[0].error, c.error) << c.size;
    // Zero covers both outcomes: the stored value has given its bytes back by now, and a refused
    // one must not have left a claim behind.
    EXPECT_EQ(Internal(producer).pool().BytesUsed(), 0) << c.size;
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  }
}

TEST_F(ProducerCalls, AFullPoolRefusesOrQueuesSendersUntilPutsAnswer) {
  streams_producer_t producer =
      Producer({{"buffer.memory", "10240"}, {"streams.parallel.flushers.per.partition", "false"}});
  streams_topic_partition_t partition = Partition("/apps/s1:t", 0);
  fs::QuorelProducer& internal = Internal(producer);
  // With each put's reply held back, no bytes return to the pool, so it can be filled and stays
  // full.
  const std::shared_ptr<standin::HeldReplies> held =
      faults().Hold(TableCall(fs::PutProc), standin::kAlways);
  // Blocking sends fill the pool; a record that does not fit refuses the next non-blocking one.
  int sent = 0;
  // Each value takes 100 + 1900 = 2000 bytes. In a pool of 10240, five fit and make 10000; a sixth
  // would need 12000, so the loop ends with 240 bytes free. Checking first keeps these blocking
  // sends from waiting for room that cannot come.
  while (internal.pool().BytesUsed() + 2000 <= internal.pool().maxSz()) {
    ASSERT_EQ(streams_producer_send(producer, Record(partition, Numbered(sent).append(1900, 'x')),
                                    &Deliveries::Callback, &deliveries_),
              0);
    ++sent;
  }
  Deliveries refused;
  // The last argument, false, asks for a refusal instead of a wait. The call-back has again run
  // before the send returns.
  EXPECT_EQ(streams_producer_send_v10(producer, Record(partition, std::string(2000, 'r')),
                                      &Deliveries::Callback, &refused, false),
            ENOMEM);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.All()[0].partition, -1);
  EXPECT_EQ(refused.All()[0].offset, -1);

  // Three blocking senders, queued one after the other.
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    // Made on the test's thread, because Record changes the fixture's lists without a lock. The
    // handle is captured by value, as this local ends with each turn of the loop.
    streams_producer_record_t record = Record(partition, Numbered(sent + i).append(1900, 'w'));
    senders.emplace_back([&, record] {
      EXPECT_EQ(streams_producer_send(producer, record, &Deliveries::Callback, &deliveries_), 0);
    });
    // The next sender starts only when this one is seen waiting, which fixes the order in which
    // they queue.
    ASSERT_TRUE(Eventually([&] { return internal.pool().WaitingClaimers() == i + 1; }));
  }
  // The hold is lifted before the held replies go out, so that puts made once room appears are not
  // held in their turn.
  faults().Clear();
  held->Release();
  // The senders must be done before the flush, or their records might not be in a buffer for it to
  // cover.
  for (std::thread& sender : senders) sender.join();
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(static_cast<size_t>(sent) + 3));
  // Keyed by offset, so walking the map gives the stored order whatever order the call-backs came
  // in.
  std::map<int64_t, int> byOffset;
  for (const Delivery& d : deliveries_.All()) {
    EXPECT_EQ(d.error, 0);
    byOffset[d.offset] = NumberOf(ValueOf(d.record));
  }
  // The queued senders went on after every record the pool held before them. The pool serves
  // them in arrival order; their adds may then pass each other.
  std::vector<int> order;
  for (const auto& [offset, number] : byOffset) order.push_back(number);
  ASSERT_EQ(order.size(), static_cast<size_t>(sent) + 3);
  // With five records sent first, the order must begin 0 1 2 3 4, and then 5, 6 and 7 may follow
  // in any order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end() - 3)) << testing::PrintToString(order);
  EXPECT_THAT(std::vector<int>(order.end() - 3, order.end()),
              testing::UnorderedElementsAre(sent, sent + 1, sent + 2));
}

TEST_F(ProducerCalls, CallBacksThatSendAgainCompleteWithoutAHang) {
  constexpr size_t kSends = 10000;  // The first records' and the call-backs' together.
  constexpr size_t kRecords = 16;   // Of 600 bytes: past the pool's threshold, so flushes follow.
  streams_producer_t producer = Producer({{"buffer.memory", "10240"}});
  streams_topic_partition_t partition = Partition("/apps/s1:t", -1);
  std::atomic<size_t> started = 0;
  // The counter hands out the right to send again. The first 10000 - 16 = 9984 call-backs each
  // send their record once more, which with the first 16 makes 10000 sends. The same record can be
  // reused because it is no longer pending inside its own call-back.
  deliveries_.then_ = [&](const Delivery& d) {
    EXPECT_EQ(d.error, 0);
    if (started.fetch_add(1) < kSends - kRecords) {
      EXPECT_EQ(streams_producer_send(producer, d.record, &Deliveries::Callback, &deliveries_), 0);
    }
  };
  for (size_t i = 0; i < kRecords; ++i) {
    ASSERT_EQ(streams_producer_send(producer, Record(partition, std::string(600, 'a')),
                                    &Deliveries::Callback, &deliveries_),
              0);
  }
  ASSERT_TRUE(Eventually([&] { return started.load() >= kSends - kRecords; }));
  // Once the call-backs stop sending, the records left below the threshold go by the time rule,
  // whose passes the standing clock brings only when moved. It moves while every byte of the pool
  // waits in a buffer: with no job on its way, no put can time out.
  fs::QuorelProducer& internal = Internal(producer);
  // A delivery is counted after its hook has run, so reaching the full count also means that no
  // hook still uses this test's locals.
  ASSERT_TRUE(Eventually([&] {
    if (deliveries_.size() == kSends) return true;
    if (internal.pool().BytesUsed() == internal.buckets().bucketedBytes()) {
      clock_.Advance(fs::Millis(1500));
    }
    return false;
  }));
  EXPECT_EQ(streams_producer_flush(producer), 0);
}

TEST_F(ProducerCalls, OneHandleServesTwoProducersThroughTheirOwnBuffers) {
  // Runs once with the partition handle destroyed before the producers and once after them, since
  // neither order may leave a producer with a dangling reference.
  for (const bool handle_first : {true, false}) {
    streams_producer_t a = Producer();
    streams_producer_t b = Producer();
    // Made directly, because the test destroys it itself at a chosen moment.
    streams_topic_partition_t shared = nullptr;
    ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", 1, &shared), 0);
    Deliveries done;
    // The producers take turns on the same handle, so whatever one of them might cache in it is
    // met by the other on the next send.
    for (streams_producer_t producer : {a, b, a, b}) {
      ASSERT_EQ(streams_producer_send(producer, Record(shared, "v"), &Deliveries::Callback, &done),
                0);
      ASSERT_EQ(streams_producer_flush(producer), 0);
    }
    ASSERT_TRUE(done.WaitFor(4));
    for (const Delivery& d : done.All()) {
      EXPECT_EQ(d.error, 0);
      EXPECT_EQ(d.partition, 1);
    }
    // Bytes claimed from one producer's pool and returned to the other's would leave at least one
    // of them away from zero.
    EXPECT_EQ(Internal(a).pool().BytesUsed(), 0);
    EXPECT_EQ(Internal(b).pool().BytesUsed(), 0);
    // The records on the shared handle must go before it does. They also leave the fixture's list,
    // so the destructor does not destroy them again.
    std::erase_if(records_, [&](streams_producer_record_t r) {
      streams_topic_partition_t of = nullptr;
      streams_producer_record_get_topic_partition(r, &of);
      if (of != shared) return false;
      streams_producer_record_destroy(r);
      return true;
    });
    if (handle_first) {
      EXPECT_EQ(streams_topic_partition_destroy(shared), 0);
    }
    Destroy(a);
    Destroy(b);
    if (!handle_first) {
      EXPECT_EQ(streams_topic_partition_destroy(shared), 0);
    }
  }
}

TEST_F(ProducerCalls, ALoneRecordLeavesAfterTwoPassesOfTheFlusher) {
  TestClock clock;
  streams_producer_t producer = Producer();
  ASSERT_EQ(streams_producer_send(producer, Record(Partition("/apps/s1:t", 2), "lone"),
                                  &Deliveries::Callback, &deliveries_),
            0);
  int32_t holding = 5;  // What the variable held before does not count.
  ASSERT_EQ(streams_producer_send_buffer_get_size(producer, &holding), 0);
  // The single record sits in one buffer that has not been flushed yet.
  EXPECT_EQ(holding, 1);
  int passes = 0;
  // Each check of the condition counts as a pass. Two or more therefore mean that the record had
  // not been delivered when it was first looked for, without anyone calling flush.
  ASSERT_TRUE(clock.AdvanceUntil(fs::Millis(1500), [&] {
    ++passes;
    return deliveries_.size() == 1;
  }));
  EXPECT_GE(passes, 2);
  EXPECT_EQ(deliveries_.All()[0].error, 0);
  EXPECT_EQ(Stored("t", 2).size(), 1u);
}

TEST_F(ProducerCalls, CallsRefuseWhatTheyCannotUse) {
  streams_producer_t producer = Producer();
  streams_topic_partition_t partition = Partition("/apps/s1:t", 0);
  streams_producer_record_t record = Record(partition, "v");
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  // These are live handles of the wrong kind, so a null check does not catch them and the calls
  // must tell the kinds apart. The partition stands in for three kinds and the configuration for a
  // partition.
  auto* not_producer = reinterpret_cast<streams_producer_t>(partition);
  auto* not_record = reinterpret_cast<streams_producer_record_t>(partition);
  auto* not_config = reinterpret_cast<streams_config_t>(partition);
  auto* not_partition = reinterpret_cast<streams_topic_partition_t>(config);
  streams_producer_t made = nullptr;
  streams_producer_record_t out = nullptr;
  const void* bytes = nullptr;
  uint32_t size = 0;
  int32_t count = 7;
  int64_t time = 0;
  // The send rows pass the fixture as context, which is not a Deliveries. They work only because a
  // send refused for its arguments does not run the call-back, which would misread that pointer.
  const auto cb = &Deliveries::Callback;
  // Each row gives the call and the exact line it must print. The texts differ from call to call
  // even for the same mistake, as with "Invalid streams_producer_t send" against "Invalid
  // streams_producer_t", so they cannot be folded into one.
  const Refusal refusals[] = {
      {"create", [&] { return streams_producer_create(config, nullptr); }, "Producer is NULL\n"},
      {"create", [&] { return streams_producer_create(not_config, &made); },
       "Invalid streams_config_t\n"},
      {"destroy", [&] { return streams_producer_destroy(nullptr); }, "Producer is NULL\n"},
      {"destroy", [&] { return streams_producer_destroy(not_producer); },
       "Invalid streams_producer_t\n"},
      {"send", [&] { return streams_producer_send(nullptr, record, cb, this); },
       "producer handle is NULL\n"},
      {"send", [&] { return streams_producer_send(producer, nullptr, cb, this); },
       "record handle is NULL\n"},
      {"send", [&] { return streams_producer_send(producer, record, nullptr, this); },
       "callback is NULL\n"},
      {"send", [&] { return streams_producer_send(not_producer, record, cb, this); },
       "Invalid streams_producer_t send\n"},
      {"send", [&] { return streams_producer_send(producer, not_record, cb, this); },
       "Invalid streams_producer_record_t\n"},
      {"flush", [&] { return streams_producer_flush(nullptr); }, "producer handle is NULL\n"},
      {"flush", [&] { return streams_producer_flush(not_producer); },
       "Invalid streams_producer_t\n"},
      {"partitions", [&] { return streams_producer_get_num_partitions(nullptr, "/a:b", &count); },
       "producer handle is NULL\n"},
      {"partitions", [&] { return streams_producer_get_num_partitions(producer, nullptr, &count); },
       "topic name is NULL\n"},
      {"partitions", [&] { return streams_producer_get_num_partitions(producer, "/a:b", nullptr); },
       "num_partitions is NULL\n"},
      {"partitions",
       [&] { return streams_producer_get_num_partitions(not_producer, "/a:b", &count); },
       "Invalid streams_producer_t\n"},
      {"buffers", [&] { return streams_producer_send_buffer_get_size(nullptr, &count); },
       "producer handle is NULL\n"},
      {"buffers", [&] { return streams_producer_send_buffer_get_size(producer, nullptr); },
       "size is NULL\n"},
      {"buffers", [&] { return streams_producer_send_buffer_get_size(not_producer, &count); },
       "Invalid streams_producer_t\n"},
      {"record", [&] { return streams_producer_record_create(nullptr, 0, 0, 0, 0, &out); },
       "topic partition is NULL\n"},
      {"record", [&] { return streams_producer_record_create(partition, 0, 0, nullptr, 1, &out); },
       "value is NULL\n"},
      {"record", [&] { return streams_producer_record_create(partition, 0, 0, "v", 0, &out); },
       "value is not NULL but value size is 0\n"},
      {"record", [&] { return streams_producer_record_create(partition, nullptr, 1, 0, 0, &out); },
       "key is NULL\n"},
      {"record", [&] { return streams_producer_record_create(partition, "k", 0, 0, 0, &out); },
       "key is not NULL, but size is zero\n"},
      {"record", [&] { return streams_producer_record_create(partition, 0, 0, 0, 0, nullptr); },
       "producer record is NULL\n"},
      {"record", [&] { return streams_producer_record_create(not_partition, 0, 0, 0, 0, &out); },
       "Invalid streams_topic_partition_t\n"},
      {"key", [&] { return streams_producer_record_get_key(nullptr, &bytes, &size); },
       "producer record is NULL\n"},
      {"key", [&] { return streams_producer_record_get_key(record, nullptr, &size); },
       "key is NULL\n"},
      {"key", [&] { return streams_producer_record_get_key(record, &bytes, nullptr); },
       "key size is NULL\n"},
      {"key", [&] { return streams_producer_record_get_key(not_record, &bytes, &size); },
       "Invalid streams_producer_record_t\n"},
      {"value", [&] { return streams_producer_record_get_value(nullptr, &bytes, &size); },
       "producer record is NULL\n"},
      {"value", [&] { return streams_producer_record_get_value(record, nullptr, &size); },
       "value is NULL\n"},
      {"value", [&] { return streams_producer_record_get_value(record, &bytes, nullptr); },
       "value size is NULL\n"},
      {"value", [&] { return streams_producer_record_get_value(not_record, &bytes, &size); },
       "Invalid streams_producer_record_t\n"},
      {"partition",
       [&] { return streams_producer_record_get_topic_partition(nullptr, &partition); },
       "producer record is NULL\n"},
      {"partition", [&] { return streams_producer_record_get_topic_partition(record, nullptr); },
       "topic_partition_t is NULL\n"},
      {"partition",
       [&] { return streams_producer_record_get_topic_partition(not_record, &partition); },
       "Invalid streams_producer_record_t\n"},
      {"timestamp", [&] { return streams_producer_record_get_timestamp(nullptr, &time); },
       "producer record is NULL\n"},
      {"timestamp", [&] { return streams_producer_record_get_timestamp(record, nullptr); },
       "timestamp ptr is NULL\n"},
      {"timestamp", [&] { return streams_producer_record_get_timestamp(not_record, &time); },
       "Invalid streams_producer_record_t\n"},
      {"record_destroy", [&] { return streams_producer_record_destroy(nullptr); },
       "producer record is NULL\n"},
      {"record_destroy", [&] { return streams_producer_record_destroy(not_record); },
       "Invalid streams_producer_record_t\n"},
  };
  ExpectRefusals(refusals);
  EXPECT_EQ(count, 7);  // Refused calls leave their outputs alone.
  // Kept until the rows have run, because they use it as a live handle, both as itself and as the
  // false partition.
  streams_config_destroy(config);
}

// A record reads back the caller's own bytes, its handle and its time (-1 when none was given).
TEST_F(ProducerCalls, ARecordGivesBackWhatItWasMadeOf) {
  streams_topic_partition_t partition = Partition("/apps/s1:t", 2);
  static const std::string key = "key";
  static const std::string value = "value";
  // The two ways of making a record must differ in nothing but the time.
  for (const bool timed : {false, true}) {
    streams_producer_record_t record = nullptr;
    ASSERT_EQ(
        timed ? streams_producer_record_create_v10(partition, key.data(), 3, value.data(), 5, 1234,
                                                   &record)
              : streams_producer_record_create(partition, key.data(), 3, value.data(), 5, &record),
        0);
    const void* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(streams_producer_record_get_key(record, &bytes, &size), 0);
    // Compares addresses, not contents: the record hands back the caller's own pointer, so the
    // caller must keep the bytes alive as long as the record is used.
    EXPECT_EQ(bytes, key.data());
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(streams_producer_record_get_value(record, &bytes, &size), 0);
    EXPECT_EQ(bytes, value.data());
    EXPECT_EQ(size, 5u);
    streams_topic_partition_t of = nullptr;
    EXPECT_EQ(streams_producer_record_get_topic_partition(record, &of), 0);
    EXPECT_EQ(of, partition);
    int64_t time = 0;
    EXPECT_EQ(streams_producer_record_get_timestamp(record, &time), 0);
    EXPECT_EQ(time, timed ? 1234 : -1);
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  }
  streams_producer_record_t empty = nullptr;
  ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, nullptr, 0, &empty), 0);
  // Both start with values that are neither null nor 0, so the checks show that the call wrote its
  // outputs.
  const void* bytes = &key;
  uint32_t size = 9;
  EXPECT_EQ(streams_producer_record_get_key(empty, &bytes, &size), 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(streams_producer_record_destroy(empty), 0);
}

// Once its send is no longer pending another thread may destroy a record, though its call-back is
// still to come: the producer reads nothing of the record after that.
TEST_F(ProducerCalls, ARecordDestroyedOnAnotherThreadOnceItsSendEndsIsNotReadAgain) {
  streams_producer_t producer = Producer();
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(TableCall(fs::PutProc));
  static const std::string value = "v";
  // Made directly, since the thread below destroys it and the fixture must not do so again.
  streams_producer_record_t record = nullptr;
  ASSERT_EQ(streams_producer_record_create(Partition("/apps/s1:t", 0), nullptr, 0, value.data(),
                                           static_cast<uint32_t>(value.size()), &record),
            0);
  ASSERT_EQ(streams_producer_send(producer, record, &Deliveries::Callback, &deliveries_), 0);
  // The flush waits for the held reply, so it needs a thread of its own; on this one it would
  // block the release further down.
  std::thread flush([&] { EXPECT_EQ(streams_producer_flush(producer), 0); });
  // Once a put has arrived, the record is known to be on its way before the other thread starts
  // watching it.
  ASSERT_TRUE(held->Await(1));
  std::thread destroyer([record] {
    // Watched without a pause, so that the destroy comes as early as the record allows.
    const auto& sent = *reinterpret_cast<fs::ProducerRecordC*>(record);
    // The limit turns a flag that is not cleared into a failed destroy instead of a hang. It uses
    // the real clock, because the fixture's stands still unless moved.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent.sendPending() && std::chrono::steady_clock::now() < limit) {
    }
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  });
  held->Release();
  destroyer.join();
  flush.join();
  ASSERT_TRUE(deliveries_.WaitFor(1));
  // Only the error is read: the handle in this delivery belongs to a record that is already
  // destroyed.
  EXPECT_EQ(deliveries_.All()[0].error, 0);
}

TEST_F(ProducerCalls, ARecordInFlightCanBeNeitherSentNorDestroyed) {
  streams_producer_t producer = Producer();
  // Without replies no call-back can come, so the record stays in flight while the two refusals
  // are tried.
  const std::shared_ptr<standin::HeldReplies> held =
      faults().Hold(TableCall(fs::PutProc), standin::kAlways);
  streams_producer_record_t record = Record(Partition("/apps/s1:t", 0), "v");
  ASSERT_EQ(streams_producer_send(producer, record, &Deliveries::Callback, &deliveries_), 0);
  // A record of neither key nor value still claims a byte.
  ASSERT_EQ(streams_producer_send(producer, Record(Partition("/apps/s1:t", 0), ""),
                                  &Deliveries::Callback, &deliveries_),
            0);
  // One byte for "v" and one for the empty record.
  EXPECT_EQ(Internal(producer).pool().BytesUsed(), 2);
  int32_t result = 0;
  // The refusal is seen twice over: in the line on stderr and in the EINVAL returned.
  EXPECT_EQ(Captured(stderr,
                     [&] {
                       result = streams_producer_send(producer, record, &Deliveries::Callback,
                                                      &deliveries_);
                     }),
            "Cannot send the record again before callback is returned\n");
  EXPECT_EQ(result, EINVAL);
  EXPECT_EQ(Captured(stderr, [&] { result = streams_producer_record_destroy(record); }),
            "Cannot destroy the record before the callback is returned\n");
  EXPECT_EQ(result, EINVAL);
  // As with the full pool, the hold ends before the replies are let go, so that later puts are
  // answered at once.
  faults().Clear();
  held->Release();
  ASSERT_EQ(streams_producer_flush(producer), 0);
  ASSERT_TRUE(deliveries_.WaitFor(2));
  EXPECT_EQ(deliveries_.All()[0].error, 0);
  int32_t count = 0;
  EXPECT_EQ(streams_producer_get_num_partitions(producer, "/apps/s1:t", &count), 0);
  EXPECT_EQ(count, 4);
  // A topic that does not exist sets the count to 0, replacing the 4 left by the call before. That
  // differs from calls refused for their arguments, which leave their outputs alone.
  EXPECT_EQ(streams_producer_get_num_partitions(producer, "/apps/s1:none", &count), EPERM);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vorn::test
