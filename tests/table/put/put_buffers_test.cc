// Rows through a table's put buffers to the stand-in's table service: what travels together, in
// which order and under whose name; row statuses, retries and splits; back-pressure, flushing by
// age and the failure that nobody waited for.

#include "table/put/put_buffers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "base/page_list.h"
#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "client/process_settings.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "security/identity.h"
#include "standin/net/fault.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/tablet_changes.h"
#include "table/core/family_admin.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_cache.h"
#include "table/core/tablet_locator.h"
#include "table/put/many_writers.h"
#include "table/put/put_buffer.h"
#include "table/put/put_buffer_client.h"
#include "table/put/row_encoding.h"
#include "table/put/test_row.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using test::RowLog;
using test::TestRow;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;

Identity User(uint32_t uid) { return Identity({.uid = uid, .egid = uid + 1, .gids = {uid + 1}}); }

// A row of one cell whose encoded-size bound is `bound`.
TestRow* RowOfBound(const std::string& key, uint64_t bound, uint8_t kind = 0,
                    RowLog* log = nullptr) {
  return TestRow::Simple(key, std::string(bound - 9 - key.size(), 'v'), kind, log);
}

class PutBuffersTest : public test::ClusterTest {
 protected:
  explicit PutBuffersTest(standin::ClusterOptions options = {})
      : test::ClusterTest(std::move(options)) {}

  TableClient& tables() { return client().Attached<TableClient>(); }

  PutBuffers& Open(const standin::NewTable& how = {.families = {"f"}}, bool by_fid = false) {
    fid_ = cluster_.tables().MakeTable("/t", how);
    Result<InodeRef> opened =
        by_fid ? tables().opener().OpenTableWithFid(fid_) : tables().opener().OpenTable("/t");
    EXPECT_OK(opened.status());
    inode_ = *std::move(opened);
    return inode_->Attached<PutBuffers>();
  }

  Status Put(PutBuffers& buffers, TestRow* row) {
    return buffers.PutRow(row, EncodedSizeBound(*row));
  }

  static standin::Match Puts() { return TableCall(PutProc); }
  std::vector<PutRequest> PutRequests() { return log().Messages<PutRequest>(Puts()); }

  // The keys of each put, from its payload.
  std::vector<std::vector<std::string>> KeysSent() {
    std::vector<std::vector<std::string>> sent;
    for (const standin::Request& put : log().Requests(Puts())) {
      const PutRequest request = put.As<PutRequest>();
      const std::string_view payload = put.payload.view();
      std::vector<std::string>& keys = sent.emplace_back();
      size_t offset = 0;
      for (const CompressedRow& row : request.rows()) {
        keys.emplace_back(payload.substr(offset, row.keylen()));
        EXPECT_EQ(row.crc(), XorCrc32::Compute(payload.substr(offset, row.rowlen())));
        offset += row.rowlen();
      }
      EXPECT_EQ(offset, payload.size());
    }
    return sent;
  }

  size_t Stored() {
    size_t rows = 0;
    for (const standin::table::Tablet& tablet : cluster_.tables().Tablets(fid_)) {
      rows += tablet.rows.Totals().rows;
    }
    return rows;
  }

  Fid fid_;
  InodeRef inode_;
};

TEST_F(PutBuffersTest, RowsShareARequestUpToTheTargetAndOneLargeRowJoinsSmallOnes) {
  PutBuffers& buffers = Open();
  ASSERT_OK(Put(buffers, RowOfBound("a", 100000)));
  ASSERT_OK(Put(buffers, RowOfBound("b", 31072)));
  ASSERT_OK(Put(buffers, RowOfBound("c", 10)));  // The buffer is full: it goes, and c starts one.
  ASSERT_OK(buffers.FlushPutBuffers());
  // Two buffers of a table may be in flight at once; order holds within each.
  EXPECT_THAT(KeysSent(), testing::UnorderedElementsAre(ElementsAre("a", "b"), ElementsAre("c")));

  log().Clear();
  ASSERT_OK(Put(buffers, RowOfBound("d", 100)));
  ASSERT_OK(Put(buffers, RowOfBound("e", 200000)));
  ASSERT_OK(Put(buffers, RowOfBound("f", 200000)));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), testing::UnorderedElementsAre(ElementsAre("d", "e"), ElementsAre("f")));
  EXPECT_EQ(Stored(), 6u);
}

TEST_F(PutBuffersTest, RowsGoInKeyOrderAndRowsOfOneKeyInTheOrderPut) {
  PutBuffers& buffers = Open();
  ASSERT_OK(Put(buffers, TestRow::Simple("b", "first")));
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "only")));
  ASSERT_OK(Put(buffers, TestRow::Simple("b", "second")));
  ASSERT_OK(buffers.FlushPutBuffers());
  ASSERT_THAT(KeysSent(), ElementsAre(ElementsAre("a", "b", "b")));
  const std::string_view payload = log().Last(Puts()).payload.view();
  EXPECT_LT(payload.find("first"), payload.find("second"));
  EXPECT_FALSE(PutRequests().front().ischangelog());
  EXPECT_TRUE(PutRequests().front().has_ischangelog());
}

