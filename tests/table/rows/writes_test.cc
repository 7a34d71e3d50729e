// Puts and deletes through the put buffers, increments and appends against the stand-in.

#include "table/rows/writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "proto/dbserver.pb.h"
#include "standin/net/fault.h"
#include "table/rows/arena_chain.h"
#include "table/rows/gets.h"
#include "table/rows/rows_fixture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;
using testing::IsEmpty;

// A counter of family f, as the C interface's increment would be.
class TestIncrement : public ApiCommonIncrement {
 public:
  TestIncrement(std::string key, std::string column, int64_t delta)
      : key_(std::move(key)), column_(std::move(column)), delta_(delta) {}

  // Names one column of family 1, which matches the one column of getNumColumns and the one delta
  // of encodeIncDeltas. The three must change together.
  void encodeRowConstraintMsg(RowConstraint* rc, bool, bool) override {
    Qualifier* family = rc->add_qualifiers();
    family->set_cfid(1);
    family->add_columns(column_);
  }
  int getNumColumns() override { return 1; }
  void encodeIncDeltas(IncrementRequest* request) override { request->add_deltas(delta_); }
  std::string_view getKey() override { return key_; }
  void releaseKey(std::string_view) override { ++released; }
  // The count is checked before cell 0 is read. The value is stored before the cell's status is
  // returned, so a failed cell changes it too.
  Status processResponse(IncrementResponse* response) override {
    if (response->cells_size() != 1) return Status(EINVAL);
    value = response->cells(0).newvalue();
    return Status(response->cells(0).status());
  }

  int64_t value = 0;
  // Counts the keys given back, so a test can see that a call released its key once.
  int released = 0;

 private:
  std::string key_;
  std::string column_;
  int64_t delta_;
};

class WritesTest : public test::RowsTest {
 protected:
  std::vector<std::string> Read(std::string_view key) {
    std::unique_ptr<VornCGet> get = MakeGet(key);
    // Asks for older versions as well, so a test sees which of them a delete left behind.
    get->rowConstraint.maxVersions = 10;
    std::vector<ApiCommonGet*> list = {get.get()};
    EXPECT_EQ(apiCommonGet(list, false, *table_, nullptr, false, true), 0);
    // Copies the cells into strings before the arenas are freed; the result must not be read after
    // that.
    std::vector<std::string> cells = CellsOf(get->result);
    apiCommonFreeArenas(get->getAllocator());
    return cells;
  }

  // A delete of `kind` whose cells each name what goes.
  void Delete(std::string_view key, std::vector<test::Cell> cells, uint8_t kind) {
    std::unique_ptr<VornCPut> put = MakePut(key, std::move(cells), kind);
    // MakePut adds its cells as values, so each is turned into a delete here. A delete of the
    // whole row has no cells and passes through unchanged.
    for (const auto& family : put->families.families) {
      for (const auto& kv : family->kvs) kv->isDelete = true;
    }
    std::vector<ApiCommonPut*> list = {put.get()};
    ASSERT_EQ(apiCommonPutOrDelete(list, *table_, true, true, false), 0);
    puts_.push_back(std::move(put));
  }
};

TEST_F(WritesTest, EachKindOfDeleteLeavesTheCellsItDoesNotName) {
  Open();
  const std::vector<test::Cell> versions = {
      {.qualifier = "a", .value = "1", .time = 10},
      {.qualifier = "a", .value = "2", .time = 20},
      {.qualifier = "a", .value = "3", .time = 30},
      {.qualifier = "b", .value = "b", .time = 10},
      {.family = 2, .qualifier = "c", .value = "c", .time = 10}};
  // Five cells in two families, so that each delete below takes something away and, up to the
  // last, leaves something to check.
  Put("row", versions);
  EXPECT_THAT(Read("row"), ElementsAre("1:a=3", "1:a=2", "1:a=1", "1:b=b", "2:c=c"));

  Delete("row", {{.qualifier = "a", .time = 20}}, 28);  // Exactly version 20.
  EXPECT_THAT(Read("row"), ElementsAre("1:a=3", "1:a=1", "1:b=b", "2:c=c"));
  // Time 1000 lies above the two versions left, 10 and 30, so both go; column b is not named and
  // stays.
  Delete("row", {{.qualifier = "a", .time = 1000}}, 24);  // The column, up to a version.
  EXPECT_THAT(Read("row"), ElementsAre("1:b=b", "2:c=c"));
  // An empty column name stands for the whole family here: b goes with family 1, while c is in
  // family 2 and stays.
  Delete("row", {{.family = 1, .qualifier = "", .time = 1000}}, 24);  // The family.
  EXPECT_THAT(Read("row"), ElementsAre("2:c=c"));
  Delete("row", {}, put_kind::kRowDeleteAsync);  // The row.
  EXPECT_THAT(Read("row"), IsEmpty());
}

