// Batched and multi-tablet gets against the stand-in: how keys are grouped into requests, rows that
// come back for another try, results of gets used again, and the memory that the results point
// into.

#include "table/rows/gets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "base/status_codes.h"
#include "client/client_stats.h"
#include "proto/dbserver.pb.h"
#include "standin/net/fault.h"
#include "standin/net/held_replies.h"
#include "table/rows/arena_chain.h"
#include "table/rows/rows_fixture.h"
#include "table/rows/writes.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorn::fs {
namespace {

// The bytes of the heap in use. The sanitizers' allocators keep their own count, which glibc's
// figures leave out.
size_t HeapInUse() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;
using testing::IsEmpty;

class GetsTest : public test::RowsTest {
 protected:
  std::vector<int> RowsPerGet() {
    std::vector<int> rows;
    for (const GetRequest& request : log().Messages<GetRequest>(TableCall(GetProc))) {
      rows.push_back(request.rows_size());
    }
    return rows;
  }

  static std::vector<ApiCommonGet*> List(const std::vector<std::unique_ptr<VornCGet>>& gets) {
    std::vector<ApiCommonGet*> list;
    for (const auto& get : gets) list.push_back(get.get());
    return list;
  }

  std::vector<std::unique_ptr<VornCGet>> GetsOf(const std::vector<std::string>& keys) {
    std::vector<std::unique_ptr<VornCGet>> gets;
    for (const std::string& key : keys) gets.push_back(MakeGet(key));
    return gets;
  }

  // A get of `keys` that the server refuses before reading it, so that nothing of the call but what
  // the thread keeps outlives it; `last` adds to the get of the last key.
  void RefusedGet(Inode& table, const std::vector<std::string>& keys,
                  const std::function<void(VornCGet&)>& last = nullptr) {
    std::vector<std::unique_ptr<VornCGet>> gets;
    for (const std::string& key : keys) gets.push_back(std::make_unique<VornCGet>(key));
    if (last) last(*gets.back());
    std::vector<ApiCommonGet*> list = List(gets);
    faults().Add(TableCall(GetProc), Fault().Answer(EACCES));
    ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), EACCES);
    log().Clear();
  }

  // Marks the rows at `positions` of the next get replies.
  void AnswerRowsWith(std::vector<int> positions, int status, int times = 1) {
    faults().Add(TableCall(GetProc),
                 Fault().Edit<GetResponse>([positions, status](GetResponse& reply) {
                   for (const int i : positions) reply.mutable_rows(i)->set_status(status);
                 }),
                 times);
  }
};

std::string Key(int i) {
  char key[8];
  snprintf(key, sizeof key, "k%03d", i);
  return key;
}

// The keys of the first `rows` rows.
std::vector<std::string> Keys(int rows) {
  std::vector<std::string> keys;
  for (int i = 0; i < rows; ++i) keys.push_back(Key(i));
  return keys;
}

TEST_F(GetsTest, KeysOfOneTabletTravelAHundredAtATimeAndSeeTheCallersBufferedPuts) {
  Inode& table = Open();
  std::vector<std::string> keys;
  for (int i = 0; i < 250; ++i) {
    keys.push_back(Key(i));
    std::unique_ptr<VornCPut> put = MakePut(
        keys.back(), {{.qualifier = "q", .value = "v" + keys.back()}}, put_kind::kPutBuffered);
    std::vector<ApiCommonPut*> list = {put.get()};
    ASSERT_EQ(apiCommonPutOrDelete(list, table, false, false, false), 0);
    puts_.push_back(std::move(put));
  }
  keys.push_back("missing");
  log().Clear();

  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(keys);
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, true, table, nullptr, false, true), 0);
  std::vector<int> rows = RowsPerGet();
  std::sort(rows.begin(), rows.end());
  EXPECT_THAT(rows, ElementsAre(51, 100, 100));
  for (int i = 0; i < 250; ++i) {
    EXPECT_THAT(CellsOf(gets[i]->result), ElementsAre("1:q=v" + keys[i])) << keys[i];
  }
  ASSERT_NE(gets.back()->result, nullptr);
  EXPECT_THAT(CellsOf(gets.back()->result), IsEmpty());
  apiCommonFreeArenas(gets.front()->getAllocator());
}

