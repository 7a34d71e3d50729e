// Check-and-put and both update-and-gets against the stand-in: what they send, how often, and how
// the server's verdicts reach the caller.

#include "table/rows/conditional.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/net/fault.h"
#include "support/log_capture.h"
#include "table/put/row_pages.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_update_and_get.h"
#include "table/rows/gets.h"
#include "table/rows/rows_fixture.h"
#include "table/rows/writes.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;
using testing::IsEmpty;

// A put whose encoded cells are given bytes, to see the checksum of exactly those.
class RawPut : public VornCPut {
 public:
  RawPut(std::string_view key, std::string data) : VornCPut(key, put_kind::kPut), data_(data) {}
  Status encodeRow(RowColEncoder*, RowPages* buf, CheckAndPutRequest* req, bool) override {
    // The bytes bypass the encoder and go straight into the pages. The family's length below must
    // match them, as it is all that tells the server where the cells end.
    buf->AddBytes(data_);
    FamilyValueIndex* family = req->add_families();
    family->set_cfid(1);
    family->set_cflen(static_cast<uint32_t>(data_.size()));
    return Status::Ok();
  }
  int getRowSize() override { return static_cast<int>(data_.size() + key.size()); }

 private:
  std::string data_;
};

class ConditionalTest : public test::RowsTest {
 protected:
  std::vector<CheckAndPutRequest> Sent() {
    return log().Messages<CheckAndPutRequest>(TableCall(CheckAndPutProc));
  }

  std::vector<std::string> Read(std::string_view key) {
    std::unique_ptr<VornCGet> get = MakeGet(key);
    // The list holds plain pointers, so the get must stay alive until its arenas are freed below.
    std::vector<ApiCommonGet*> list = {get.get()};
    EXPECT_EQ(apiCommonGet(list, false, *table_, nullptr, false, true), 0);
    // The cells become strings of their own before the arenas are freed, so the returned list does
    // not depend on them.
    std::vector<std::string> cells = CellsOf(get->result);
    apiCommonFreeArenas(get->getAllocator());
    return cells;
  }
};

TEST_F(ConditionalTest, TheChecksumCoversKeyAndDataAsOneString) {
  Inode& table = Open();
  std::unique_ptr<VornCPut> remove = MakePut("key", {}, put_kind::kRowDelete);
  // The put kind alone makes this a delete. It has no cells, so the request carries no data.
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(remove.get(), table, false, "key", {}), 0);
  RawPut put("key", "val");
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(&put, table, false, "key", {}), 0);

  const std::vector<CheckAndPutRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].isdelete());
  EXPECT_FALSE(sent[0].has_putdata());
  // Without data the checksum is that of "key" alone; the put below has the same key and must be
  // summed over "keyval".
  EXPECT_EQ(sent[0].crc(), 7'955'819u);
  EXPECT_FALSE(sent[1].isdelete());
  EXPECT_EQ(sent[1].putdata(), "val");
  EXPECT_EQ(sent[1].crc(), 1'987'643'658u);
}

