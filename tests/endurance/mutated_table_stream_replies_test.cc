// Replies of the table servers, of the streams servers and of the file servers' key-value stores,
// changed at random in their fields (lengths, counts, offsets, cookies), by missing fields and in
// their payloads: every call of the table and stream C interfaces (the producer's and the
// consumer's) and of the key-value stores ends, each call-back comes exactly once, and nothing is
// written outside the caller's buffer.
// VORN_ENDURANCE_SEED picks the seed (1 by default), VORN_MUTATED_CALLS the number of calls of each
// test (300 by default; 1,000 a seed by hand).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "client/rpc_event_queue.h"
#include "endurance/passing_time.h"
#include "endurance/reply_mutator.h"
#include "endurance/run_settings.h"
#include "endurance/watchdog.h"
#include "proto/fileserver.pb.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"
#include "streams/core/admin_fixture.h"
#include "streams/core/stream_fixture.h"
#include "support/cluster_test.h"
#include "support/status_matchers.h"
#include "vorn/key_value.h"
#include "vorn/kv_table.h"
#include "vorn/streams.h"
#include "vorn/table.h"

namespace vorn::test {
namespace {

// Each test fills a store through healthy replies in SetUp, then hands its CallAtRandom to
// RunWithMutatedReplies, which arms the faults before a call and clears them after it. One seeded
// generator picks the calls and their arguments. Handles such as the client, the producer and the
// consumer live on from call to call, so a later call also meets whatever state a changed reply
// left behind. A call that returns false is a tolerated failure, but a run without one fails the
// test. What the calls check are rules that hold under changed replies too: guards, counts,
// call-backs and memory that can be read.
constexpr int kRows = 50;
// Counted in elements of the guarded area, not in bytes: 64 bytes on each side of a key-value
// buffer, but 512 bytes on each side of an area of int64_t and 256 of int32_t.
constexpr size_t kGuard = 64;
constexpr char kGuardByte = '\x5a';

// Must be one of the families that SetUp gives the table. The puts write to this one alone.
const std::string kFamily = "cf1";
const std::string kQualifier = "q";

// The pointer looks into `text`, so the string must be a named one that outlives the use of the
// pointer and is not changed meanwhile.
const byte_t* B(const std::string& text) { return reinterpret_cast<const byte_t*>(text.data()); }

// One call-back, which must come exactly once.
class Once {
 public:
  // Notifies with the mutex still held, because the Once often lies on the waiter's stack: Wait
  // cannot return, and its caller destroy the condition variable, before this notification is
  // done.
  void Set(int status) {
    std::lock_guard lock(mutex_);
    // A count and not a flag, so that a second call-back can be told from the first.
    ++calls_;
    status_ = status;
    arrived_.notify_all();
  }

  // The status; a call-back that never comes aborts the run through the watchdog.
  int Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a call-back that came before Wait was entered, as well as spurious
    // wake-ups. There is no time limit here.
    arrived_.wait(lock, [this] { return calls_ > 0; });
    EXPECT_EQ(calls_, 1) << "called back more than once";
    return status_;
  }

  // Looks without waiting, for call-backs that must not come: the consumer test expects 0 here for
  // each refused commit.
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int calls_ = 0;   // Guarded by mutex_.
  int status_ = 0;  // Likewise.
};

// Over a fixture of tables or of streams.
template <typename Fixture>
class MutatedTableStreamRepliesTest : public Fixture {
 protected:
  using Fixture::clock_;
  using Fixture::faults;

  // Done in the constructor, so that the mount and the timeout are set before a derived SetUp
  // makes its connection, producer or store. The base is a template parameter, hence `this->` and
  // the using-declarations above.
  MutatedTableStreamRepliesTest() {
    this->UseSoftMount();
    this->SetProperty("fs.vorn.rpc.timeout", "30");
  }

  // Changes one reply in three of those that `which` matches, and makes `count` calls with `call`,
  // which returns false for a call that failed. Some must fail. Each call's changes start afresh
  // from the seed and the call's number, so that a call whose tries depend on time (a wait for
  // offsets, a flush of the producer's own) changes nothing for the calls after it.
  template <typename Call>
  void RunWithMutatedReplies(uint64_t seed, const std::vector<standin::Match>& which, Call call) {
    const int count = static_cast<int>(EnvNumber("VORN_MUTATED_CALLS", 300));
    // One limit for the whole run, not for each call. It also ends the waits in Once::Wait, which
    // have no limit of their own.
    const Watchdog watchdog(fs::StrFormat("seed %u: a call never ends", seed),
                            std::chrono::seconds(600));
    // Drops whatever SetUp drew from `calls_`, so the sequence of the run starts from the seed
    // alone: with seed 1, from 2.
    calls_.seed(seed + 1);
    int failures = 0;
    {
      // The clock is driven only within this block, so that timeouts of calls whose replies are
      // lost can run out. It stops before the results are judged and before TearDown.
      const PassingTime passing(clock_);
      for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(fs::StrFormat("call %d", n));
        // The factor keeps the calls of neighbouring seeds apart: seed 1 gives 1,000,003 to
        // 1,000,302 for 300 calls, and seed 2 starts at 2,000,006.
        const uint64_t call_seed = seed * 1'000'003 + static_cast<uint64_t>(n);
        auto mutator = std::make_shared<Mutator>(call_seed);
        for (size_t m = 0; m < which.size(); ++m) {
          // Each match gets a seed of its own for choosing the replies, while all of them share
          // the call's one mutator.
          MutateOneReplyInThree(faults(), call_seed + m, which[m], mutator);
        }
        failures += !call(n);
        // Without this the rules of earlier calls would pile up beside those added for the next
        // one, and more than a third of the replies would be changed.
        faults().Clear();
      }
    }
    std::printf("seed %llu: %d of %d calls failed\n", static_cast<unsigned long long>(seed),
                failures, count);
    // Calls that all succeed would mean that the run tested nothing.
    EXPECT_GT(failures, 0) << "no change reached the client";
  }