TEST_F(WritesTest, PutsWithoutCellsAreSkippedUnlessTheyNeedNone) {
  Inode& table = Open();
  Put("row", {{.qualifier = "a", .value = "1"}});
  std::unique_ptr<VornCPut> empty = MakePut("row", {}, put_kind::kPutAsync);
  std::unique_ptr<VornCPut> gone = MakePut("row", {}, put_kind::kRowDeleteAsync);
  std::vector<ApiCommonPut*> list = {empty.get(), gone.get()};
  std::vector<PutFate> fates;
  // The call succeeds though it skipped a put, so the fates are the only sign of it: the put
  // without cells stays with the caller, while the row delete needs none and is handed over.
  ASSERT_EQ(apiCommonPutOrDelete(list, table, true, true, false, &fates), 0);
  EXPECT_THAT(fates, ElementsAre(PutFate::kCallers, PutFate::kHandedOver));
  EXPECT_THAT(Read("row"), IsEmpty());
}

// The buffers refuse the second of three rows: the first is theirs and still flushed and told, the
// refused one and the one after it stay the caller's and are neither sent nor told.
TEST_F(WritesTest, ARowRefusedAfterAnAcceptedOneLeavesItAndTheRestToTheCaller) {
  Inode& table = Open();
  // A status of -1 marks a row that was never told, as 0 is what a successful flush reports.
  struct Told {
    int calls = 0;
    int status = -1;
  } told[3];
  std::vector<std::unique_ptr<VornCPut>> rows;
  std::vector<ApiCommonPut*> list;
  for (int i = 0; i < 3; ++i) {
    rows.push_back(MakePut(std::string(1, static_cast<char>('a' + i)),
                           {{.qualifier = "q", .value = "v"}}, put_kind::kPutBuffered));
    rows.back()->callback = [](int status, void* arg) {
      auto* t = static_cast<Told*>(arg);
      ++t->calls;
      t->status = status;
    };
    rows.back()->callbackArg = &told[i];
    list.push_back(rows.back().get());
  }
  // The largest signed 32-bit number, so whatever the cells add takes the sum past that range.
  rows[1]->rowSize = 2'147'483'647;  // With its cells, more than a row may take.
  std::vector<PutFate> fates;
  EXPECT_EQ(apiCommonPutOrDelete(list, table, true, true, false, &fates), E2BIG);
  EXPECT_THAT(fates, ElementsAre(PutFate::kHandedOver, PutFate::kCallers, PutFate::kCallers));
  // The counters are plain ints read straight after the call, so the accepted row must have been
  // told before the call returned, even though it returned an error.
  EXPECT_EQ(told[0].calls, 1);
  EXPECT_EQ(told[0].status, 0);
  EXPECT_EQ(told[1].calls + told[2].calls, 0);
  EXPECT_THAT(Read("a"), ElementsAre("1:q=v"));
  EXPECT_THAT(Read("b"), IsEmpty());
  EXPECT_THAT(Read("c"), IsEmpty());
}