// Each key of a call of one thread travels in room that the thread's earlier calls, of other key
// lengths and counts, used before; the rows that are sent again carry their keys too.
TEST_F(GetsTest, KeysOfEveryLengthTravelWholeCallAfterCall) {
  Inode& table = Open();
  struct Call {
    size_t length;
    int gets;
  };
  const auto key = [](size_t length, int i) {
    std::string key = std::to_string(i) + ":";
    key.resize(std::max(length, key.size()), 'k');
    return key;
  };
  for (const Call call : {Call{16, 150}, Call{300, 3}, Call{40, 1100}, Call{1, 5}, Call{16, 120}}) {
    SCOPED_TRACE(testing::Message() << call.length << " bytes, " << call.gets << " gets");
    std::vector<std::string> keys;
    for (int i = 0; i < call.gets; ++i) keys.push_back(key(call.length, i));
    for (const int i : {0, call.gets - 1}) {
      Put(keys[i], {{.qualifier = "q", .value = std::to_string(call.length)}});
    }
    log().Clear();
    AnswerRowsWith({1}, EFBIG);
    std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(keys);
    std::vector<ApiCommonGet*> list = List(gets);
    ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
    std::vector<std::string> sent;
    for (const GetRequest& request : log().Messages<GetRequest>(TableCall(GetProc))) {
      for (const GetRequest_Row& row : request.rows()) sent.push_back(row.key());
    }
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected = keys;
    expected.push_back(keys[1]);  // once more, after it was too large
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    for (const int i : {0, call.gets - 1}) {
      EXPECT_THAT(CellsOf(gets[i]->result), ElementsAre("1:q=" + std::to_string(call.length)));
    }
    apiCommonFreeArenas(gets.front()->getAllocator());
  }
}

TEST_F(GetsTest, ARequestTakesOnlyKeysOfItsOwnTablet) {
  Inode& table = Open({.split_keys = {"m"}});
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "x", "b"});
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  EXPECT_THAT(RowsPerGet(), testing::UnorderedElementsAre(1, 1, 1));
  apiCommonFreeArenas(gets.front()->getAllocator());
}

TEST_F(GetsTest, RowsTooLargeForTheBatchAreSentAgainWithoutTheOthers) {
  Inode& table = Open();
  // Rows b and d, which have no cells, are answered as too large the first time.
  std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  for (const char* key : {"a", "c", "e"}) Put(key, {{.qualifier = "q", .value = key}});
  log().Clear();
  AnswerRowsWith({1, 3}, EFBIG);
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(keys);
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  EXPECT_THAT(RowsPerGet(), ElementsAre(5, 2));
  const std::vector<GetRequest> sent = log().Messages<GetRequest>(TableCall(GetProc));
  EXPECT_EQ(sent[1].rows(0).key(), "b");
  EXPECT_EQ(sent[1].rows(1).key(), "d");
  for (size_t i : {0, 2, 4}) EXPECT_THAT(CellsOf(gets[i]->result), ElementsAre("1:q=" + keys[i]));
  for (size_t i : {1, 3}) EXPECT_THAT(CellsOf(gets[i]->result), IsEmpty());
  apiCommonFreeArenas(gets.front()->getAllocator());

  // When every row of a request is too large, none can be read.
  AnswerRowsWith({0, 1, 2, 3, 4}, EFBIG);
  std::vector<std::unique_ptr<VornCGet>> again = GetsOf({"v", "w", "x", "y", "z"});
  list = List(again);
  EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), -EFBIG);
  EXPECT_EQ(again.front()->getAllocator(), 0u);
}

TEST_F(GetsTest, RowsSentAgainFromSeveralRequestsGetTheirResults) {
  Inode& table = Open({.split_keys = {"m"}});
  const std::vector<std::string> keys = {"a", "b", "c", "x", "y"};
  for (const std::string& key : keys) Put(key, {{.qualifier = "q", .value = key}});
  // The second row of each tablet's first reply is too large for its batch; the rows sent again
  // travel alone.
  const auto second_too_large = [](GetResponse& reply) {
    if (reply.rows_size() >= 2) reply.mutable_rows(1)->set_status(EFBIG);
  };
  faults().Add(TableCall(GetProc), Fault().Edit<GetResponse>(second_too_large), standin::kAlways);
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(keys);
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  std::vector<int> rows = RowsPerGet();
  std::sort(rows.begin(), rows.end());
  EXPECT_THAT(rows, ElementsAre(1, 1, 2, 3));
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_THAT(CellsOf(gets[i]->result), ElementsAre("1:q=" + keys[i])) << keys[i];
  }
  apiCommonFreeArenas(gets.front()->getAllocator());
}