TEST_F(ConditionalTest, OfTenRacingPutsOnAnAbsentCellOneIsDone) {
  Inode& table = Open();
  constexpr int kRacers = 10;
  std::vector<std::unique_ptr<VornCPut>> puts;
  for (int i = 0; i < kRacers; ++i) {
    // Each put carries its own index as value, so the cell read back afterwards tells which one
    // won.
    puts.push_back(MakePut("row", {{.qualifier = "a", .value = std::to_string(i)}}));
  }
  // No value is given, which asks that the cell not exist. The request must leave the field unset,
  // as checked below, rather than send an empty string.
  const CellCondition absent = {.familyId = 1, .qualifier = "a"};
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    threads.emplace_back([&, i] {
      // A racer that loses still gets 0, since an unmet condition is not a failure of the call.
      // Each thread uses only its own put; the shared count is atomic.
      if (apiCommonCheckAndPutOrDeleteRPC(puts[i].get(), table, false, "row", absent) != 0) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  int done = 0;
  std::string winner;
  for (int i = 0; i < kRacers; ++i) {
    // After a call that returned 0, the put's status tells the verdict: non-zero means it was
    // carried out and 0 that the condition was not met.
    if (puts[i]->getStatus() != 0) {
      ++done;
      winner = "1:a=" + std::to_string(i);
    }
  }
  EXPECT_EQ(done, 1);
  EXPECT_THAT(Read("row"), ElementsAre(winner));
  for (const CheckAndPutRequest& request : Sent()) {
    EXPECT_EQ(request.familyid(), 1);
    EXPECT_EQ(request.qualifier(), "a");
    EXPECT_FALSE(request.has_value());
  }
}

TEST_F(ConditionalTest, ABufferedPutIsRefusedBeforeAnythingIsFlushedOrSent) {
  Inode& table = Open();
  std::unique_ptr<VornCPut> buffered =
      MakePut("row", {{.qualifier = "a", .value = "1"}}, put_kind::kPutBuffered);
  std::vector<ApiCommonPut*> list = {buffered.get()};
  ASSERT_EQ(apiCommonPutOrDelete(list, table, false, false, false), 0);
  // The fixture takes over the buffered put, so it outlives this function's body. Moving the
  // unique_ptr leaves the row at the same address, and pointers to it stay good.
  puts_.push_back(std::move(buffered));
  // Forgets the traffic so far, so the check at the end sees only what the refused call causes.
  log().Clear();

  std::unique_ptr<VornCPut> refused =
      MakePut("row", {{.qualifier = "a", .value = "2"}}, put_kind::kPutBuffered);
  // The code is negative here, unlike the positive codes that the other failing calls in these
  // tests return.
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(refused.get(), table, true, "row", {}), -EINVAL);
  // No procedure is named, so a flush of the earlier buffered put would show here as well as the
  // refused one.
  EXPECT_THAT(log().Requests(TableCall()), IsEmpty());
}

TEST_F(ConditionalTest, AMovedTabletIsSentToAgainAndAStaleOneEndsTheCall) {
  Inode& table = Open();
  std::unique_ptr<VornCPut> put = MakePut("row", {{.qualifier = "a", .value = "1"}});
  faults().Add(TableCall(CheckAndPutProc), Fault().Answer(ERANGE), 2);
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(put.get(), table, false, "row", {}), 0);
  // Two answers of ERANGE and then the real one make three requests.
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_NE(put->getStatus(), 0);

  log().Clear();
  faults().Add(TableCall(CheckAndPutProc), Fault().Answer(ESTALE));
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(put.get(), table, false, "row", {}), ESTALE);
  // ESTALE is handed to the caller after a single request, with no second try.
  EXPECT_EQ(Sent().size(), 1u);
}

class UpdateAndGetTest : public ConditionalTest {};

TEST_F(UpdateAndGetTest, ARowTheServerRefusesIsTheErrorNotAFailedCondition) {
  Inode& table = Open();
  faults().Add(TableCall(UpdateAndGetProc),
               Fault().Edit<UpdateAndGetResponse>([](UpdateAndGetResponse& reply) {
                 // The condition is reported as met while the row itself is refused, so the error
                 // can only come from the update status.
                 reply.mutable_rows(0)->set_conditionstatus(0);
                 reply.mutable_rows(0)->set_updatestatus(EACCES);
               }));
  std::unique_ptr<VornCPut> put = MakePut("row", {{.qualifier = "a", .value = "1"}});
  std::vector<ApiCommonPut*> list = {put.get()};
  EXPECT_EQ(
      apiCommonUpdateAndGetRPC(list, table, false, "row", false, nullptr, std::nullopt, false),
      EACCES);
  // The put is not marked as done, although its condition was met.
  EXPECT_EQ(put->getStatus(), 0);
  // An empty list is refused with EINVAL.
  std::vector<ApiCommonPut*> none;
  EXPECT_EQ(
      apiCommonUpdateAndGetRPC(none, table, false, "row", false, nullptr, std::nullopt, false),
      EINVAL);
}

TEST_F(UpdateAndGetTest, ASplitTabletIsLookedUpAgainAfterAGrowingPause) {
  Inode& table = Open();
  faults().Add(TableCall(UpdateAndGetProc), Fault().Answer(ERANGE), 3);
  std::unique_ptr<VornCPut> put = MakePut("row", {{.qualifier = "a", .value = "1"}});
  std::vector<ApiCommonPut*> list = {put.get()};
  EXPECT_EQ(
      apiCommonUpdateAndGetRPC(list, table, false, "row", false, nullptr, std::nullopt, false), 0);
  // The pause grows by 100 ms with each failed try: 100, 200, then 300. Three faults give three
  // pauses, and the fourth request succeeds.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100, 200, 300));
  EXPECT_EQ(log().Requests(TableCall(UpdateAndGetProc)).size(), 4u);
}