// Keys ordered by their eighth byte or later, their sixteenth or later, by a proper prefix, by zero
// bytes and by bytes above 0x7f, put in no order: they go in the order of their bytes compared
// unsigned.
TEST_F(PutBuffersTest, KeysGoInTheOrderOfTheirBytesWhereverTheyDiffer) {
  using namespace std::string_literals;
  const std::vector<std::string> sorted = {""s + '\0',
                                           "\0\0"s,
                                           "a",
                                           "a\0"s,
                                           "a\0\0\0\0\0\0\0"s,
                                           "a\0\0\0\0\0\0\0\0"s,
                                           "a\0\0\0\0\0\0\1"s,
                                           "abcdefgh",
                                           "abcdefgh\0"s,
                                           "abcdefghi",
                                           "abcdefghijklmnop",
                                           "abcdefghijklmnop\0"s,
                                           "abcdefghijklmnopq",
                                           "abcdefghijklmnoq",
                                           "abcdefghijklmno\xff",
                                           "abcdefgi",
                                           "a\x7f",
                                           "a\x80",
                                           "a\xff\xff\xff\xff\xff\xff\xff",
                                           "b"};
  ASSERT_TRUE(std::ranges::is_sorted(sorted));
  std::vector<std::string> put = sorted;
  std::mt19937 random(7);
  std::ranges::shuffle(put, random);
  PutBuffers& buffers = Open();
  for (const std::string& key : put) ASSERT_OK(Put(buffers, TestRow::Simple(key, "v")));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), ElementsAre(testing::ElementsAreArray(sorted)));
}

// More tablets than the tablet cache holds: it lets the entries of the earlier ones go while
// their buffers, and the ranges that outlive a buffer flushed by its age, still view their keys.
// Later rows find their ranges and buffers by those keys, and each tablet's rows go to it.
TEST_F(PutBuffersTest, RangesAndBuffersKeepTheirTabletsKeysWhenTheCacheLetsTheirEntriesGo) {
  const int64_t limit = Settings().tables.tablet_lru_limit;
  MutableSettings().tables.tablet_lru_limit = 4;
  std::vector<std::string> splits;
  for (char at = 'b'; at <= 'l'; ++at) splits.emplace_back(1, at);
  PutBuffers& buffers = Open({.split_keys = splits, .families = {"f"}}, true);
  const auto put_each = [&](char round) {
    for (char at = 'a'; at <= 'l'; ++at) {
      ASSERT_OK(Put(buffers, TestRow::Simple(std::string{at, round}, "v")));
    }
  };
  put_each('0');
  EXPECT_TRUE(clock_.AdvanceUntil(Millis(500), [&] { return log().Count(Puts()) == 12; }));
  ASSERT_TRUE(test::Eventually([&] { return Stored() == 12; }));
  log().Clear();
  put_each('1');
  put_each('2');
  EXPECT_LE(TabletCache::TotalEntries(), 4u);
  ASSERT_OK(buffers.FlushPutBuffers());
  MutableSettings().tables.tablet_lru_limit = limit;
  std::vector<std::vector<std::string>> expected;
  for (char at = 'a'; at <= 'l'; ++at) {
    expected.push_back({std::string{at, '1'}, std::string{at, '2'}});
  }
  EXPECT_THAT(KeysSent(), testing::UnorderedElementsAreArray(expected));
  const std::vector<standin::table::Tablet> tablets = cluster_.tables().Tablets(fid_);
  ASSERT_EQ(tablets.size(), 12u);
  for (const standin::table::Tablet& tablet : tablets) EXPECT_EQ(tablet.rows.Totals().rows, 3u);
}

// A thread of its own that runs one piece of work at a time, and returns when it has run it.
class WriterThread {
 public:
  WriterThread() : thread_([this] { Serve(); }) {}
  ~WriterThread() {
    Run(nullptr);
    thread_.join();
  }

  void Run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    work_ = std::move(work);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
  }

 private:
  void Serve() {
    for (bool more = true; more;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_; });
      more = work_ != nullptr;
      if (more) work_();
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool pending_ = false;
  std::thread thread_;
};

TEST_F(PutBuffersTest, RowsOfOneKeyFromTwoThreadsGoInTheOrderPut) {
  PutBuffers& buffers = Open();
  WriterThread first;
  WriterThread second;
  // Each thread's second row goes without the table's lock into room its first row reserved.
  first.Run([&] { EXPECT_OK(Put(buffers, TestRow::Simple("x", "v"))); });
  second.Run([&] { EXPECT_OK(Put(buffers, TestRow::Simple("y", "v"))); });
  second.Run([&] { EXPECT_OK(Put(buffers, TestRow::Simple("k", "earlier"))); });
  first.Run([&] { EXPECT_OK(Put(buffers, TestRow::Simple("k", "later"))); });
  ASSERT_OK(buffers.FlushPutBuffers());
  ASSERT_THAT(KeysSent(), ElementsAre(ElementsAre("k", "k", "x", "y")));
  const std::string_view payload = log().Last(Puts()).payload.view();
  EXPECT_LT(payload.find("earlier"), payload.find("later"));
}

TEST_F(PutBuffersTest, RowsAThreadPutsAfterItsFirstGoWithEveryFlushOfTheirBuffer) {
  PutBuffers& buffers = Open({.families = {"f"}}, true);
  const std::vector<std::pair<std::string, std::function<void(const std::string& key)>>> flushes = {
      {"a read of the row", [&](const std::string& key) { EXPECT_OK(buffers.FlushRange(key)); }},
      {"a scan's flush", [&](const std::string&) { EXPECT_OK(buffers.FlushAndWait()); }},
      {"the age", [&](const std::string&) {
         EXPECT_TRUE(clock_.AdvanceUntil(Millis(500), [&] { return log().Count(Puts()) == 1; }));
       }}};
  size_t stored = 0;
  for (const auto& [flush, run] : flushes) {
    SCOPED_TRACE(flush);
    log().Clear();
    const std::string key = flush.substr(0, 5);
    for (const char* suffix : {"1", "2", "3"}) {
      ASSERT_OK(Put(buffers, TestRow::Simple(key + suffix, "v")));
    }
    run(key + "3");
    ASSERT_THAT(KeysSent(), ElementsAre(ElementsAre(key + "1", key + "2", key + "3")));
    stored += 3;
    EXPECT_TRUE(test::Eventually([&] { return Stored() == stored; }));
  }
}