TEST_F(GetsTest, RowStatusesBecomeTheGetsResult) {
  Inode& table = Open({.json = false});
  struct Case {
    int status;
    int result;
  };
  for (const Case& c : {Case{ENOENT, -ENOENT}, Case{EINVAL, -EINVAL}, Case{EACCES, -EACCES}}) {
    AnswerRowsWith({0}, c.status);
    std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "b"});
    std::vector<ApiCommonGet*> list = List(gets);
    EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), c.result) << c.status;
    EXPECT_EQ(gets.front()->getAllocator(), 0u);
  }
}

TEST_F(GetsTest, AFailedGetLeavesNoResultInItsRepliesBytes) {
  Inode& table = Open({.split_keys = {"m"}});
  for (const char* key : {"a", "b", "x"}) Put(key, {{.qualifier = "q", .value = key}});
  // The first tablet answers, and its rows' results are made; the second fails later.
  faults().Add(TableCall(GetProc), Fault());
  faults().Add(TableCall(GetProc), Fault().Delay(std::chrono::milliseconds(300)).Answer(EIO));
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "b", "x"});
  std::vector<ApiCommonGet*> list = List(gets);
  EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), EIO);
  EXPECT_EQ(gets.front()->getAllocator(), 0u);
  // The reply bytes are gone with the call: no result may show cells in them.
  for (const auto& get : gets) {
    if (get->result != nullptr) {
      EXPECT_THAT(CellsOf(get->result), IsEmpty()) << get->key;
    }
  }
}

// An op's request and reply go back to the thread once its results are made, and the thread keeps
// only a few: those of a call of twenty requests that then fails are largely gone, and the call
// clears the results it made without them.
TEST_F(GetsTest, AGetThatFailsAfterManyRequestsWereAnsweredClearsTheirResults) {
  Inode& table = Open();
  const std::vector<std::string> keys = Keys(2000);
  for (const int i : {0, 1000}) Put(keys[i], {{.qualifier = "q", .value = keys[i]}});
  faults().Add(TableCall(GetProc).Where<GetRequest>(
                   [&](const GetRequest& request) { return request.rows(0).key() == keys[1900]; }),
               Fault().Delay(std::chrono::milliseconds(300)).Answer(EIO));
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(keys);
  std::vector<ApiCommonGet*> list = List(gets);
  EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), EIO);
  EXPECT_EQ(gets.front()->getAllocator(), 0u);
  for (const int i : {0, 1000}) {
    if (gets[i]->result != nullptr) {
      EXPECT_THAT(CellsOf(gets[i]->result), IsEmpty()) << keys[i];
    }
  }
}

// A get whose result cannot be made, as a caller's own object may fail to take it (the Java side's
// with ENOMEM when it lacks room for its references); `tried` runs when the call makes it.
class UnmadeGet : public VornCGet {
 public:
  UnmadeGet(std::string_view key, int code, std::function<void()> tried = nullptr)
      : VornCGet(key), code_(code), tried_(std::move(tried)) {}

  Status setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                   uint64_t schemaVersion, Arena* arena) override {
    // A failed call clears what it made.
    if (payload == nullptr) return VornCGet::setResult(payload, row, isJson, schemaVersion, arena);
    if (tried_) tried_();
    return Status(code_);
  }

 private:
  int code_;
  std::function<void()> tried_;
};