// A flush that its caller waits for, of rows in three tablets' buffers: two buffers go to their
// queues and the last is flushed on the calling thread. The call returns once every row has been
// told, each once and with 0, and the rows of the last tablet were told on the calling thread.
TEST_F(WritesTest, AWaitedFlushOverThreeTabletsTellsEveryRowBeforeItReturns) {
  // Splits at h and p put the three keys into a tablet each: a below h, k between them and x from
  // p on.
  Inode& table = Open({.split_keys = {"h", "p"}});
  // Atomic because the call-backs may run on other threads than the one that checks the fields.
  struct Told {
    std::atomic<int> calls = 0;
    std::atomic<int> status = -1;
    std::atomic<bool> here = false;
  } told[3];
  // The call-back is a plain function without captures, so it learns its thread from this flag.
  // Each thread has its own copy, which is false everywhere but on the thread that sets it here.
  static thread_local bool t_caller = false;
  t_caller = true;
  std::vector<std::unique_ptr<VornCPut>> rows;
  std::vector<ApiCommonPut*> list;
  for (const char* key : {"a", "k", "x"}) {
    rows.push_back(MakePut(key, {{.qualifier = "q", .value = key}}, put_kind::kPutBuffered));
    rows.back()->callback = [](int status, void* arg) {
      auto* t = static_cast<Told*>(arg);
      t->status = status;
      t->here = t_caller;
      // Counted last, so whoever sees the call counted also sees its status and thread.
      ++t->calls;
    };
    // The list's size before the push is this row's index: 0 for a, 1 for k and 2 for x. Pushing
    // first would shift each row to its neighbour's entry and send the last one past the array.
    rows.back()->callbackArg = &told[list.size()];
    list.push_back(rows.back().get());
  }
  ASSERT_EQ(apiCommonPutOrDelete(list, table, true, true, false), 0);
  t_caller = false;
  for (const Told& t : told) {
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.status, 0);
  }
  // Only the last tablet's row is checked for its thread; the other two are checked just for being
  // told once and with 0.
  EXPECT_TRUE(told[2].here);
  // One request for each tablet, since each holds one of the rows.
  EXPECT_EQ(log().Requests(TableCall(PutProc)).size(), 3u);
  EXPECT_THAT(Read("a"), ElementsAre("1:q=a"));
  EXPECT_THAT(Read("k"), ElementsAre("1:q=k"));
  EXPECT_THAT(Read("x"), ElementsAre("1:q=x"));
}

TEST_F(WritesTest, MutationsOfOneRowTooLargeTogetherAreDestroyedUnsent) {
  Inode& table = Open();
  std::vector<ApiCommonPut*> list;
  for (int i = 0; i < 3; ++i) {
    // Ownership is released to the call, which here destroys the puts it has accepted. A
    // unique_ptr that still held one would free it a second time.
    VornCPut* put = MakePut("row", {{.qualifier = "a", .value = "1"}}).release();
    // Two rows make 2,000,000,000, which a signed 32-bit number still holds; the third would make
    // 3,000,000,000, which it does not. So the third is refused, and with it the two already
    // accepted fail.
    put->rowSize = 1'000'000'000;  // What the rows say they take.
    list.push_back(put);
  }
  std::vector<PutFate> fates;
  EXPECT_EQ(apiCommonPutOrDelete(list, table, true, true, true, &fates), E2BIG);
  EXPECT_THAT(fates, ElementsAre(PutFate::kDestroyed, PutFate::kDestroyed, PutFate::kCallers));
  // The refused put is still the caller's. The first two are gone by now, and their pointers in
  // the list must not be used.
  delete list[2];
  EXPECT_THAT(log().Requests(TableCall(PutProc)), IsEmpty());
}

TEST_F(WritesTest, EightThreadsCountToEightThousandAcrossASplit) {
  Inode& table = Open();
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  std::atomic<int> done = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        TestIncrement inc("counter", "n", 1);
        // Failures are only counted on the threads and checked after the join.
        if (apiCommonIncrement(&inc, table, false) != 0) ++failures;
        ++done;
      }
    });
  }
  while (done.load() < kThreads * kEach / 2) std::this_thread::yield();
  // Reached once half of the 8,000 increments are done, so the split falls among running ones. The
  // key "counter" sorts after "b" and so moves to the upper tablet, and the threads have to find
  // it there.
  ASSERT_OK(cluster_.tables().SplitAt(cluster_.tables().Tablets(fid_)[0].fid, "b"));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // A delta of 0 reads the counter through the same call without changing it.
  TestIncrement last("counter", "n", 0);
  ASSERT_EQ(apiCommonIncrement(&last, table, false), 0);
  EXPECT_EQ(last.value, kThreads * kEach);
  EXPECT_EQ(last.released, 1);
  const std::vector<IncrementRequest> sent =
      log().Messages<IncrementRequest>(TableCall(IncrementProc));
  // The field has to be sent and be false: a missing field would also read as false, which is why
  // its presence is checked next.
  EXPECT_FALSE(sent.back().constraint().readallcfs());
  EXPECT_TRUE(sent.back().constraint().has_readallcfs());
}