// The pool's workers may buffer a burst of sends out of order: rows of one key go in the order
// of their sends, rows that were never stamped in the order buffered.
TEST_F(PutBuffersTest, RowsOfOneKeyGoInTheOrderSentWhateverTheOrderBuffered) {
  PutBuffers& buffers = Open();
  TestRow* const second = TestRow::Simple("b", "second");
  TestRow* const first = TestRow::Simple("b", "first");
  TestRow* const other = TestRow::Simple("a", "other");
  first->sendOrder_ = ApiCommonPut::NextSendOrder();
  other->sendOrder_ = ApiCommonPut::NextSendOrder();
  second->sendOrder_ = ApiCommonPut::NextSendOrder();
  ASSERT_OK(Put(buffers, second));
  ASSERT_OK(Put(buffers, other));
  ASSERT_OK(Put(buffers, first));
  ASSERT_OK(buffers.FlushPutBuffers());
  ASSERT_THAT(KeysSent(), ElementsAre(ElementsAre("a", "b", "b")));
  const std::string_view payload = log().Last(Puts()).payload.view();
  EXPECT_LT(payload.find("first"), payload.find("second"));
}

// A buffer marked while an earlier one with a row of the same key is on its way waits until that
// one has landed, so that the earlier put, sent again after a pause, cannot land over the later
// put of its cell. A buffer that shares no key with it goes at once.
TEST_F(PutBuffersTest, ARowOfOneKeyWaitsForAnEarlierBufferOfThatKeyWhileOtherKeysGoOn) {
  PutBuffers& buffers = Open();
  clock_.HoldSleeps();
  // The first request is stored but told to wait, so it goes again after a pause.
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    for (int& status : *reply.mutable_rowstatus()) status = EAGAIN;
  }));
  ASSERT_OK(Put(buffers, TestRow::Simple("k", "first")));
  std::thread first([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  // A full buffer of another key goes when the next row finds no room in it.
  ASSERT_OK(Put(buffers, RowOfBound("j", kTargetPutBufferSize)));
  ASSERT_OK(Put(buffers, TestRow::Simple("k", "second")));
  ASSERT_TRUE(test::Eventually([&] { return log().Count(Puts()) == 2; }));
  std::thread second([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 2u);
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return log().Count(Puts()) == 4; }));
  first.join();
  second.join();
  ASSERT_THAT(KeysSent(),
              ElementsAre(ElementsAre("k"), ElementsAre("j"), ElementsAre("k"), ElementsAre("k")));
  const std::vector<standin::Request> sent = log().Requests(Puts());
  EXPECT_NE(sent[2].payload.view().find("first"), std::string_view::npos);
  EXPECT_NE(sent[3].payload.view().find("second"), std::string_view::npos);
}

// Among many keys whose ranges interleave, one shared key holds a later buffer back, and none lets
// it go at once.
TEST_F(PutBuffersTest, OneSharedKeyAmongManyHoldsALaterBufferBackAndNoneLetsItGo) {
  PutBuffers& buffers = Open();
  clock_.HoldSleeps();
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    for (int& status : *reply.mutable_rowstatus()) status = EAGAIN;
  }));
  const auto put_every_other = [&](char from, const char* value) {
    for (char c = from; c <= 'z'; c += 2) ASSERT_OK(Put(buffers, TestRow::Simple({c}, value)));
  };
  put_every_other('a', "first");
  std::thread first([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  put_every_other('b', "other");
  std::thread other([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  ASSERT_TRUE(test::Eventually([&] { return log().Count(Puts()) == 2; }));
  ASSERT_OK(Put(buffers, TestRow::Simple("m", "later")));
  std::thread later([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 2u);
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return log().Count(Puts()) == 4; }));
  first.join();
  other.join();
  later.join();
  const std::vector<standin::Request> sent = log().Requests(Puts());
  EXPECT_NE(sent[2].payload.view().find("first"), std::string_view::npos);
  EXPECT_NE(sent[3].payload.view().find("later"), std::string_view::npos);
}

// An earlier buffer that fails after a pause releases the later one of its key as surely as one
// that lands: the later row goes once the earlier has its outcome, and each row is told its own,
// once.
TEST_F(PutBuffersTest, AnEarlierBufferThatFailsReleasesTheLaterOneOfItsKey) {
  PutBuffers& buffers = Open();
  clock_.HoldSleeps();
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    for (int& status : *reply.mutable_rowstatus()) status = EAGAIN;
  }));
  faults().Add(Puts(), Fault().Edit<PutResponse>(
                           [](PutResponse& reply) { reply.set_rowstatus(0, EACCES); }));
  RowLog first;
  RowLog second;
  ASSERT_OK(Put(buffers, TestRow::Simple("k", "first", put_kind::kPutAsync, &first)));
  std::thread earlier([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  ASSERT_OK(Put(buffers, TestRow::Simple("k", "second", put_kind::kPutAsync, &second)));
  std::thread later([&] { EXPECT_OK(buffers.FlushPutBuffers()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 1u);
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return log().Count(Puts()) == 3; }));
  earlier.join();
  later.join();
  ASSERT_TRUE(test::Eventually([&] { return first.callbacks + second.callbacks == 2; }));
  EXPECT_EQ(first.callbacks, 1);
  EXPECT_EQ(first.status, EACCES);
  EXPECT_EQ(second.callbacks, 1);
  EXPECT_EQ(second.status, 0);
  const std::vector<standin::Request> sent = log().Requests(Puts());
  EXPECT_NE(sent[1].payload.view().find("first"), std::string_view::npos);
  EXPECT_NE(sent[2].payload.view().find("second"), std::string_view::npos);
}

TEST_F(PutBuffersTest, EachUsersRowsOfARangeGoInARequestWithThatUsersCredentials) {
  PutBuffers& buffers = Open();
  for (const uint32_t uid : {7001u, 7002u}) {
    const ScopedIdentity as(User(uid));
    ASSERT_OK(Put(buffers, TestRow::Simple("k" + std::to_string(uid), "v")));
  }
  ASSERT_OK(buffers.FlushPutBuffers());
  std::vector<uint32_t> uids;
  for (const PutRequest& put : PutRequests()) {
    EXPECT_EQ(put.rows_size(), 1);
    uids.push_back(put.creds().uid());
  }
  EXPECT_THAT(uids, testing::UnorderedElementsAre(7001u, 7002u));
}