// The code of results that cannot be made is that of the last such get in the caller's list,
// whichever request was answered first, and no result of the call keeps its cells.
TEST_F(GetsTest, ResultsThatCannotBeMadeFailTheCallWithTheCodeOfTheLastInTheList) {
  Inode& table = Open({.split_keys = {"m"}});
  for (const char* key : {"a", "b", "c", "x"}) Put(key, {{.qualifier = "q", .value = key}});
  struct Case {
    std::string last;  // The key after a and b, which fail with ENOMEM and are made.
    std::string held;  // The key whose request is answered once the other's results are tried.
  };
  for (const Case& c : {Case{"c", ""}, Case{"x", "x"}, Case{"x", "a"}}) {
    SCOPED_TRACE("last " + c.last + ", held " + c.held);
    std::shared_ptr<standin::HeldReplies> held;
    if (!c.held.empty()) {
      held = faults().Hold(TableCall(GetProc).Where<GetRequest>(
          [key = c.held](const GetRequest& request) { return request.rows(0).key() == key; }));
    }
    const std::function<void()> release = [&] { held->Release(); };
    std::vector<std::unique_ptr<VornCGet>> gets;
    gets.push_back(std::make_unique<UnmadeGet>("a", ENOMEM, c.held == "x" ? release : nullptr));
    gets.push_back(MakeGet("b"));
    gets.push_back(std::make_unique<UnmadeGet>(c.last, EINVAL, c.held == "a" ? release : nullptr));
    std::vector<ApiCommonGet*> list = List(gets);
    EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), -EINVAL);
    EXPECT_EQ(gets.front()->getAllocator(), 0u);
    ASSERT_NE(gets[1]->result, nullptr);
    EXPECT_THAT(CellsOf(gets[1]->result), IsEmpty());
  }
}

TEST_F(GetsTest, ADocumentTableThatRefusesARowIsAskedAgain) {
  Inode& table = Open({.json = true});
  AnswerRowsWith({1}, EINVAL);
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "b"});
  std::vector<ApiCommonGet*> list = List(gets);
  Arena arena;
  EXPECT_EQ(apiCommonGet(list, false, table, &arena, false, true), EAGAIN);
  EXPECT_EQ(gets.front()->getAllocator(), 0u);
}

TEST_F(GetsTest, AMovedTabletIsReadAgainAndAStaleOneEndsTheGet) {
  Inode& table = Open();
  Put("a", {{.qualifier = "q", .value = "a"}});
  const Fid tablet = cluster_.tables().Tablets(fid_)[0].fid;
  ASSERT_OK(cluster_.tables().Move(tablet, tablet.cid).status());
  log().Clear();
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a"});
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  const std::vector<GetRequest> sent = log().Messages<GetRequest>(TableCall(GetProc));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(Fid::From(sent.back().tablet()), tablet);
  EXPECT_THAT(CellsOf(gets[0]->result), ElementsAre("1:q=a"));
  apiCommonFreeArenas(gets.front()->getAllocator());

  // A tablet that stays where the lookup finds it and still answers ESTALE ends the get.
  faults().Add(TableCall(GetProc), standin::Fault().Answer(ESTALE), standin::kAlways);
  std::vector<std::unique_ptr<VornCGet>> again = GetsOf({"a"});
  list = List(again);
  EXPECT_EQ(apiCommonGet(list, false, table, nullptr, false, true), ESTALE);
}

TEST_F(GetsTest, AGetUsedAgainHoldsTheRowOfItsLastCall) {
  Inode& table = Open();
  Put("a", {{.qualifier = "q", .value = "first"}});
  Put("b", {{.qualifier = "q", .value = "second"}});
  std::unique_ptr<VornCGet> get = MakeGet("a");
  std::vector<ApiCommonGet*> list = {get.get()};
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  EXPECT_THAT(CellsOf(get->result), ElementsAre("1:q=first"));
  apiCommonFreeArenas(get->getAllocator());

  get->key = "b";
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  EXPECT_THAT(CellsOf(get->result), ElementsAre("1:q=second"));
  apiCommonFreeArenas(get->getAllocator());
}