  // From "row00" to "row49". The two digits make the order of the texts that of the numbers, so
  // the table's split at "row25" leaves half of the keys on either side.
  std::string Key() { return fs::StrFormat("row%02u", static_cast<unsigned>(calls_() % kRows)); }

  std::mt19937_64 calls_;
};

// ---- Tables ----

class MutatedTableRepliesTest : public MutatedTableStreamRepliesTest<ClusterTest> {
 protected:
  void SetUp() override {
    cluster_.tables().MakeTable("/t", {.split_keys = {"row25"}, .families = {"cf1", "cf2"}});
    // The client is made from the connection, so this comes first, and TearDown takes them apart
    // in the opposite order. An ASSERT that stops here leaves `client_` null, which TearDown
    // allows for.
    ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection_), 0);
    ASSERT_EQ(hb_client_create(connection_, &client_), 0);
  }

  void TearDown() override {
    if (client_ != nullptr) {
      Once destroyed;
      // An ASSERT, because it leaves TearDown at once: if the destruction was refused, waiting for
      // its call-back could block. When accepted, the wait keeps `destroyed` alive for the
      // call-back and holds back the destruction of the connection.
      ASSERT_EQ(hb_client_destroy(client_, OnClient, &destroyed), 0);
      destroyed.Wait();
    }
    if (connection_ != nullptr) {
      EXPECT_EQ(hb_connection_destroy(connection_), 0);
    }
  }

  static void OnClient(int32_t status, hb_client_t, void* once) {
    static_cast<Once*>(once)->Set(status);
  }

  // What a put or a get is told by its call-back. It lies on the caller's stack, so the caller
  // must not return before `once` has been set, unless the send was refused.
  struct Outcome {
    Once once;
    hb_result_t result = nullptr;
  };
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    // Stored before Set, which releases the waiter: from then on the waiter may read `result` and
    // destroy the whole Outcome.
    outcome->result = result;
    outcome->once.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    outcome->result = result;
    outcome->once.Set(status);
  }

  // A result's cells must be readable whole, whatever the reply said of them.
  static void ReadWhole(hb_result_t result) {
    // Takes over the result and destroys it at the end, so a result may be passed here once only.
    // A null one, as with a failed call, needs neither.
    if (result == nullptr) return;
    const byte_t* key = nullptr;
    size_t key_length = 0;
    hb_result_get_key(result, &key, &key_length);
    std::string copy;
    // Copying touches each byte that the pointer and the length promise, so a length taken
    // unchecked from a reply shows as a bad read here. The contents are not compared.
    if (key != nullptr) copy.assign(reinterpret_cast<const char*>(key), key_length);
    const hb_cell_t** cells = nullptr;
    size_t count = 0;
    // The array and its count are used only if the call succeeded. A refusal is no failure of the
    // test.
    if (hb_result_get_cells(result, &cells, &count) == 0) {
      for (size_t i = 0; i < count; ++i) {
        copy.append(reinterpret_cast<const char*>(cells[i]->family), cells[i]->family_len);
        copy.append(reinterpret_cast<const char*>(cells[i]->qualifier), cells[i]->qualifier_len);
        copy.append(reinterpret_cast<const char*>(cells[i]->value), cells[i]->value_len);
      }
    }
    EXPECT_EQ(hb_result_destroy(result), 0);
  }

  // Two cases in four are puts or deletes, so the rows keep changing under the gets and scans.
  bool CallAtRandom(int n) {
    switch (calls_() % 4) {
      case 0:
      case 1:
        return Put(n);
      case 2:
        return Get();
      default:
        return Scan();
    }
  }

  // A put or a delete, sent and flushed. Its bytes are the caller's until the call-back.
  bool Put(int n) {
    const std::string key = Key();
    const std::string value = fs::StrFormat("value%d", n);
    hb_mutation_t mutation = nullptr;
    // One mutation in four is a delete of the whole row. Both kinds share the handle type, so the
    // rest of the method need not tell them apart.
    if (calls_() % 4 == 0) {
      EXPECT_EQ(hb_delete_create(B(key), key.size(), &mutation), 0);
    } else {
      EXPECT_EQ(hb_put_create(B(key), key.size(), &mutation), 0);
      EXPECT_EQ(hb_put_add_column(mutation, B(kFamily), kFamily.size(), B(kQualifier),
                                  kQualifier.size(), B(value), value.size()),
                0);
    }
    // The table's name goes with its length, without the closing zero: "/t" is 2 bytes.
    EXPECT_EQ(hb_mutation_set_table(mutation, "/t", 2), 0);
    Outcome outcome;
    int status = hb_mutation_send(client_, mutation, OnMutation, &outcome);
    // Only an accepted mutation is waited for. After a refusal no call-back is counted on, and the
    // status of the send is the result.
    if (status == 0) {
      Once flushed;
      // Has the mutation sent now instead of when a buffer fills up. The flush must be accepted
      // even while replies are changed; its own status is dropped, since the mutation's call-back
      // says how the put went.
      EXPECT_EQ(hb_client_flush(client_, OnClient, &flushed), 0);
      flushed.Wait();
      status = outcome.once.Wait();
      ReadWhole(outcome.result);
    }
    // Reached on both paths, and after the call-back if there is one, so the mutation and the
    // strings it points to outlast their use.
    EXPECT_EQ(hb_mutation_destroy(mutation), 0);
    return status == 0;
  }

  bool Get() {
    const std::string key = Key();
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B(key), key.size(), &get), 0);
    EXPECT_EQ(hb_get_set_table(get, "/t", 2), 0);
    // Rows are put again and again, so asking for three versions lets a result carry several cells
    // of one column for ReadWhole to go through.
    EXPECT_EQ(hb_get_set_num_versions(get, 3), 0);
    Outcome outcome;
    int status = hb_get_send(client_, get, OnGet, &outcome);
    if (status == 0) {
      status = outcome.once.Wait();
      ReadWhole(outcome.result);
    }
    EXPECT_EQ(hb_get_destroy(get), 0);
    return status == 0;
  }

  // One answer of the scanner. A new one is needed for each hb_scanner_next, because Once counts
  // over its whole life and a second batch would look like a repeated call-back.
  struct Batch {
    Once once;
    std::vector<hb_result_t> results;
    static void On(int32_t status, hb_scanner_t, hb_result_t* results, size_t count, void* self) {
      auto* batch = static_cast<Batch*>(self);
      // Copies the handles before Set wakes Scan, which therefore never reads the call-back's own
      // array. The results behind them are destroyed later by ReadWhole.
      batch->results.assign(results, results + count);
      batch->once.Set(status);
    }
  };

  // A scan from a random row, batch by batch, to its end or its first error.
  bool Scan() {
    const std::string start = Key();
    hb_scanner_t scanner = nullptr;
    EXPECT_EQ(hb_scanner_create(client_, &scanner), 0);
    EXPECT_EQ(hb_scanner_set_table(scanner, "/t", 2), 0);
    EXPECT_EQ(hb_scanner_set_start_row(scanner, B(start), start.size()), 0);
    EXPECT_EQ(hb_scanner_set_num_max_rows(scanner, 1 + static_cast<int32_t>(calls_() % 20)), 0);
    int status = 0;
    // Enough for the slowest scan: from "row00" at one row a batch, 50 batches bring rows and the
    // 51st comes empty. The bound also stops a scan that changed replies would keep going.
    for (int batches = 0; status == 0 && batches <= kRows; ++batches) {
      Batch batch;
      status = hb_scanner_next(scanner, Batch::On, &batch);
      // A refused request leaves nothing to wait for. Waiting on this batch would block until the
      // watchdog ends the run.
      if (status != 0) break;
      status = batch.once.Wait();
      // Done whatever the status, since results that came along with an error must be destroyed as
      // well.
      for (hb_result_t result : batch.results) ReadWhole(result);
      if (batch.results.empty()) break;
    }
    Once destroyed;
    // Done after an error too. The call-back writes to `destroyed` on this stack, so Scan may
    // return only once it has come.
    EXPECT_EQ(
        hb_scanner_destroy(
            scanner, [](int32_t s, hb_scanner_t, void* once) { static_cast<Once*>(once)->Set(s); },
            &destroyed),
        0);
    destroyed.Wait();
    return status == 0;
  }

  // Both stay null until SetUp has made them, which is how TearDown knows what there is to
  // destroy.
  hb_connection_t connection_ = nullptr;
  hb_client_t client_ = nullptr;
};

