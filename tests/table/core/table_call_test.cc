#include "table/core/table_call.h"

#include <optional>

#include "base/status_codes.h"
#include "client/client_stats.h"
#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::kAlways;
using standin::Match;
using testing::ElementsAre;
using testing::HasSubstr;

class TableCallTest : public test::ClusterTest {
 protected:
  TableCallTest() {
    // The handler reads the member at the time of the call, so a test can change the switch
    // between two reads without registering a new handler.
    server_.service().Add(GetTableSchemaProc, [this](standin::Call&, const GetTableSchemaRequest&,
                                                     GetTableSchemaResponse* reply) {
      reply->set_msgcountkey(msg_count_key_);
      reply->mutable_attr()->set_isjson(true);
      return Status::Ok();
    });
  }

  TableClient& tables() { return client().Attached<TableClient>(); }

  Status GetTableAttr(const Fid& table, bool* no_server = nullptr, bool first = false,
                      bool second = false) {
    GetTableSchemaResponse reply;
    const Status status = tables().attrs().GetTableAttr(table, first, second, &reply, no_server);
    // Keeps the reply whatever the status, so tests can look at its fields after the call.
    last_ = reply;
    return status;
  }

  // Selects the schema calls in the log and for faults; the traces checked below show the same
  // call as 35.22.
  static Match Schema() { return {35, GetTableSchemaProc}; }

  test::TableServer server_{cluster_};
  bool msg_count_key_ = true;
  GetTableSchemaResponse last_;
};

TEST_F(TableCallTest, AnAttributeReadCarriesCredentialsAndSetsTheMessageCountSwitch) {
  ASSERT_OK(GetTableAttr(server_.table()));
  EXPECT_TRUE(tables().msg_count_key());
  EXPECT_EQ(Fid::From(last_.tablefid()), server_.table());
  EXPECT_TRUE(last_.attr().isjson());

  const standin::Request sent = log().Last(Schema());
  EXPECT_TRUE(sent.creds.has_value());
  const auto request = sent.As<GetTableSchemaRequest>();
  EXPECT_EQ(Fid::From(request.table()), server_.table());
  EXPECT_TRUE(request.flag4());
  EXPECT_TRUE(request.flag5());

  // The switch follows the latest reply: the first read turned it on, and this one must turn it
  // off again.
  msg_count_key_ = false;
  ASSERT_OK(GetTableAttr(server_.table()));
  EXPECT_FALSE(tables().msg_count_key());
}

TEST_F(TableCallTest, AnAttributeReadSendsTheFlagsOfItsForm) {
  struct Case {
    bool first, second;
    bool flag5;
    // No value means that the flag must be missing from the request, which is different from being
    // sent as false.
    std::optional<bool> flag6;
    bool flag7;
  };
  const Case cases[] = {
      {false, false, true, std::nullopt, false},
      {true, false, true, std::nullopt, true},
      {true, true, false, true, false},  // The second form ignores the first flag.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.second);
    ASSERT_OK(GetTableAttr(server_.table(), nullptr, c.first, c.second));
    const auto request = log().Last(Schema()).As<GetTableSchemaRequest>();
    // Flag 3 must be present even though it is false, so its value alone would not be enough to
    // check.
    EXPECT_TRUE(request.has_flag3() && !request.flag3());
    EXPECT_TRUE(request.has_flag4() && request.flag4());
    EXPECT_TRUE(request.has_flag5());
    EXPECT_EQ(request.flag5(), c.flag5);
    EXPECT_EQ(request.has_flag6(), c.flag6.has_value());
    EXPECT_EQ(request.flag6(), c.flag6.value_or(false));
    EXPECT_TRUE(request.has_flag7());
    EXPECT_EQ(request.flag7(), c.flag7);
  }
}

TEST_F(TableCallTest, ARetryableStatusEndsWithEagainAfterThreeTriesWithoutHardMount) {
  UseSoftMount();
  // The fault never runs out, so it is the client's own limit that ends the request. The caller
  // then sees EAGAIN in place of the server's retry code.
  faults().Add(Schema(), Fault().Answer(kErrServerRetry), kAlways);
  EXPECT_EQ(GetTableAttr(server_.table()), EAGAIN);
  EXPECT_EQ(log().Count(Schema()), 3u);
}