// The thread's requests are used again from call to call: the second call's request holds its own
// rows and nothing of the first's: neither rows, nor columns, nor filters, nor the change-log flag.
TEST_F(GetsTest, ARequestUsedAgainCarriesNothingOfTheLastCall) {
  Inode& table = Open();
  std::vector<std::string> keys;
  for (int i = 0; i < 150; ++i) {
    keys.push_back(Key(i));
    Put(keys.back(), {{.qualifier = "q", .value = "v" + keys.back()}});
  }
  std::vector<std::unique_ptr<VornCGet>> filtered;
  const std::string key_only = "KeyOnlyFilter()";
  for (const std::string& key : keys) {
    filtered.push_back(MakeGet(key, {"q"}));
    ASSERT_TRUE(filtered.back()->setFilter(key_only.data(), int32_t(key_only.size())).ok());
  }
  std::vector<ApiCommonGet*> list = List(filtered);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, true, true), 0);
  EXPECT_THAT(CellsOf(filtered[7]->result), ElementsAre("1:q="));
  for (const GetRequest& request : log().Messages<GetRequest>(TableCall(GetProc))) {
    EXPECT_TRUE(request.ischangelog());
  }
  apiCommonFreeArenas(filtered.front()->getAllocator());
  log().Clear();

  std::vector<std::unique_ptr<VornCGet>> plain = GetsOf({Key(3), Key(120), Key(149)});
  list = List(plain);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  const std::vector<GetRequest> sent = log().Messages<GetRequest>(TableCall(GetProc));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].rows_size(), 3);
  EXPECT_FALSE(sent[0].has_ischangelog());
  EXPECT_TRUE(sent[0].has_creds());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[0].rows(i).key(), plain[i]->key);
    EXPECT_FALSE(sent[0].rows(i).has_filter());
    EXPECT_EQ(sent[0].rows(i).constraint().qualifiers_size(), 0);
    EXPECT_THAT(CellsOf(plain[i]->result), ElementsAre("1:q=v" + std::string(plain[i]->key)));
  }
  apiCommonFreeArenas(plain.front()->getAllocator());
}

// The thread's replies are used again too: a reply that held rows with cells in the last call
// holds only the rows that the server sent in this one, so keys without a row stay empty.
TEST_F(GetsTest, AReplyUsedAgainCarriesNothingOfTheLastCall) {
  Inode& table = Open();
  std::vector<std::string> present;
  std::vector<std::string> absent;
  for (int i = 0; i < 150; ++i) {
    present.push_back(Key(i));
    absent.push_back(Key(500 + i));
    Put(present.back(), {{.qualifier = "q", .value = "v" + present.back()}});
  }
  for (const std::vector<std::string>* keys : {&present, &absent, &present}) {
    std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(*keys);
    std::vector<ApiCommonGet*> list = List(gets);
    ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
    for (const auto& get : gets) {
      if (keys == &absent) {
        EXPECT_THAT(CellsOf(get->result), IsEmpty()) << get->key;
      } else {
        EXPECT_THAT(CellsOf(get->result), ElementsAre("1:q=v" + std::string(get->key)));
      }
    }
    apiCommonFreeArenas(gets.front()->getAllocator());
  }
}

// A request is kept for the next call only while the room it goes on holding is small: the room of
// its keys counts, not only the length of the last call's keys, so that calls whose long key lies
// in another row each time leave no request of megabytes on the thread. That holds for rows that
// the last call did not use too, which a request keeps for a later call of more rows. The server
// refuses each call before reading it, and the gets hold the call's own keys, so that only what the
// thread keeps is measured.
TEST_F(GetsTest, AKeptRequestHoldsLittleRoomAfterCallsOfLongKeysInEveryRow) {
  Inode& table = Open();
  const std::string long_key(30 << 10, 'l');
  const auto call = [&](int rows) {
    std::vector<std::string> keys;
    for (int i = 0; i + 1 < rows; ++i) keys.push_back(Key(i));
    keys.push_back(long_key);
    RefusedGet(table, keys);
  };
  call(1);
  size_t before = HeapInUse();
  for (int rows = 2; rows <= 100; ++rows) call(rows);
  // Each row of a request held on to would keep a long key's room: 3 MiB.
  EXPECT_LT(HeapInUse(), before + (1 << 20));
  // The long key in ever earlier rows: the rows after it are ones that the last call left unused.
  before = HeapInUse();
  for (int rows = 99; rows >= 1; --rows) call(rows);
  EXPECT_LT(HeapInUse(), before + (1 << 20));
}