// Only replies to table calls are changed. The values read are not compared with those written:
// the test is about errors, call-backs and readable results.
TEST_F(MutatedTableRepliesTest, RowsAndScansGiveErrorsNeverCrashesOrHangs) {
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  RunWithMutatedReplies(seed, {standin::TableCall()}, [&](int n) { return CallAtRandom(n); });
}

// ---- Streams ----

constexpr int kPartitions = 4;
// The same byte eight times over, so its cast to int32_t for the areas of errors gives the same
// pattern, 0x5a5a5a5a.
constexpr int64_t kGuardOffset = 0x5a5a5a5a5a5a5a5a;

// One producer and four partition handles serve all the calls of a test, the consumer tests
// derived from this one included.
class MutatedStreamRepliesTest : public MutatedTableStreamRepliesTest<AdminTest> {
 protected:
  void SetUp() override {
    MakeTopic("t", kPartitions);
    ASSERT_EQ(streams_producer_create(nullptr, &producer_), 0);
    for (int p = 0; p < kPartitions; ++p) {
      ASSERT_EQ(streams_topic_partition_create("/apps/s1:t", p, &partitions_[p]), 0);
    }
    int32_t count = 0;
    // Asked once while the replies are still whole, so that a topic that cannot be reached fails
    // the setup and not the run. The count itself is not used.
    ASSERT_EQ(streams_producer_get_num_partitions(producer_, "/apps/s1:t", &count), 0);
  }

  void TearDown() override {
    if (producer_ != nullptr) {
      EXPECT_EQ(streams_producer_destroy(producer_), 0);
    }
    for (streams_topic_partition_t partition : partitions_) {
      // SetUp may have stopped halfway. Handles that it did not come to are still null and are
      // passed over.
      if (partition != nullptr) streams_topic_partition_destroy(partition);
    }
  }

  bool CallAtRandom(int n) {
    switch (calls_() % 5) {
      case 0:
      case 1:
        return Send(n);
      case 2:
        return NumPartitions(producer_, streams_producer_get_num_partitions);
      case 3:
        return Offsets();
      default:
        return Administer(n);
    }
  }