TEST_F(PutBuffersTest, MixedRowStatusesResendOnlyTheRowsStillToBeWritten) {
  PutBuffers& buffers = Open();
  clock_.SkipSleeps();
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    reply.clear_rowstatus();
    for (const int status : {0, 0, ERANGE, ERANGE, 0, EAGAIN}) reply.add_rowstatus(status);
  }));
  for (const char* key : {"r0", "r1", "r2", "r3", "r4", "r5"}) {
    ASSERT_OK(Put(buffers, TestRow::Simple(key, "v")));
  }
  const size_t lookups = log().Count(TableCall(TabletLookupProc));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("r0", "r1", "r2", "r3", "r4", "r5"),
                                      ElementsAre("r2", "r3"), ElementsAre("r5")));
  // Rows 2 and 3 went to the tablet found anew, after one pause.
  EXPECT_EQ(log().Count(TableCall(TabletLookupProc)), lookups + 1);
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100));
}

TEST_F(PutBuffersTest, AVersionIdReachesItsRowAlsoAfterASplitAndAMissingOneIsNone) {
  PutBuffers& buffers = Open();
  clock_.SkipSleeps();
  // Row b's entry is missing from the first reply; c is sent again alone, and its id is the first
  // entry of that reply.
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    reply.set_rowstatus(2, EAGAIN);
    reply.add_msiresponses()->set_versionid("id-a");
  }));
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    reply.add_msiresponses()->set_versionid("id-c");
  }));
  std::vector<RowLog> rows(3);
  for (int i = 0; i < 3; ++i) {
    auto* row = TestRow::Simple(std::string(1, static_cast<char>('a' + i)), "v",
                                put_kind::kPutAsync, &rows[i]);
    row->wants_version_ = true;
    ASSERT_OK(Put(buffers, row));
  }
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("a", "b", "c"), ElementsAre("c")));
  EXPECT_EQ(rows[0].version_id, "id-a");
  EXPECT_EQ(rows[1].version_id, "");
  EXPECT_EQ(rows[2].version_id, "id-c");
  for (const RowLog& row : rows) EXPECT_EQ(row.status, 0);
}

TEST_F(PutBuffersTest, RowsThatAreToldToWaitGoAgainAfterPausesGrowingToASecond) {
  PutBuffers& buffers = Open();
  clock_.SkipSleeps();
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    for (int& status : *reply.mutable_rowstatus()) status = EAGAIN;
  }),
               12);
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v")));
  ASSERT_OK(Put(buffers, TestRow::Simple("b", "v")));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(log().Count(Puts()), 13u);
  EXPECT_THAT(clock_.SleepsMs(),
              ElementsAre(100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000, 1000));
}

TEST_F(PutBuffersTest, AReplyThatDoesNotMatchItsRowsFailsTheFlushAndTheRowsAreTold) {
  struct Case {
    std::function<void(PutResponse&)> edit;
    int status;
  };
  const std::vector<Case> cases = {
      {[](PutResponse& reply) { reply.mutable_rowstatus()->RemoveLast(); }, -EINVAL},
      {[](PutResponse& reply) { reply.set_rowstatus(0, kErrTicketExpired); }, EINVAL},
      {[](PutResponse& reply) { reply.set_rowstatus(1, EINVAL); }, EINVAL},
      {[](PutResponse& reply) { reply.set_rowstatus(1, EACCES); }, EACCES},
  };
  PutBuffers& buffers = Open();
  for (const Case& c : cases) {
    faults().Add(Puts(), Fault().Edit<PutResponse>(c.edit));
    RowLog first;
    RowLog second;
    ASSERT_OK(Put(buffers, TestRow::Simple("a", "v", put_kind::kPutAsync, &first)));
    ASSERT_OK(Put(buffers, TestRow::Simple("b", "v", put_kind::kPutAsync, &second)));
    // Rows with call-backs hear of it themselves, so nothing is recorded for the table.
    EXPECT_OK(buffers.FlushPutBuffers());
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(second.status, c.status);
    EXPECT_EQ(first.callbacks + second.callbacks, 2);
    EXPECT_EQ(first.destroyed + second.destroyed, 2);
  }
}

TEST_F(PutBuffersTest, AFailedBackgroundFlushIsToldOnceToTheNextPutAndHidesNoRow) {
  PutBuffers& buffers = Open({.split_keys = {"m"}, .families = {"f"}});
  Table& table = inode_->Attached<Table>();
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    reply.set_rowstatus(0, EACCES);
    reply.mutable_accessresp()->set_action(static_cast<AccessResponse_Action>(2));
  }));
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "lost")));
  RowLog other;
  {
    const ScopedIdentity as(User(7001));
    ASSERT_OK(Put(buffers, TestRow::Simple("x", "v", put_kind::kPutAsync, &other)));
  }
  ASSERT_OK(buffers.FlushRange("a"));
  EXPECT_EQ(table.periodic_flush_failure(), EACCES);
  // A family change reads the table's schema anew, and leaves the record alone.
  ASSERT_OK(tables().families().CreateColumnFamily(fid_, "g", {}));
  EXPECT_EQ(table.periodic_flush_failure(), EACCES);

  // A scan's flush sends the other user's buffer, which is told the failure instead of being sent;
  // the failure stays recorded for the application.
  EXPECT_EQ(buffers.FlushAndWait(), Status(EACCES));
  EXPECT_EQ(other.callbacks, 1);
  EXPECT_EQ(other.status, EACCES);
  EXPECT_EQ(log().Count(Puts()), 1u);

  // A refused row stays the caller's.
  const std::unique_ptr<TestRow> refused(TestRow::Simple("c", "v"));
  EXPECT_EQ(Put(buffers, refused.get()), Status(EIO));
  EXPECT_OK(Put(buffers, TestRow::Simple("d", "v")));
  EXPECT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("a"), ElementsAre("d")));
}