// The same for the room of a row's columns: one get of many columns, in ever earlier rows.
TEST_F(GetsTest, AKeptRequestHoldsLittleRoomAfterCallsOfManyColumnsInEveryRow) {
  Inode& table = Open();
  std::vector<std::string> columns;
  for (int i = 0; i < 600; ++i) columns.push_back("column-of-a-get-" + std::to_string(1000 + i));
  const auto call = [&](int rows) {
    RefusedGet(table, Keys(rows), [&](VornCGet& get) {
      for (const std::string& column : columns) {
        get.rowConstraint
            .addColumn("f", 1, reinterpret_cast<const uint8_t*>(column.data()), column.size())
            ->id = 1;
      }
    });
  };
  call(100);
  const size_t before = HeapInUse();
  for (int rows = 99; rows >= 1; --rows) call(rows);
  // Each row of a request held on to would keep the columns of one: some 6 MiB.
  EXPECT_LT(HeapInUse(), before + (1 << 20));
}

// So is a reply: a row's families that a later reply did not fill stay with it, cleared, and count.
// Each call's last row comes with many families and a status that fails the call, so that no
// result is made.
TEST_F(GetsTest, AKeptReplyHoldsLittleRoomAfterCallsOfManyFamiliesInEveryRow) {
  Inode& table = Open();
  constexpr int kFamilies = 1200;  // About 40 KiB of a reply's row.
  const auto call = [&](int rows) {
    std::vector<std::unique_ptr<VornCGet>> gets = GetsOf(Keys(rows));
    std::vector<ApiCommonGet*> list = List(gets);
    faults().Add(TableCall(GetProc), Fault().Edit<GetResponse>([](GetResponse& reply) {
      GetResponse_Row& last = *reply.mutable_rows(reply.rows_size() - 1);
      last.set_status(EACCES);
      for (int i = 0; i < kFamilies; ++i) last.add_families()->set_cfid(1);
    }));
    ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), -EACCES);
    log().Clear();
  };
  call(1);
  const size_t before = HeapInUse();
  for (int rows = 2; rows <= 100; ++rows) call(rows);
  // Each row of a reply held on to would keep the families of one: some 7 MiB.
  EXPECT_LT(HeapInUse(), before + (1 << 20));
}

TEST_F(GetsTest, ResultsInTheCallersArenaAndAChainThatOutlivesItsGet) {
  Inode& table = Open();
  Put("a", {{.qualifier = "q", .value = "kept"}});
  Arena arena;
  auto get = MakeGet("a");
  std::vector<ApiCommonGet*> list = {get.get()};
  ASSERT_EQ(apiCommonGet(list, false, table, &arena, false, true), 0);
  VornCResult* result = get->result;
  ArenaChain* chain = ArenaChain::FromAllocator(get->getAllocator());
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->size(), 1u);

  // The C interface keeps a result beyond its get by holding the chain.
  const uint64_t freed = clientStats.dbArenasFreed.load();
  result->keepArenas(chain);
  apiCommonFreeArenas(chain);
  EXPECT_EQ(clientStats.dbArenasFreed.load(), freed);
  EXPECT_THAT(CellsOf(result), ElementsAre("1:q=kept"));
  get.reset();  // Destructs the result in the arena, which lets the chain go.
  EXPECT_EQ(clientStats.dbArenasFreed.load(), freed + 1);
}

class MultiTabletGetsTest : public GetsTest {
 protected:
  // Keys below m on the first server, the others on the second.
  Inode& OpenOnTwoServers() {
    Inode& table =
        Open({.split_keys = {"m"}, .servers = {cluster_.server(0).id(), cluster_.server(1).id()}});
    for (const char* key : {"a", "b", "x", "y"}) {
      Put(key, {{.qualifier = "q1", .value = std::string(key) + "1"},
                {.qualifier = "q2", .value = std::string(key) + "2"}});
    }
    log().Clear();
    return table;
  }
};

TEST_F(MultiTabletGetsTest, OneRequestGoesToEachServer) {
  Inode& table = OpenOnTwoServers();
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "x", "b", "y"});
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonMultiTabletGet(list, false, table, nullptr), 0);
  EXPECT_EQ(log().Requests(TableCall(MultiTabletGetProc)).size(), 2u);
  EXPECT_THAT(log().Requests(TableCall(GetProc)), IsEmpty());
  for (size_t i = 0; i < gets.size(); ++i) {
    const std::string key(gets[i]->key);
    EXPECT_THAT(CellsOf(gets[i]->result), ElementsAre("1:q1=" + key + "1", "1:q2=" + key + "2"));
  }
  apiCommonFreeArenas(gets.front()->getAllocator());
}