  // A topic made, edited, read, stated or deleted through the administration handle.
  bool Administer(int n) {
    // Ten names kept apart from "t", which the partition handles, the sends and the offsets rely
    // on: no edit or deletion here touches it. So few names also make calls meet topics that exist
    // already or are gone.
    const std::string topic = fs::StrFormat("/apps/s1:a%u", static_cast<unsigned>(calls_() % 10));
    const auto partition = static_cast<int32_t>(calls_() % kPartitions);
    fs::QuorelTopicMetaEntry entry;
    fs::TopicFeedStatInfo stat;
    switch (calls_() % 5) {
      case 0:
        return admin().CreateTopic(topic, 1 + n % 3, fs::CreateTime).ok();
      case 1:
        // Asks for 1 to 4 partitions whatever the topic has, so also for fewer than it was made
        // with. A refusal is just a failed call.
        return admin().EditTopic(topic, false, 1 + partition, fs::NoTimestampType).ok();
      case 2:
        return admin().GetTopicMetaEntry("/apps/s1:t", &entry).ok();
      case 3:
        return admin().StatTopicFeed("/apps/s1:t", partition, calls_() % 2 == 0, &stat).ok();
      default:
        return admin().DeleteTopic(topic).ok();
    }
  }

  static void OnRecord(int32_t err, streams_producer_record_t, int32_t, int64_t, void* once) {
    static_cast<Once*>(once)->Set(err);
  }

  // A record to a partition, or by its key, flushed: its call-back must come once.
  bool Send(int n) {
    const std::string key = Key();
    const std::string value = fs::StrFormat("record %d", n);
    // From 0 to 4: the first four name a partition, and 4 stands for a record placed by its key.
    // The remainder in the next line keeps the index within the array in that case, where `where`
    // is then replaced.
    const int32_t partition = static_cast<int32_t>(calls_() % (kPartitions + 1));
    streams_topic_partition_t where = partitions_[partition % kPartitions];
    streams_topic_partition_t keyed = nullptr;
    if (partition == kPartitions) {
      // Partition -1 names none, which leaves the choice to the producer.
      EXPECT_EQ(streams_topic_partition_create("/apps/s1:t", -1, &keyed), 0);
      where = keyed;
    }
    streams_producer_record_t record = nullptr;
    EXPECT_EQ(streams_producer_record_create_v10(where, key.data(),
                                                 static_cast<uint32_t>(key.size()), value.data(),
                                                 static_cast<uint32_t>(value.size()), -1, &record),
              0);
    Once delivered;
    int status = streams_producer_send(producer_, record, OnRecord, &delivered);
    // Sends the record now instead of leaving it in the producer's buffer, so that the wait below
    // does not hang on a flush of the producer's own.
    streams_producer_flush(producer_);
    const int reported = delivered.Wait();  // A refused record is reported as well.
    // The error of the send itself comes first. The call-back's status counts only if the send was
    // accepted.
    if (status == 0) status = reported;
    // Only after the call-back, which is handed this record. The key, the value and `keyed`
    // outlive it for the same reason.
    streams_producer_record_destroy(record);
    if (keyed != nullptr) streams_topic_partition_destroy(keyed);
    return status == 0;
  }

  // Through the producer's call or the consumer's.
  using NumPartitionsCall = int32_t (*)(streams_client_t, const char*, int32_t*);
  static bool NumPartitions(streams_client_t client, NumPartitionsCall call) {
    // Starts at -1, so that a call which reports success without setting the count fails the check
    // below.
    int32_t count = -1;
    const int status = call(client, "/apps/s1:t", &count);
    if (status == 0) {
      EXPECT_GE(count, 0);
    }
    return status == 0;
  }

  // The partitions' begin or end offsets into an area between guards, which must stay.
  bool Offsets() {
    const uint32_t count = 1 + static_cast<uint32_t>(calls_() % kPartitions);
    // For three partitions this makes 64 + 3 + 64 = 131 elements, and the call is given the
    // address of element 64: elements 64 to 66 are its own, and the rest must keep the pattern.
    std::vector<int64_t> offsets(kGuard + count + kGuard, kGuardOffset);
    std::vector<int32_t> errors(kGuard + count + kGuard, static_cast<int32_t>(kGuardOffset));
    int status = 0;
    if (calls_() % 2 == 0) {
      status = streams_get_end_offsets(producer_, partitions_, count, offsets.data() + kGuard, 100);
    } else {
      status = streams_get_begin_offsets(producer_, partitions_, count, offsets.data() + kGuard,
                                         errors.data() + kGuard, 100);
    }
    // Checked before the status is looked at, since a failing call must not write outside its area
    // either. The end offsets take no errors, so there that area is simply left as it was made.
    for (size_t i = 0; i < kGuard; ++i) {
      EXPECT_EQ(offsets[i], kGuardOffset) << "before the offsets";
      EXPECT_EQ(offsets[kGuard + count + i], kGuardOffset) << "after the offsets";
      EXPECT_EQ(errors[i], static_cast<int32_t>(kGuardOffset)) << "before the errors";
      EXPECT_EQ(errors[kGuard + count + i], static_cast<int32_t>(kGuardOffset))
          << "after the errors";
    }
    return status == 0;
  }

  streams_producer_t producer_ = nullptr;
  // Null at first, for TearDown. Calls that take several partitions are given the first `count` of
  // this array.
  streams_topic_partition_t partitions_[kPartitions] = {};
};

TEST_F(MutatedStreamRepliesTest, SendsOffsetsAndAdministrationGiveErrorsNeverCrashesOrHangs) {
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  RunWithMutatedReplies(seed, {standin::StreamCall(), standin::TableCall()},
                        [&](int n) { return CallAtRandom(n); });
}