TEST_F(PutBuffersTest, TheFlushThatReportsTheFailureClearsItAndAnotherFindsNone) {
  PutBuffers& buffers = Open();
  faults().Add(Puts(), Fault().Edit<PutResponse>(
                           [](PutResponse& reply) { reply.set_rowstatus(0, EINVAL); }));
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v")));
  EXPECT_EQ(buffers.FlushPutBuffers(), Status(EINVAL));
  EXPECT_OK(buffers.FlushPutBuffers());
}

TEST_F(PutBuffersTest, ABulkLoadingTableRefusesTheFlush) {
  PutBuffers& buffers = Open({.bulk_load = true, .families = {"f"}});
  RowLog row;
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v", put_kind::kPutBuffered, &row)));
  EXPECT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(row.status, EOPNOTSUPP);
  EXPECT_EQ(row.destroyed, 1);
}

TEST_F(PutBuffersTest, RowsThatTheCallerKeepsAreNotDestroyedWhateverTheirKind) {
  PutBuffers& buffers = Open();
  RowLog plain;
  RowLog async;
  auto* kept_plain = TestRow::Simple("a", "v", put_kind::kPut, &plain);
  auto* kept_async = TestRow::Simple("b", "v", put_kind::kPutAsync, &async);
  kept_plain->KeepAfterFlush();
  kept_async->KeepAfterFlush();
  ASSERT_OK(Put(buffers, kept_plain));
  ASSERT_OK(Put(buffers, kept_async));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(plain.destroyed + async.destroyed, 0);
  EXPECT_EQ(async.status, 0);
  // Only rows that the buffer owns give up their hold there.
  EXPECT_EQ(async.released, 0);
  delete kept_plain;
  delete kept_async;
}

// A host that starts the library's work threads itself has no handle pools: a flush tells its
// rows with call-backs without one.
TEST_F(PutBuffersTest, RowsAreToldOfTheirFlushAlsoWhereTheHostStartedTheThreads) {
  ASSERT_EQ(VornThreadPool::InitForClient(), 0);
  PutBuffers& buffers = Open();
  RowLog told;
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v", put_kind::kPutAsync, &told)));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(told.callbacks, 1);
  EXPECT_EQ(told.status, 0);
  EXPECT_EQ(VornThreadPool::GetHighPriInstance(), nullptr);
}

TEST_F(PutBuffersTest, ARowThatUnderstatesItsSizeIsSentWhole) {
  PutBuffers& buffers = Open();
  auto* row = TestRow::Simple("key", std::string(3 * kPageSize, 'z'));
  row->StateSize(row->TrueSize() - 10);
  ASSERT_OK(buffers.PutRow(row, 20));
  ASSERT_OK(buffers.FlushPutBuffers());
  ASSERT_EQ(log().Count(Puts()), 1u);  // KeysSent checks each checksum.
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("key")));
  EXPECT_EQ(Stored(), 1u);
}

TEST_F(PutBuffersTest, ABufferIsFlushedByAgeAlsoOnATableOpenedOnlyByFileId) {
  PutBuffers& buffers = Open({.families = {"f"}}, true);
  // The first buffer starts the flusher, whose passes come every 3 seconds from then on.
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v")));
  clock_.Advance(Millis(2900));
  EXPECT_EQ(log().Count(Puts()), 0u);
  clock_.Advance(Millis(100));
  ASSERT_TRUE(log().Await(Puts(), 1));

  // A buffer made 2.5 seconds before a pass is too young for it, and goes with the next one.
  clock_.Advance(Millis(500));
  ASSERT_OK(Put(buffers, TestRow::Simple("b", "v")));
  clock_.Advance(Millis(2500));
  EXPECT_EQ(log().Count(Puts()), 1u);
  clock_.Advance(Seconds(3));
  ASSERT_TRUE(log().Await(Puts(), 2));
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("a"), ElementsAre("b")));
  // The log has a request when it arrives, before it is carried out.
  EXPECT_TRUE(test::Eventually([&] { return Stored() == 2; }));
}

TEST_F(PutBuffersTest, AWriterWaitsWhileMoreThanTheThresholdIsInFlight) {
  PutBuffers& buffers = Open();
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(Puts(), 100);
  constexpr uint64_t kMiB = 1 << 20;
  std::atomic<int> done = 0;
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      char key[8];
      snprintf(key, sizeof(key), "k%03d", i);
      EXPECT_OK(buffers.PutRow(TestRow::Simple(key, "v"), kMiB));
      ++done;
    }
  });
  // Each row of a MiB fills a buffer; the writer stops once 32 MiB are unanswered.
  ASSERT_TRUE(held->Await(33));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int stopped_at = done;
  EXPECT_LT(stopped_at, 40);
  EXPECT_GE(stopped_at, 33);
  held->Release();
  writer.join();
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(Stored(), 40u);
}

TEST_F(PutBuffersTest, AFeedsOrderBoundBuffersReachTheServerInOrderWhileOtherFeedsGoOn) {
  PutBuffers& buffers = Open({.stream = true, .families = {"f"}});
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(Puts());
  // A second large row of feed t1 sends the first buffer, whose reply is held.
  ASSERT_OK(Put(buffers, RowOfBound("t1:a", 200000)));
  ASSERT_OK(Put(buffers, RowOfBound("t1:b", 200000)));
  ASSERT_TRUE(held->Await(1));
  ASSERT_OK(Put(buffers, RowOfBound("t2:a", 100)));

  // By age, t1's second buffer waits for its turn; t2's goes.
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return log().Count(Puts()) == 2; }));
  clock_.Advance(Seconds(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 2u);
  held->Release();
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(),
              ElementsAre(ElementsAre("t1:a"), ElementsAre("t2:a"), ElementsAre("t1:b")));
  EXPECT_EQ(client().Attached<PutBufferClient>().controllers(), 0u);
}