TEST_F(MultiTabletGetsTest, AServerWithoutTheRequestIsReadByTheBatchedGet) {
  Inode& table = OpenOnTwoServers();
  faults().Add(TableCall(MultiTabletGetProc).On(cluster_.server(1).id()), Fault().Reject(),
               standin::kAlways);
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "x", "b", "y"});
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonMultiTabletGet(list, false, table, nullptr), 0);
  const std::vector<GetRequest> batched = log().Messages<GetRequest>(TableCall(GetProc));
  ASSERT_EQ(batched.size(), 1u);
  EXPECT_EQ(batched[0].rows(0).key(), "x");
  EXPECT_EQ(batched[0].rows(1).key(), "y");
  for (size_t i = 0; i < gets.size(); ++i) {
    EXPECT_EQ(CellsOf(gets[i]->result).size(), 2u) << gets[i]->key;
  }

  // One chain holds the arenas of both roads, and goes whole.
  ArenaChain* chain = ArenaChain::FromAllocator(gets.front()->getAllocator());
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->size(), 3u);
  for (size_t i = 1; i < gets.size(); ++i) EXPECT_EQ(gets[i]->getAllocator(), 0u);
  const uint64_t freed = clientStats.dbArenasFreed.load();
  gets.clear();
  apiCommonFreeArenas(chain);
  EXPECT_EQ(clientStats.dbArenasFreed.load(), freed + 3);
}

// A get that the multi-tablet road leaves to the batched get is not decoded from what it pointed at
// in its last call, whose memory is gone.
TEST_F(MultiTabletGetsTest, AGetUsedAgainIsNotReadFromItsLastCall) {
  Inode& table = OpenOnTwoServers();
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a", "x"});
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonGet(list, false, table, nullptr, false, true), 0);
  apiCommonFreeArenas(std::exchange(gets.front()->allocator, 0));

  faults().Add(TableCall(MultiTabletGetProc).On(cluster_.server(1).id()), Fault().Reject(),
               standin::kAlways);
  gets[1]->key = "y";
  ASSERT_EQ(apiCommonMultiTabletGet(list, false, table, nullptr), 0);
  EXPECT_THAT(CellsOf(gets[0]->result), ElementsAre("1:q1=a1", "1:q2=a2"));
  EXPECT_THAT(CellsOf(gets[1]->result), ElementsAre("1:q1=y1", "1:q2=y2"));
  apiCommonFreeArenas(gets.front()->getAllocator());
}

TEST_F(MultiTabletGetsTest, GetsOfDifferentColumnsEachReceiveTheirOwn) {
  Inode& table = OpenOnTwoServers();
  std::vector<std::unique_ptr<VornCGet>> gets;
  gets.push_back(MakeGet("a", {"q1"}));
  gets.push_back(MakeGet("b", {"q2"}));
  gets.push_back(MakeGet("x", {"q2"}));
  std::vector<ApiCommonGet*> list = List(gets);
  ASSERT_EQ(apiCommonMultiTabletGet(list, false, table, nullptr), 0);
  EXPECT_THAT(CellsOf(gets[0]->result), ElementsAre("1:q1=a1"));
  EXPECT_THAT(CellsOf(gets[1]->result), ElementsAre("1:q2=b2"));
  EXPECT_THAT(CellsOf(gets[2]->result), ElementsAre("1:q2=x2"));
  apiCommonFreeArenas(gets.front()->getAllocator());
}

TEST_F(MultiTabletGetsTest, AStreamTableIsRefusedUnsent) {
  Inode& table = Open({.stream = true});
  std::vector<std::unique_ptr<VornCGet>> gets = GetsOf({"a"});
  std::vector<ApiCommonGet*> list = List(gets);
  EXPECT_EQ(apiCommonMultiTabletGet(list, false, table, nullptr), -EOPNOTSUPP);
  EXPECT_THAT(log().Requests(TableCall(MultiTabletGetProc)), IsEmpty());
}

}  // namespace
}  // namespace vorn::fs