// ---- Consumers ----

constexpr int kRecords = 60;

// A consumer, made afresh now and then, alone on its assigned partitions or in a group, which
// polls, seeks, commits and reads its positions, its commits and the groups.
class MutatedConsumerRepliesTest : public MutatedStreamRepliesTest {
 protected:
  void SetUp() override {
    MutatedStreamRepliesTest::SetUp();
    // A failed ASSERT in the base's SetUp leaves only that method. Without this check, sending
    // would go on with a producer that may not exist.
    if (HasFatalFailure()) return;
    // Sent before the faults are armed, so that consumers have messages to find. Each goes to a
    // random partition or by its key, about 15 to a partition.
    for (int n = 0; n < kRecords; ++n) ASSERT_TRUE(Send(n));
  }

  void TearDown() override {
    // The order matters: with the consumer gone and the queue drained, a late call-back of a
    // refused commit has had its chance to arrive and be counted. The base then destroys the
    // partitions that the consumer was using.
    Close();
    if (made_) DrainWriteQueue();
    for (const std::unique_ptr<Once>& refused : refused_) {
      EXPECT_EQ(refused->Calls(), 0) << "a refused commit was called back";
    }
    MutatedStreamRepliesTest::TearDown();
  }

  bool CallAtRandom(int n) {
    // So the first call of a run makes the consumer, and a call after a failed creation tries
    // again. The cases below can rely on a consumer that exists, though perhaps without an
    // assignment.
    if (consumer_ == nullptr) return Renew();
    switch (calls_() % 12) {
      case 0:
      case 1:
      case 2:
        return Poll();
      case 3:
        return PositionOrCommitted();
      case 4:
        return OffsetsForTimes();
      case 5:
        return Seek();
      case 6:
        return CommitSync();
      case 7:
        return CommitAsync();
      case 8:
        return Listings();
      case 9:
        return ListGroups();
      case 10:
        return Send(n);
      default:
        return Renew();
    }
  }

  // The consumer gone, and another made: in the group "g" by topic list or pattern, or alone on a
  // few partitions.
  bool Renew() {
    Close();
    const bool grouped = calls_() % 2 == 0;
    streams_config_t config = nullptr;
    EXPECT_EQ(streams_config_create(&config), 0);
    // A new consumer without a committed offset starts at the oldest record, and so finds those
    // that SetUp sent.
    EXPECT_EQ(streams_config_set(config, "auto.offset.reset", "earliest"), 0);
    EXPECT_EQ(streams_config_set(config, "enable.auto.commit", calls_() % 2 ? "true" : "false"), 0);
    EXPECT_EQ(streams_config_set(config, "auto.commit.interval.ms", "1000"), 0);
    if (grouped) {
      EXPECT_EQ(streams_config_set(config, "group.id", "g"), 0);
    }
    int status = streams_consumer_create_v10(config, OnDefaultCommit, nullptr, &consumer_);
    streams_config_destroy(config);
    if (status != 0) {
      // A failed creation must leave the handle null: otherwise the next call would use it, and
      // Close would destroy it.
      EXPECT_EQ(consumer_, nullptr);
      return false;
    }
    made_ = true;
    if (!grouped) {
      const uint32_t count = 1 + static_cast<uint32_t>(calls_() % kPartitions);
      // If this fails, the consumer stays, and later calls run on one that has nothing assigned.
      // The same goes for a failed subscription below.
      return streams_consumer_assign_partitions(consumer_, partitions_, count) == 0;
    }
    if (calls_() % 2 == 0) {
      const char* topics[] = {"/apps/s1:t"};
      status = streams_consumer_subscribe_topics(consumer_, topics, 1, OnRebalance, OnRebalance,
                                                 nullptr);
    } else {
      status = streams_consumer_subscribe_regex(consumer_, "/apps/s1:t.*", "/apps/s1:a.*",
                                                OnRebalance, OnRebalance, nullptr);
    }
    return status == 0;
  }

  void Close() {
    if (consumer_ == nullptr) return;
    EXPECT_EQ(streams_consumer_destroy(consumer_), 0);
    // Makes a second Close harmless, as when TearDown follows a failed Renew, and tells
    // CallAtRandom to make a new consumer.
    consumer_ = nullptr;
  }