// A feed's buffer that waits for its turn keeps its place for its keys: another user's buffer of
// the same feed, marked while it waits and free to go at once, sends its row of a shared key only
// after the waiting one has landed.
TEST_F(PutBuffersTest, AFeedBufferWaitingForItsTurnIsNotOvertakenForItsKeysByAnotherUser) {
  PutBuffers& buffers = Open({.stream = true, .families = {"f"}});
  test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(Puts());
  const auto reorderable = [](const std::string& key) {
    TestRow* row = RowOfBound(key, 200000);
    row->mayReorder_ = true;
    return row;
  };
  // User 7001's first buffer of feed t1 goes and its reply is held; the second, of t1:k, must
  // wait behind it, and does so when the next row finds it full.
  std::thread waiting([&] {
    const ScopedIdentity as(User(7001));
    EXPECT_OK(Put(buffers, RowOfBound("t1:a", 200000)));
    EXPECT_OK(Put(buffers, RowOfBound("t1:k", 200000)));
    EXPECT_OK(Put(buffers, reorderable("t1:x")));
  });
  ASSERT_TRUE(held->Await(1));
  ASSERT_TRUE(
      test::Eventually([&] { return trace.Contains("WaitingForPermission 1 flushAllowed 0"); }));
  {
    const ScopedIdentity as(User(7002));
    ASSERT_OK(Put(buffers, reorderable("t1:k")));
    ASSERT_OK(Put(buffers, reorderable("t1:z")));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 1u);
  held->Release();
  waiting.join();
  ASSERT_TRUE(test::Eventually([&] { return log().Count(Puts()) == 3; }));
  ASSERT_OK(buffers.FlushPutBuffers());
  const std::vector<std::vector<std::string>> keys = KeysSent();
  const std::vector<PutRequest> puts = PutRequests();
  ASSERT_EQ(puts.size(), 5u);
  EXPECT_THAT(std::vector(keys.begin(), keys.begin() + 3),
              ElementsAre(ElementsAre("t1:a"), ElementsAre("t1:k"), ElementsAre("t1:k")));
  EXPECT_EQ(puts[1].creds().uid(), 7001u);
  EXPECT_EQ(puts[2].creds().uid(), 7002u);
  EXPECT_EQ(client().Attached<PutBufferClient>().controllers(), 0u);
}