TEST_F(TableCallTest, UnderHardMountARequestGoesOnUntilTheClusterAnswers) {
  // Twelve retry answers and then the real one make 13 calls, well past the three tries of a soft
  // mount.
  faults().Add(Schema(), Fault().Answer(kErrServerRetry), 12);
  EXPECT_OK(GetTableAttr(server_.table()));
  EXPECT_EQ(log().Count(Schema()), 13u);
}

TEST_F(TableCallTest, ARejectionOrAMissingTicketEndsTheRequestAtOnce) {
  struct Case {
    Fault fault;
    Status result;
  };
  // Both cases run under a hard mount with a fault that never runs out, so a count of one shows
  // that the client does not retry them. A rejection is turned into ENOSYS, while the expired
  // ticket's code comes back unchanged.
  for (auto& [fault, result] :
       std::vector<Case>{{Fault().Reject(), Status(ENOSYS)},
                         {Fault().Answer(kErrTicketExpired), Status(kErrTicketExpired)}}) {
    log().Clear();
    faults().Add(Schema(), fault, kAlways);
    EXPECT_EQ(GetTableAttr(server_.table()), result);
    EXPECT_EQ(log().Count(Schema()), 1u);
    // Without this the lasting fault of the first case would still be there to answer the call of
    // the second.
    faults().Clear();
  }
}

TEST_F(TableCallTest, NoServerForTheContainerGivesTheCachesCodeToBeNegated) {
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // The container exists but has no server, so the request fails while looking for a place to send
  // it. That is why the log shows no schema call at all.
  const Fid nowhere{server_.MakeContainerWithoutServer(), 100, 1};
  bool no_server = false;
  const Status status = GetTableAttr(nowhere, &no_server);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(no_server);
  EXPECT_EQ(log().Count(Schema()), 0u);
  EXPECT_THAT(trace.Text(), HasSubstr("Rpc failed, 35.22, no server found for cid"));
  EXPECT_THAT(trace.Text(), HasSubstr("GetTableAttr failed for table error"));
  // The trace prints the code with a minus sign in front. The expected text is built from the
  // returned status, which ties the trace to what the caller receives.
  EXPECT_THAT(trace.Text(), HasSubstr("(-" + std::to_string(status.code()) + ")"));
}

TEST_F(TableCallTest, ARowRequestEndsAtOnceWhenTheTabletHasMoved) {
  for (const int moved : {ERANGE, ESTALE}) {
    log().Clear();
    // The fault answers one call. If the client tried again, the handler would reply normally and
    // the result would be Ok with two calls logged. The intercept hands the moved status straight
    // back, so that the caller can look up the tablet anew.
    faults().Add(Schema(), Fault().Answer(moved));
    GetTableSchemaRequest request;
    GetTableSchemaResponse reply;
    const TableOp op = {.procedure = GetTableSchemaProc, .is_update = true, .label = "Row"};
    EXPECT_EQ(TableCall(client(), op, server_.table(), request, &reply,
                        {.request = {.intercept = FinishOnMovedTablet}}),
              Status(moved));
    EXPECT_EQ(log().Count(Schema()), 1u);
  }
}

TEST_F(TableCallTest, ASlowCallIsLoggedWithTheTabletAndTheTimeToTheEndOfItsPause) {
  // The threshold is 500 ms. Sleeps are fast-forwarded on the test clock, so the pause before a
  // retry counts as time passed without slowing the test.
  SetProperty("fs.vorn.slowops.threshold", "500");
  clock_.FastForwardSleeps();
  ASSERT_OK(GetTableAttr(server_.table()));
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // One retry answer puts a single pause into the call. The time logged must have four digits and
  // start with 1, that is 1000 to 1999 ms, which shows that the pause is part of what is measured.
  faults().Add(Schema(), Fault().Answer(kErrServerRetry));
  ASSERT_OK(GetTableAttr(server_.table()));
  EXPECT_THAT(trace.Text(),
              testing::ContainsRegex("req to server .* rpc 35.22 tablet " +
                                     server_.table().ToString() + " took 1[0-9]{3} ms"));
}

}  // namespace
}  // namespace vorn::fs