  // The partitions that a call-back is given must be readable whole.
  static void ReadPartitions(streams_topic_partition_t* partitions, uint32_t count,
                             const char* what) {
    // Gathers the names only so that their bytes are really read. The handles are borrowed: this
    // method destroys none, and callers that own them do so afterwards.
    std::string copy;
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      int32_t id = -1;
      EXPECT_EQ(streams_topic_partition_get_topic_name(partitions[i], &name), 0);
      EXPECT_EQ(streams_topic_partition_get_partition_id(partitions[i], &id), 0);
      if (name != nullptr) copy += name;
      EXPECT_GE(id, 0) << what;
    }
  }
  static void OnRebalance(streams_topic_partition_t* partitions, uint32_t count, void*) {
    ReadPartitions(partitions, count, "rebalanced");
  }
  static void OnDefaultCommit(streams_topic_partition_t* partitions, int64_t* offsets,
                              uint32_t count, int32_t, void*) {
    ReadPartitions(partitions, count, "committed");
    // The error is not looked at, so the offsets must be 0 or more even for a commit that failed.
    for (uint32_t i = 0; i < count; ++i) EXPECT_GE(offsets[i], 0);
  }
  static void OnCommit(streams_topic_partition_t* partitions, int64_t* offsets, uint32_t count,
                       int32_t err, void* once) {
    // The checks come before Set, because Set lets CommitAsync return and free the Once.
    OnDefaultCommit(partitions, offsets, count, err, nullptr);
    static_cast<Once*>(once)->Set(err);
  }

  // A poll that waits a little or not at all; its record, of a message or an error, read whole.
  bool Poll() {
    streams_consumer_record_t* records = nullptr;
    int32_t count = -1;
    // The remainder is taken first: the wait is 0, 250 or 500, for instance 5 % 3 * 250 = 500.
    const int status = streams_consumer_poll(consumer_, calls_() % 3 * 250, &records, &count);
    if (status != 0) return false;
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 1);
    // Stays 0 when the poll brings no record, so an empty poll counts as a success. A record that
    // carries an error makes the call a failed one.
    int32_t error = 0;
    for (int32_t r = 0; r < count; ++r) {
      streams_consumer_record_t record = records[r];
      int32_t messages = -1;
      streams_topic_partition_t partition = nullptr;
      EXPECT_EQ(streams_consumer_record_get_message_count(record, &messages), 0);
      EXPECT_EQ(streams_consumer_record_get_error(record, &error), 0);
      EXPECT_EQ(streams_consumer_record_get_topic_partition(record, &partition), 0);
      ReadPartitions(&partition, 1, "polled");
      EXPECT_GE(messages, 0);
      EXPECT_LE(messages, 1);
      std::string copy;
      for (int32_t m = 0; m < messages; ++m) {
        const auto index = static_cast<uint32_t>(m);
        const void* key = nullptr;
        const void* value = nullptr;
        uint32_t key_size = 0;
        uint32_t value_size = 0;
        int64_t offset = -1;
        int64_t timestamp = 0;
        int32_t type = 0;
        EXPECT_EQ(streams_msg_get_key(record, index, &key, &key_size), 0);
        EXPECT_EQ(streams_msg_get_value(record, index, &value, &value_size), 0);
        EXPECT_EQ(streams_msg_get_offset(record, index, &offset), 0);
        EXPECT_EQ(streams_msg_get_timestamp(record, index, &timestamp, &type), 0);
        if (key != nullptr) copy.append(static_cast<const char*>(key), key_size);
        if (value != nullptr) copy.append(static_cast<const char*>(value), value_size);
        EXPECT_GE(offset, 0);
        ++messages_;
      }
      // The record goes only after its key and value have been copied, as they are read through
      // it. The array that held it is freed separately below.
      EXPECT_EQ(streams_consumer_record_destroy(record), 0);
    }
    std::free(records);
    return error == 0;
  }

  // The handle remains the fixture's and must not be destroyed by the caller.
  streams_topic_partition_t SomePartition() { return partitions_[calls_() % kPartitions]; }

  bool PositionOrCommitted() {
    int64_t offset = kGuardOffset;
    const bool position = calls_() % 2 == 0;
    const int status = position ? streams_consumer_position(consumer_, SomePartition(), &offset)
                                : streams_consumer_committed(consumer_, SomePartition(), &offset);
    if (status == 0) {
      EXPECT_GE(offset, 0) << (position ? "position" : "committed");
    }
    return status == 0;
  }

  // Into areas between guards, which must stay.
  bool OffsetsForTimes() {
    const uint32_t count = 1 + static_cast<uint32_t>(calls_() % kPartitions);
    // One draw for the whole vector: all the times are 0 or all are 1. This area is only read by
    // the call, so it needs no guards.
    std::vector<int64_t> times(count, static_cast<int64_t>(calls_() % 2));
    std::vector<int64_t> offsets(kGuard + count + kGuard, kGuardOffset);
    std::vector<int64_t> stamps(kGuard + count + kGuard, kGuardOffset);
    std::vector<int32_t> errors(kGuard + count + kGuard, static_cast<int32_t>(kGuardOffset));
    const int status = streams_consumer_get_offsets_for_times(
        consumer_, partitions_, count, 100, times.data(), offsets.data() + kGuard,
        stamps.data() + kGuard, errors.data() + kGuard);
    // Looked at whether or not the call succeeded. With two partitions, the guards are elements 0
    // to 63 and 66 to 129 of each area.
    for (size_t i = 0; i < kGuard; ++i) {
      for (const std::vector<int64_t>* area : {&offsets, &stamps}) {
        EXPECT_EQ((*area)[i], kGuardOffset) << "before the area";
        EXPECT_EQ((*area)[kGuard + count + i], kGuardOffset) << "after the area";
      }
      EXPECT_EQ(errors[i], static_cast<int32_t>(kGuardOffset)) << "before the errors";
      EXPECT_EQ(errors[kGuard + count + i], static_cast<int32_t>(kGuardOffset))
          << "after the errors";
    }
    return status == 0;
  }

  bool Seek() {
    const uint32_t count = 1 + static_cast<uint32_t>(calls_() % kPartitions);
    switch (calls_() % 3) {
      case 0:
        // Offsets from 0 to 29, while SetUp leaves about 15 records in a partition, so that some
        // seeks land on a record and others beyond the end.
        return streams_consumer_seek(consumer_, SomePartition(),
                                     static_cast<int64_t>(calls_() % (kRecords / 2))) == 0;
      case 1:
        return streams_consumer_seek_to_beginning(consumer_, partitions_, count) == 0;
      default:
        return streams_consumer_seek_to_end(consumer_, partitions_, count) == 0;
    }
  }

  bool CommitSync() {
    if (calls_() % 2 == 0) return streams_consumer_commit_all_sync(consumer_) == 0;
    const auto count = 1 + static_cast<int32_t>(calls_() % kPartitions);
    std::vector<int64_t> offsets(static_cast<size_t>(count));
    // Offsets from 0 to 59, picked without regard to what was polled, so commits may go backwards
    // or past the end of a partition.
    for (int64_t& offset : offsets) offset = static_cast<int64_t>(calls_() % kRecords);
    return streams_consumer_commit_sync(consumer_, partitions_, offsets.data(), count) == 0;
  }

  // Its call-back comes once when the call returned 0, and never otherwise.
  bool CommitAsync() {
    // On the heap, because a refused commit's Once must outlive this method: a call-back that came
    // all the same would then be counted, not write to a dead stack frame.
    auto once = std::make_unique<Once>();
    int status = 0;
    if (calls_() % 2 == 0) {
      status = streams_consumer_commit_all_async(consumer_, OnCommit, once.get());
    } else {
      const auto count = 1 + static_cast<uint32_t>(calls_() % kPartitions);
      // From malloc, with partition handles of their own and not those of `partitions_`, because
      // an accepted call takes the arrays over: this method frees them only after a refusal.
      auto* partitions = static_cast<streams_topic_partition_t*>(
          std::malloc(count * sizeof(streams_topic_partition_t)));
      auto* offsets = static_cast<int64_t*>(std::malloc(count * sizeof(int64_t)));
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(
            streams_topic_partition_create("/apps/s1:t", static_cast<int32_t>(i), &partitions[i]),
            0);
        offsets[i] = static_cast<int64_t>(calls_() % kRecords);
      }
      status = streams_consumer_commit_async(consumer_, partitions, offsets,
                                             static_cast<int32_t>(count), OnCommit, once.get());
      if (status != 0) {
        for (uint32_t i = 0; i < count; ++i) streams_topic_partition_destroy(partitions[i]);
        std::free(partitions);
        std::free(offsets);
      }
    }
    if (status != 0) {
      // Kept until TearDown has closed the consumer and checked that none of these was called
      // back.
      refused_.push_back(std::move(once));
      return false;
    }
    // Accepted, so the call-back must come, and the wait keeps `once` alive until it has.
    return once->Wait() == 0;
  }

  // The assignment, the subscription, the stream's topics and a topic's partition count.
  bool Listings() {
    switch (calls_() % 4) {
      case 0: {
        streams_topic_partition_t* partitions = nullptr;
        uint32_t count = 0;
        if (streams_consumer_get_assignment(consumer_, &partitions, &count) != 0) return false;
        ReadPartitions(partitions, count, "assigned");
        // The listing belongs to the caller: first each handle, then the array. The cases below do
        // the same with their texts and counts.
        for (uint32_t i = 0; i < count; ++i) streams_topic_partition_destroy(partitions[i]);
        std::free(partitions);
        return true;
      }
      case 1: {
        char** topics = nullptr;
        int32_t count = 0;
        if (streams_consumer_get_subscription(consumer_, &topics, &count) != 0) return false;
        for (int32_t i = 0; i < count; ++i) {
          EXPECT_NE(std::strlen(topics[i]), 0u);
          std::free(topics[i]);
        }
        std::free(topics);
        return true;
      }
      case 2: {
        char** topics = nullptr;
        int32_t* counts = nullptr;
        int32_t count = 0;
        if (streams_consumer_list_topics(consumer_, "/apps/s1", &topics, &counts, &count) != 0) {
          return false;
        }
        for (int32_t i = 0; i < count; ++i) {
          EXPECT_NE(std::strlen(topics[i]), 0u);
          EXPECT_GE(counts[i], 0);
          std::free(topics[i]);
        }
        std::free(topics);
        std::free(counts);
        return true;
      }
      default:
        return NumPartitions(consumer_, streams_consumer_get_num_partitions);
    }
  }

  // Every entry of the listing read whole: its texts, its consumers and their partitions. A scan
  // that fails still hands out the entries read before it.
  bool ListGroups() {
    uint32_t groups = 0;
    uint32_t entries = 0;
    streams_assign_info_t list = nullptr;
    // Half of the listings ask for the one group that Renew uses, the others name none.
    const char* group = calls_() % 2 == 0 ? "g" : nullptr;
    const int status =
        streams_consumer_list_groups(consumer_, "/apps/s1", group, 100, &groups, &entries, &list);
    if (list == nullptr) {
      EXPECT_EQ(entries, 0u);
      return false;
    }
    std::string copy;
    for (uint32_t e = 0; e < entries; ++e) {
      const auto index = static_cast<int32_t>(e);
      // The three getters have the same signature, so one loop reads all the texts. Each comes
      // with a length, and just that many bytes are copied.
      for (const auto get : {streams_assign_info_get_stream, streams_assign_info_get_topic,
                             streams_assign_info_get_groupid}) {
        const char* text = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(get(list, index, &text, &length), 0);
        if (text != nullptr) copy.append(text, length);
      }
      int32_t error = -1;
      EXPECT_EQ(streams_assign_info_get_error(list, index, &error), 0);
      const char** consumers = nullptr;
      int32_t count = -1;
      EXPECT_EQ(streams_assign_info_list_consumers(list, index, &consumers, &count), 0);
      for (int32_t c = 0; c < count; ++c) {
        copy += consumers[c];
        int32_t* partitions = nullptr;
        int32_t held = -1;
        EXPECT_EQ(streams_assign_info_get_assignment(list, index, c, &partitions, &held), 0);
        for (int32_t p = 0; p < held; ++p) copy += std::to_string(partitions[p]);
        // This array is freed here for each consumer, whereas the names in `consumers` are only
        // read, before the list is destroyed.
        std::free(partitions);
      }
    }
    EXPECT_EQ(streams_assign_info_destroy_all(list), 0);
    // The status is judged only now, so that entries handed out by a failed scan are read and
    // destroyed like the others.
    return status == 0;
  }

  streams_consumer_t consumer_ = nullptr;
  // Stays true after Close, so TearDown drains the queue if any consumer was made during the test,
  // even when none is left.
  bool made_ = false;
  int messages_ = 0;  // Handed out by polls.
  // The call-back targets of refused commits, which must all still stand at 0 in TearDown.
  std::vector<std::unique_ptr<Once>> refused_;
};