// A buffer waits for no buffer that waits for it: here user 7003's buffer waits for user 7002's,
// which waits for its turn behind user 7001's, so 7001's goes at once although it shares a key
// with 7003's. 7002's then fails, and that releases 7003's as surely as a landing would.
TEST_F(PutBuffersTest, ABufferThatAFeedsWaitingBufferWaitsForIsNotHeldBackByWhatWaitsForIt) {
  PutBuffers& buffers = Open({.stream = true, .families = {"f"}});
  test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse&) {}));
  faults().Add(Puts(), Fault().Edit<PutResponse>(
                           [](PutResponse& reply) { reply.set_rowstatus(0, EACCES); }));
  RowLog waited_for;
  RowLog waiting_behind;
  const auto row = [](const std::string& key, bool reorderable, uint64_t bound = 200000,
                      RowLog* told = nullptr) {
    TestRow* made = RowOfBound(key, bound, told != nullptr ? put_kind::kPutAsync : 0, told);
    made->mayReorder_ = reorderable;
    return made;
  };
  {
    const ScopedIdentity as(User(7001));
    ASSERT_OK(Put(buffers, row("t1:b", true)));
  }
  std::thread waiting([&] {
    const ScopedIdentity as(User(7002));
    EXPECT_OK(Put(buffers, row("t1:k", false, 200000, &waited_for)));
    EXPECT_OK(Put(buffers, row("t1:x", true)));
  });
  ASSERT_TRUE(
      test::Eventually([&] { return trace.Contains("WaitingForPermission 1 flushAllowed 0"); }));
  {
    const ScopedIdentity as(User(7003));
    ASSERT_OK(Put(buffers, row("t1:b", true, 100)));
    ASSERT_OK(Put(buffers, row("t1:k", true, 200000, &waiting_behind)));
    ASSERT_OK(Put(buffers, row("t1:w", true)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log().Count(Puts()), 0u);
  {
    const ScopedIdentity as(User(7001));
    ASSERT_OK(Put(buffers, row("t1:c", true)));
  }
  ASSERT_TRUE(test::Eventually([&] { return log().Count(Puts()) == 3; }));
  waiting.join();
  ASSERT_OK(buffers.FlushPutBuffers());
  const std::vector<std::vector<std::string>> keys = KeysSent();
  const std::vector<PutRequest> puts = PutRequests();
  ASSERT_EQ(puts.size(), 6u);
  EXPECT_THAT(std::vector(keys.begin(), keys.begin() + 3),
              ElementsAre(ElementsAre("t1:b"), ElementsAre("t1:k"), ElementsAre("t1:b", "t1:k")));
  EXPECT_EQ(puts[1].creds().uid(), 7002u);
  EXPECT_EQ(puts[2].creds().uid(), 7003u);
  ASSERT_TRUE(
      test::Eventually([&] { return waited_for.callbacks + waiting_behind.callbacks == 2; }));
  EXPECT_EQ(waited_for.callbacks, 1);
  EXPECT_EQ(waited_for.status, EACCES);
  EXPECT_EQ(waiting_behind.callbacks, 1);
  EXPECT_EQ(waiting_behind.status, 0);
  EXPECT_EQ(client().Attached<PutBufferClient>().controllers(), 0u);
}

TEST_F(PutBuffersTest, ARowOfAMovedTabletFollowsItAndAStaleTabletThatStaysFailsTheFlush) {
  PutBuffers& buffers = Open();
  const Fid tablet = cluster_.tables().Tablets(fid_).front().fid;
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v")));
  ASSERT_OK(cluster_.tables().Move(tablet, tablet.cid).status());
  ASSERT_OK(buffers.FlushPutBuffers());
  const std::vector<PutRequest> puts = PutRequests();
  ASSERT_GE(puts.size(), 2u);
  EXPECT_EQ(Fid::From(puts.front().tablet()), tablet);
  EXPECT_NE(Fid::From(puts.back().tablet()), tablet);
  EXPECT_EQ(Stored(), 1u);

  // A tablet that answers ESTALE but is found again as it was fails the flush.
  faults().Add(Puts(), Fault().Answer(ESTALE), 100);
  RowLog row;
  ASSERT_OK(Put(buffers, TestRow::Simple("b", "v", put_kind::kPutAsync, &row)));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(row.status, ESTALE);
}

TEST_F(PutBuffersTest, RowsToldToWaitFollowTheirTabletWhenItMovedMeanwhile) {
  PutBuffers& buffers = Open();
  clock_.SkipSleeps();
  const Fid tablet = cluster_.tables().Tablets(fid_).front().fid;
  faults().Add(Puts(), Fault().Edit<PutResponse>([](PutResponse& reply) {
    for (int& status : *reply.mutable_rowstatus()) status = EAGAIN;
  }));
  // Before the rows go again, their tablet moves: they are answered ESTALE.
  faults().Add(Puts(), Fault().Before([&] {
    ASSERT_OK(cluster_.tables().Move(tablet, tablet.cid).status());
  }));
  RowLog row;
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v", put_kind::kPutAsync, &row)));
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(row.status, 0);
  EXPECT_EQ(Stored(), 1u);
  // Once told to wait, twice told ESTALE (the second try is final), then to where it went.
  std::vector<Fid> sent_to;
  for (const PutRequest& put : PutRequests()) sent_to.push_back(Fid::From(put.tablet()));
  const Fid moved = cluster_.tables().Tablets(fid_).front().fid;
  EXPECT_THAT(sent_to, ElementsAre(tablet, tablet, tablet, moved));
  EXPECT_THAT(clock_.SleepsMs(), testing::Contains(100));
}

TEST_F(PutBuffersTest, ARowFollowsAMovedTabletThatTheCacheKnewWithOtherBounds) {
  PutBuffers& buffers = Open();
  const Fid tablet = cluster_.tables().Tablets(fid_).front().fid;
  RowLog row;
  ASSERT_OK(Put(buffers, TestRow::Simple("a", "v", put_kind::kPutAsync, &row)));
  // The buffer's tablet splits, keeping its file id, and a lookup learns its new bounds.
  ASSERT_OK(cluster_.tables().SplitAt(tablet, "m"));
  TabletLocator& locator = tables().locator();
  Table& table = inode_->Attached<Table>();
  locator.InvalidateTabletEntry(table, **locator.GetTabletEntry(table, "a"));
  ASSERT_EQ((*locator.GetTabletEntry(table, "a"))->end, "m");
  ASSERT_OK(cluster_.tables().Move(tablet, tablet.cid).status());

  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(row.status, 0);
  EXPECT_EQ(Stored(), 1u);
}

TEST_F(PutBuffersTest, AWholeTableRangeIsNotEnteredOverAnotherUsersRangeAndItsRowsShareABuffer) {
  PutBuffers& buffers = Open({.split_keys = {"m"}, .families = {"f"}});
  {
    const ScopedIdentity as(User(7001));
    ASSERT_OK(Put(buffers, TestRow::Simple("x", "v")));
  }
  // The table becomes one tablet, which the client learns; another user's rows of either half
  // then share one buffer.
  ASSERT_OK(cluster_.tables().Merge(cluster_.tables().Tablets(fid_).front().fid));
  tables().locator().ClearTabletCache(inode_->Attached<Table>());
  const ScopedIdentity as(User(7002));
  for (const char* key : {"y", "z", "a"}) ASSERT_OK(Put(buffers, TestRow::Simple(key, "v")));
  ASSERT_OK(buffers.FlushPutBuffers());
  const std::vector<std::vector<std::string>> sent = KeysSent();
  const std::vector<PutRequest> puts = PutRequests();
  std::vector<std::vector<std::string>> theirs;
  for (size_t i = 0; i < puts.size(); ++i) {
    if (puts[i].creds().uid() == 7002) theirs.push_back(sent[i]);
  }
  EXPECT_THAT(theirs, ElementsAre(ElementsAre("a", "y", "z")));
  EXPECT_EQ(Stored(), 4u);
}

TEST_F(PutBuffersTest, RowsOfOneKeyShareABufferAndABatchHoldsTheLockAcrossItsRows) {
  PutBuffers& buffers = Open();
  std::deque<ApiCommonPut*> puts = {TestRow::Simple("k", "1"), TestRow::Simple("k", "2")};
  std::deque<uint64_t> sizes = {40, 40};
  ASSERT_OK(buffers.PutRowMut("k", std::move(puts), std::move(sizes), 80, nullptr, nullptr));
  {
    MutexLock batch(buffers.lock());
    for (const char* key : {"x", "y"}) {
      ASSERT_OK(buffers.PutRow(TestRow::Simple(key, "v"), 10, {.lock_held = true}));
      EXPECT_TRUE(batch.owns_lock());
    }
  }
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("k", "k", "x", "y")));
}