TEST_F(WritesTest, IncrementsEndWithTheTabletsOwnFailures) {
  Inode& table = Open();
  // The fault would answer every further try as well, so the single request counted below shows
  // that the increment was not tried again.
  faults().Add(TableCall(IncrementProc), Fault().Answer(ESTALE), standin::kAlways);
  TestIncrement stale("counter", "n", 1);
  EXPECT_EQ(apiCommonIncrement(&stale, table, false), ESTALE);
  EXPECT_EQ(log().Requests(TableCall(IncrementProc)).size(), 1u);
}

TEST_F(WritesTest, AnIncrementReplyOfTheWrongShapeIsRefusedAndACellsFailureIsItsOwn) {
  Inode& table = Open();
  struct Case {
    const char* name;
    std::function<void(IncrementResponse&)> edit;
    int result;
  };
  // A negative result stands for a reply that the call refuses for its shape, a positive one for
  // the error that the cell itself carries.
  const Case cases[] = {
      {"a cell too few", [](IncrementResponse& reply) { reply.clear_cells(); }, -EINVAL},
      {"a cell too many", [](IncrementResponse& reply) { *reply.add_cells() = reply.cells(0); },
       -EINVAL},
      {"a failed cell", [](IncrementResponse& reply) { reply.mutable_cells(0)->set_status(EIO); },
       EIO},
  };
  for (const Case& c : cases) {
    faults().Add(TableCall(IncrementProc), Fault().Edit<IncrementResponse>(c.edit));
    TestIncrement inc("counter", "n", 5);
    inc.value = -1;
    EXPECT_EQ(apiCommonIncrement(&inc, table, false), c.result) << c.name;
    // The value must keep its -1 only when the shape is wrong. With a failed cell processResponse
    // has already stored the cell's value.
    if (c.result < 0) {
      EXPECT_EQ(inc.value, -1) << c.name;
    }
  }
}

TEST_F(WritesTest, AppendsGiveTheNewValuesOrNothingWhenTheReplyLacksOne) {
  Inode& table = Open();
  Put("row", {{.qualifier = "a", .value = "x"}});
  std::unique_ptr<VornCPut> append = MakePut(
      "row", {{.qualifier = "a", .value = "y"}, {.qualifier = "b", .value = "z"}}, put_kind::kPut);
  append->setNeedResult(true);
  ASSERT_EQ(apiCommonAppend(append.get(), table, false, true), 0);
  ASSERT_NE(append->result, nullptr);
  // Column a held x, so appending y gives xy; column b had no value and becomes just z.
  EXPECT_THAT(CellsOf(append->result.get()), ElementsAre("1:a=xy", "1:b=z"));

  faults().Add(TableCall(AppendProc), Fault().Edit<AppendResponse>([](AppendResponse& reply) {
    // Leaves one new value for the two columns asked for. The call must then give no result at
    // all, not one with a column missing.
    reply.mutable_newvalues()->RemoveLast();
  }));
  std::unique_ptr<VornCPut> short_reply = MakePut(
      "row", {{.qualifier = "a", .value = "1"}, {.qualifier = "b", .value = "2"}}, put_kind::kPut);
  short_reply->setNeedResult(true);
  EXPECT_EQ(apiCommonAppend(short_reply.get(), table, false, true), -EINVAL);
  EXPECT_EQ(short_reply->result, nullptr);

  // An append is a plain put; the kind of any other is refused unsent.
  log().Clear();
  // MakePut's default kind is kPutAsync, which is not the plain kPut that the appends above use.
  std::unique_ptr<VornCPut> async = MakePut("row", {{.qualifier = "a", .value = "1"}});
  EXPECT_EQ(apiCommonAppend(async.get(), table, false, false), -EINVAL);
  EXPECT_THAT(log().Requests(TableCall(AppendProc)), IsEmpty());
}

}  // namespace
}  // namespace vorn::fs