TEST_F(MutatedConsumerRepliesTest, PollsSeeksCommitsAndListingsGiveErrorsNeverCrashesOrHangs) {
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  RunWithMutatedReplies(seed, {standin::StreamCall(), standin::TableCall()},
                        [&](int n) { return CallAtRandom(n); });
  // Shows how far the polls got to real messages. The number is not checked, as it depends on
  // which replies were changed.
  std::printf("seed %llu: %d messages handed out\n", static_cast<unsigned long long>(seed),
              messages_);
}

// ---- The file servers' key-value stores ----

class MutatedKvRepliesTest : public MutatedTableStreamRepliesTest<ClusterTest> {
 protected:
  void SetUp() override {
    files().MakeDirectory("/kv");
    ASSERT_OK(client().credentials().AddCredentials(&creds_));
    std::string dir = "/kv";
    std::string name = "store";
    ASSERT_EQ(table_.Init(&client(), dir.data(), name.data(), fs::UintKey, &creds_, &queue_), 0);
    fs::FidMsg fid;
    ASSERT_EQ(table_.GetKVFid(&fid), 0);
    // Scan goes to the store by this identifier and not through `table_`, so it is fetched here
    // while the replies are whole.
    store_ = fs::Fid::From(fid);
    // The even keys from 0 to 48, 25 in all: at the start, half of the random keys are there and
    // half are missing, for lookups and deletions alike.
    for (unsigned key = 0; key < kRows; key += 2) ASSERT_TRUE(Insert(key));
  }