TEST_F(PutBuffersTest, AStreamsFlushWaitsForItsBuffersAlsoThoseAlreadyOnTheirWay) {
  PutBuffers& buffers = Open({.stream = true, .families = {"f"}});
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(Puts());
  RowLog early;
  RowLog late;
  auto* first = TestRow::Simple("t1:a", "v", put_kind::kPutAsync, &early);
  auto* second = TestRow::Simple("t2:a", "v", put_kind::kPutAsync, &late);
  first->stream_id_ = 5;
  second->stream_id_ = 5;
  first->mayReorder_ = second->mayReorder_ = true;
  ASSERT_OK(Put(buffers, first));
  std::thread range([&] { EXPECT_OK(buffers.FlushRange("t1:a")); });
  ASSERT_TRUE(held->Await(1));
  ASSERT_OK(Put(buffers, second));
  std::atomic<bool> flushed = false;
  std::thread stream([&] {
    EXPECT_OK(buffers.FlushPutBuffers(uint64_t{5}));
    flushed = true;
  });
  ASSERT_TRUE(log().Await(Puts(), 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(flushed);  // The first buffer's reply is still held.
  held->Release();
  stream.join();
  range.join();
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(late.status, 0);
  EXPECT_TRUE(PutRequests().back().ischangelog());
}

TEST_F(PutBuffersTest, WhenTooMuchIsBufferedTheLargestBufferGoesFirst) {
  std::vector<std::string> splits;
  for (char c = 'b'; c <= 'z'; ++c) splits.emplace_back(1, c);
  PutBuffers& buffers = Open({.split_keys = splits, .families = {"f"}});
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(Puts(), 10);
  // One buffer of 30 MiB and 24 under the target, 33 MiB in all: no buffer is full.
  ASSERT_OK(buffers.PutRow(TestRow::Simple("a", "v"), 30 << 20));
  for (char c = 'b'; c <= 'y'; ++c) {
    ASSERT_OK(buffers.PutRow(TestRow::Simple(std::string(1, c), "v"), 127 << 10));
  }
  EXPECT_EQ(log().Count(Puts()), 0u);
  // The next row that needs a buffer sends the largest one, and only that.
  ASSERT_OK(buffers.PutRow(TestRow::Simple("z", "v"), 10));
  ASSERT_TRUE(held->Await(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(KeysSent(), ElementsAre(ElementsAre("a")));
  held->Release();
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_EQ(Stored(), 26u);
}

TEST_F(PutBuffersTest, EightWritersAndTabletsThatSplitMergeAndMoveLoseNoRow) {
  const std::vector<standin::NodeId> servers = {cluster_.server(0).id(), cluster_.server(1).id(),
                                                cluster_.server(2).id()};
  PutBuffers& buffers =
      Open({.split_keys = {"w2", "w4", "w6"}, .servers = servers, .families = {"f"}});
  constexpr int kWriters = 8;
  constexpr int kRows = 25000;
  std::vector<RowLog> logs(kWriters * kRows);
  const int changes =
      test::PutFromManyWriters(buffers, kWriters, kRows, logs, [&](const auto& writing) {
        return test::ChangeTabletsWhile(cluster_.tables(), fid_, writing);
      });
  ASSERT_OK(buffers.FlushPutBuffers());
  EXPECT_GT(changes, 0);

  std::map<int, int> statuses;  // How many rows were called back with each status.
  for (const RowLog& log : logs) ++statuses[log.status];
  EXPECT_THAT(statuses, ElementsAre(Pair(0, kWriters * kRows)));
  std::vector<std::string> stored;
  for (const standin::table::Tablet& tablet : cluster_.tables().Tablets(fid_)) {
    for (auto row = tablet.rows.From({}); row.Valid(); row.Next()) stored.push_back(row.key());
  }
  ASSERT_EQ(stored.size(), logs.size());
  EXPECT_TRUE(std::ranges::is_sorted(stored));
  for (const RowLog& log : logs) {
    ASSERT_EQ(log.callbacks, 1);
    ASSERT_EQ(log.status, 0);
  }
}

class SecurePutBuffersTest : public PutBuffersTest {
 protected:
  SecurePutBuffersTest() : PutBuffersTest({.secure = true}) {}
};

// Each request's encrypted rows go with the key and length that sealed them, in a resend of the
// reply policy and in a request of some of the rows alike.
TEST_F(SecurePutBuffersTest, AProtectedTablesRowsGoSealedInEveryResendAndSplit) {
  fid_ = cluster_.tables().MakeTable("/t", {.families = {"f"}});
  files().SetWireSecurity("/t", true);
  Result<InodeRef> opened = tables().opener().OpenTable("/t");
  ASSERT_OK(opened.status());
  inode_ = *std::move(opened);
  PutBuffers& buffers = inode_->Attached<PutBuffers>();
  clock_.SkipSleeps();
  faults().Add(Puts(), Fault().Answer(kErrServerRetry), 1);
  faults().Add(Puts(), Fault().Edit<PutResponse>(
                           [](PutResponse& reply) { reply.set_rowstatus(1, EAGAIN); }));
  for (const char* key : {"a", "b", "c"}) ASSERT_OK(Put(buffers, TestRow::Simple(key, "v")));
  ASSERT_OK(buffers.FlushPutBuffers());

  const std::vector<standin::Request> puts = log().Requests(Puts());
  ASSERT_EQ(puts.size(), 3u);
  for (const standin::Request& put : puts) {
    const PutRequest request = put.As<PutRequest>();
    EXPECT_TRUE(request.has_putkey());
    EXPECT_EQ(request.encryptedlen(), put.payload.view().size());
  }
  EXPECT_EQ(puts[0].As<PutRequest>().rows_size(), 3);
  EXPECT_EQ(puts[1].As<PutRequest>().putkey().key(), puts[0].As<PutRequest>().putkey().key());
  EXPECT_EQ(puts[1].payload.view(), puts[0].payload.view());
  EXPECT_EQ(puts[2].As<PutRequest>().rows_size(), 1);
  EXPECT_EQ(Stored(), 3u);
}

}  // namespace
}  // namespace vorn::fs