class JsonUpdateAndGetTest : public ConditionalTest {
 protected:
  // Sends one document to family 1 of row "doc". Open must have run first, since the table is
  // dereferenced here. The arrays are locals and last only for the call.
  int Write(VornCUpdateAndGet& result, std::string_view document, std::string_view condition,
            bool mutation = false) {
    const std::string_view values[] = {document};
    const int ids[] = {1};
    return apiCommonUpdateAndGetRPC(&result, *table_, false, "doc", values, ids, {}, condition,
                                    false, mutation, false);
  }
};

TEST_F(JsonUpdateAndGetTest, ARowThatAlwaysAsksToWaitIsSentSixteenTimes) {
  Open({.json = true});
  faults().Add(TableCall(JsonUpdateAndGetProc),
               Fault().Edit<UpdateAndGetResponse>([](UpdateAndGetResponse& reply) {
                 reply.mutable_rows(0)->set_updatestatus(EAGAIN);
               }),
               standin::kAlways);
  VornCUpdateAndGet result;
  // The server's EAGAIN does not reach the caller: once the tries are used up, both the return
  // value and the result's update status are EINVAL.
  EXPECT_EQ(Write(result, "document", ""), EINVAL);
  EXPECT_EQ(log().Requests(TableCall(JsonUpdateAndGetProc)).size(), 16u);
  EXPECT_EQ(result.updateStatus, EINVAL);
}

TEST_F(JsonUpdateAndGetTest, ATransportErrorIsReportedAsItselfAndASplitIsSentAgain) {
  Open({.json = true});
  faults().Add(TableCall(JsonUpdateAndGetProc), Fault().Answer(EROFS));
  VornCUpdateAndGet result;
  EXPECT_EQ(Write(result, "document", ""), EROFS);
  // The code is also left in the result, so a caller that looks only there sees the failure too.
  EXPECT_EQ(result.updateStatus, EROFS);

  log().Clear();
  // Added without a count, the fault strikes once, so the second request gets through.
  faults().Add(TableCall(JsonUpdateAndGetProc), Fault().Answer(ERANGE));
  EXPECT_EQ(Write(result, "document", ""), 0);
  EXPECT_EQ(log().Requests(TableCall(JsonUpdateAndGetProc)).size(), 2u);
}

TEST_F(JsonUpdateAndGetTest, ARefusedRowIsTheErrorAndAFailedConditionIsNot) {
  Open({.json = true});
  faults().Add(TableCall(JsonUpdateAndGetProc),
               Fault().Edit<UpdateAndGetResponse>([](UpdateAndGetResponse& reply) {
                 reply.mutable_rows(0)->set_conditionstatus(0);
                 reply.mutable_rows(0)->set_updatestatus(EACCES);
               }));
  VornCUpdateAndGet result;
  {
    // Captures only within this block, where the name also hides the fixture's log(). The second
    // call below is therefore not part of the text checked.
    test::LogCapture log(Module::Global, TraceLevel::kError);
    EXPECT_EQ(Write(result, "document", ""), EACCES);
    EXPECT_TRUE(log.Contains("Put Request failed for table")) << log.Text();
    // The message gives the row's position in the reply, counted from 0.
    EXPECT_TRUE(log.Contains(", Row # 0")) << log.Text();
  }
  EXPECT_EQ(result.updateStatus, EACCES);

  faults().Add(TableCall(JsonUpdateAndGetProc),
               Fault().Edit<UpdateAndGetResponse>([](UpdateAndGetResponse& reply) {
                 // Now the reverse case: the condition is not met, but the server reports no error
                 // for the row.
                 reply.mutable_rows(0)->set_conditionstatus(1);
                 reply.mutable_rows(0)->set_updatestatus(0);
               }));
  // The call succeeds, and the unmet condition shows only in the result, where the server's 1 has
  // become EINVAL.
  EXPECT_EQ(Write(result, "document", ""), 0);
  EXPECT_EQ(result.conditionStatus, EINVAL);
}

TEST_F(JsonUpdateAndGetTest, NothingToWriteIsRefusedUnsent) {
  Open({.json = true});
  VornCUpdateAndGet result;
  // The lists of values and family ids are both empty. The refusal is written to the result as
  // well as returned, as with the errors that come from the server.
  EXPECT_EQ(
      apiCommonUpdateAndGetRPC(&result, *table_, false, "doc", {}, {}, {}, "", false, false, false),
      EINVAL);
  EXPECT_EQ(result.updateStatus, EINVAL);
  EXPECT_THAT(log().Requests(TableCall(JsonUpdateAndGetProc)), IsEmpty());
}

}  // namespace
}  // namespace vorn::fs