  bool CallAtRandom(int) {
    const auto key = static_cast<unsigned>(calls_() % kRows);
    switch (calls_() % 5) {
      case 0:
        return Insert(key);
      case 1:
        return table_.Delete(key) == 0;
      case 2:
        return Lookup(key, /*direct=*/true);
      case 3:
        return Lookup(key, /*direct=*/false);
      default:
        return Scan(key);
    }
  }

  bool Insert(unsigned key) {
    std::string value = fs::StrFormat("value of %u", key);
    return table_.Insert(key, reinterpret_cast<unsigned char*>(value.data()), value.size()) == 0;
  }

  // Into a buffer of a random size between two guards, which must stay as they were.
  bool Lookup(unsigned key, bool direct) {
    // From 0 to 31 bytes, while "value of 42" has 11: many buffers are too short for the value. At
    // size 0 the buffer starts right at the second guard, so a single byte written would show.
    const size_t size = calls_() % 32;
    std::string area(kGuard + size + kGuard, kGuardByte);
    auto* buffer = reinterpret_cast<unsigned char*>(area.data() + kGuard);
    // Goes in as the room in the buffer and comes back as the length of the value. It is held to
    // `size` only on success.
    unsigned long length = size;
    const int status =
        direct ? table_.Lookup(key, buffer, &length) : table_.SyncLookup(key, buffer, &length);
    EXPECT_EQ(area.substr(0, kGuard), std::string(kGuard, kGuardByte)) << "before the buffer";
    EXPECT_EQ(area.substr(kGuard + size), std::string(kGuard, kGuardByte)) << "after the buffer";
    if (status == 0) {
      EXPECT_LE(length, size);
    }
    return status == 0;
  }

  // The range from `key` on, whole or to a few entries.
  bool Scan(unsigned key) {
    // The request below takes bare pointers to both keys, so these owners must live until ScanKV
    // has returned.
    std::unique_ptr<fs::KvStoreKey> start(table_.BuildKVKey(key));
    std::unique_ptr<fs::KvStoreKey> end(table_.BuildMaxKVKey());
    fs::KvList list;
    // One of 0, 10, 20 and 30, where 0 sets no limit.
    const int entries = static_cast<int>(calls_() % 4) * 10;
    return fs::ScanKV(
               &client(), store_,
               {.name = "store", .start = start.get(), .end = end.get(), .max_entries = entries},
               &list) == 0;
  }

  fs::CredentialsMsg creds_;
  // `table_` is given pointers to this queue and to `creds_`. Both are declared before it and so
  // are destroyed after it, an order to keep.
  fs::RpcEventQueue queue_{client()};
  fs::KVTable<unsigned int> table_;
  fs::Fid store_;
};

TEST_F(MutatedKvRepliesTest, InsertsLookupsAndScansGiveErrorsAndStayInTheirBuffers) {
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  // Only the replies of the three key-value procedures are changed, so other calls to the file
  // servers are still answered whole.
  RunWithMutatedReplies(
      seed,
      {standin::FileCall(fs::KvMultiopProc), standin::FileCall(fs::KvstoreLookupProc),
       standin::FileCall(fs::KvstoreScanProc)},
      [&](int n) { return CallAtRandom(n); });
}

}  // namespace
}  // namespace vorn::test
