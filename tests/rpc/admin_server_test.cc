/*
 * Drives the server's built-in admin program over loopback and checks both the replies and their
 * effect on the process. The fixture starts a server, remembers its port and connects a Caller to
 * it. The typed helpers go through Ask, which fails the test when the call itself fails but leaves
 * the status inside the response for the test to judge. Start has to run before any helper, since
 * no Caller exists until then.
 */
#include <unistd.h>

#include <filesystem>

#include "proto/common.pb.h"
#include "proto/rdma.pb.h"
#include "proto/rpcadminserver.pb.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "standin/net/caller.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Caller;
using testing::ElementsAre;
using testing::SizeIs;

class AdminServerTest : public RpcTest {
 protected:
  void Start(const standin::TicketOptions& ticket = {}) {
    port_ = StartRpc({.process_name = "gateway", .programs = {kTestProgram}});
    Connect(ticket);
  }

  void Connect(const standin::TicketOptions& ticket) {
    standin::CallerOptions options;
    // Without an authority the options stay at their defaults and the ticket argument has no
    // effect.
    if (authority_) {
      options.ticket = authority_->Issue(ticket);
    }
    // A second Connect destroys the earlier Caller before building the new one, so a test can
    // change its ticket halfway.
    tool_.emplace(standin::Endpoint{"127.0.0.1", port_}, options);
  }

  template <typename Response, typename Request>
  Response Ask(uint16_t procedure, const Request& request) {
    Response response;
    // This can't be an ASSERT, which needs a function returning void. After a failed call the
    // caller therefore still gets a response, though not one to rely on.
    EXPECT_OK(tool_->Call(RpcAdminServerProgramId, procedure, request, &response));
    return response;
  }

  QueryBindingsResponse Page(int start) {
    QueryBindingsRequest request;
    request.set_startindex(start);
    return Ask<QueryBindingsResponse>(QueryBindingProc, request);
  }

  int Remove(const char* address) {
    RemoveBindingRequest request;
    IpAddr::FromNumeric(address).toIpAddrMsg(request.mutable_hostipaddr());
    return Ask<RemoveBindingResponse>(RemoveIpFromBindingProc, request).status();
  }

  int Shutdown(std::optional<std::string> name) {
    RpcShutdownRequest request;
    // With no name the field is left out of the request altogether, so a missing name can be told
    // from a wrong one.
    if (name) {
      request.set_servicename(*name);
    }
    return Ask<RpcShutdownResponse>(RpcShutdownProc, request).status();
  }

  uint16_t port_ = 0;
  std::optional<Caller> tool_;
};

TEST_F(AdminServerTest, SetsAndReportsTheTraceLevel) {
  Start();
  // The cases build on each other: 5 is stored, -1 changes nothing and reads back the 5, and
  // 65'536 ends up as 0.
  for (const auto& [asked, level] : {std::pair{5, 5}, {-1, 5}, {65'536, 0}}) {
    RpcTraceRequest request;
    request.set_level(asked);
    EXPECT_EQ(Ask<RpcTraceResponse>(TraceLevelProc, request).level(), level);
    EXPECT_EQ(RpcServer::Of(0)->trace().level, level);
  }
}

TEST_F(AdminServerTest, RefusesWhatItCannotServe) {
  Start();
  for (const uint16_t procedure : {1, 2, 3, 5, 6, 7, 8}) {
    // A body that can't be used still gets an ordinary reply, so Exchange succeeds and the error
    // is found in the body.
    ASSERT_OK_AND_ASSIGN(const auto reply,
                         tool_->Exchange({RpcAdminServerProgramId, procedure, "\xff"}));
    EXPECT_EQ(reply.body, "\x08\x16") << procedure;  // nothing but EINVAL
  }
  // Procedure 4 fails the call itself, unlike the listing below, whose call succeeds and carries
  // ENOTSUP in its response.
  EXPECT_THAT(tool_->Exchange({RpcAdminServerProgramId, 4}), StatusIs(ENOSYS));
  EXPECT_EQ(Ask<RdmaListEndPointResponse>(RdmaListEndPointProc, RdmaListEndPointRequest()).status(),
            ENOTSUP);
  EXPECT_EQ(Shutdown("gateway"), EINVAL);  // the connection is plain
}

TEST_F(AdminServerTest, HoldsALongListingForTwoSecondsAndHandsItOutInPages) {
  TestClock clock;
  Start();
  // A later page needs a listing that Page(0) has begun, and there is none yet.
  EXPECT_EQ(Page(5).status(), EINVAL);
  // This Page(0) counts the bindings that exist already. Its listing is complete in one page and
  // isn't held, so the Page(0) in the cases below isn't turned away with EAGAIN.
  for (uint16_t count = Page(0).connections_size(); count < 2500; ++count) {
    RpcBinding::GetBindingTo({.ips = {IpAddr::FromNumeric("127.9.9.9")}, .port = count});
  }

  struct Case {
    int start, records, next;
  };
  // 2500 records make pages of 1000, 1000 and 500, and a next index of 0 marks the last. A start
  // at or beyond the end is no error but an empty page, even at INT_MAX, where adding a page size
  // would overflow an int.
  for (const Case& expected :
       {Case{0, 1000, 1000}, {1000, 1000, 2000}, {2000, 500, 0}, {2500, 0, 0}, {INT_MAX, 0, 0}}) {
    const QueryBindingsResponse page = Page(expected.start);
    EXPECT_EQ(page.status(), 0);
    EXPECT_EQ(page.connections_size(), expected.records);
    EXPECT_EQ(page.nextindex(), expected.next);
    EXPECT_EQ(page.more(), expected.next != 0);
  }
  EXPECT_EQ(Page(-1).status(), EINVAL);

  clock.Advance(Millis(1999));
  // While a listing is held, starting another is refused.
  EXPECT_EQ(Page(0).status(), EAGAIN);
  clock.Advance(Millis(1));
  // Polling with Page(1000) shows that the old listing is gone without starting a new one, which
  // Page(0) would do.
  EXPECT_TRUE(Eventually([&] { return Page(1000).status() == EINVAL; }));
  EXPECT_EQ(Page(0).status(), 0);
}

TEST_F(AdminServerTest, DescribesABindingAndForgetsTheErrorsThatItHasListed) {
  Start();
  standin::Node& node = StartNode(3);
  RpcBinding* binding = BindingTo(node);
  ASSERT_OK(Echo(binding));
  ASSERT_TRUE(AwaitConnected(binding, 3));
  // Breaking one of the three connections gives the listing a disconnected record and one error to
  // report.
  node.Stop("127.0.0.3");
  ASSERT_TRUE(AwaitConnected(binding, 2));

  QueryBindingsRequest request;
  // This is 127.0.0.2. Filtering by one address still brings the records of all three connections
  // of its binding.
  request.set_hostip(0x7f000002);
  request.set_verbose(true);
  const auto records = Ask<QueryBindingsResponse>(QueryBindingProc, request).connections();
  ASSERT_THAT(records, SizeIs(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].binding(), records[0].binding());
    EXPECT_EQ(records[i].hostip(), 0x7f000001 + i);
    EXPECT_EQ(records[i].port(), node.port());
    EXPECT_EQ(records[i].listenport(), port_);
    EXPECT_EQ(records[i].connectstate(), i < 2 ? 2 : 0);
    // State that belongs to the whole binding appears only in its first record.
    EXPECT_EQ(records[i].has_bindingstate(), i == 0);
    EXPECT_GT(records[i].bytessent(), 0u);
  }
  EXPECT_LT(records[0].binding(), 100u);  // no address

  request.Clear();
  request.set_errorsonly(true);
  const auto errors = Ask<QueryBindingsResponse>(QueryBindingProc, request).connections();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_EQ(errors[0].errorcount(), 1);
  // The same request now finds nothing, because listing an error also clears it.
  EXPECT_EQ(Ask<QueryBindingsResponse>(QueryBindingProc, request).connections_size(), 0);
}

TEST_F(AdminServerTest, ARemovedAddressFailsItsCallsAndIsNotUsedAgain) {
  Start();
  standin::Node& node = StartNode(2);
  RpcBinding* binding = BindingTo(node);
  ASSERT_OK(Echo(binding));
  ASSERT_TRUE(AwaitConnected(binding, 2));
  // With two connections, each held call occupies one. Removing an address fails the call on it,
  // while the other completes after the release. Which call is which isn't fixed, hence the
  // unordered match below.
  const auto held = node.faults().Hold(kEchoCall, 2);
  const PendingCall first(binding, kEcho);
  const PendingCall second(binding, kEcho);
  ASSERT_TRUE(held->Await(2));

  EXPECT_EQ(Remove("127.0.0.2"), 0);
  held->Release();
  EXPECT_THAT((std::array{first.Wait().code(), second.Wait().code()}),
              testing::UnorderedElementsAre(0, ECONNREFUSED));

  ASSERT_OK(RpcThr::CloseBinding(binding));
  ASSERT_OK(Echo(binding));
  // Two connections came first and only one after the close. A fourth would mean that the removed
  // address was used again.
  EXPECT_EQ(node.accepted_connections(), 3u);
  EXPECT_EQ(Remove("127.0.0.77"), ENOENT);
  EXPECT_EQ(Remove("none"), ENOENT);
}

TEST_F(AdminServerTest, ListsTheCallsBeingServed) {
  Start();
  std::vector<IncomingCall> calls;
  for (const uint16_t procedure : {11, 12, 13}) {
    ASSERT_OK(tool_->Send({kTestProgram, procedure}));
    calls.push_back(RpcThr::FetchNewCall(0));
  }
  // Dropping the middle call ends its service, so it must vanish from the list while its
  // neighbours stay.
  calls[1].reset();

  const auto list = [&](int start, int most, bool more) {
    QueryContextsRequest request;
    request.set_startindex(start);
    request.set_maxcount(most);
    const auto response = Ask<QueryContextsResponse>(QueryContextProc, request);
    EXPECT_EQ(response.more(), more);
    EXPECT_EQ(response.count(), response.contexts_size());
    std::vector<int> procedures;
    for (const RpcContextInfo& info : response.contexts()) {
      EXPECT_THAT(info.filename(), testing::StartsWith("src/rpc/"));
      EXPECT_LT(info.context() + info.connection(), 100u);  // no addresses
      procedures.push_back(info.procedureid());
    }
    return procedures;
  };
  // The query is itself being served and so comes last. A start of -1 lists from the beginning and
  // a count of 0 sets no limit. From index 1 with a limit of 1 only 13 fits, and the query at
  // index 2 accounts for `more`.
  EXPECT_THAT(list(-1, 0, false), ElementsAre(11, 13, QueryContextProc));
  EXPECT_THAT(list(1, 1, true), ElementsAre(13));
  EXPECT_THAT(list(3, 0, false), ElementsAre());
}

TEST_F(AdminServerTest, StopsTheProcessOnlyForItsOwnUserAndName) {
  // The server has threads, so the child process re-executes the test binary instead of merely
  // forking from it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [this] {
    MakeSecure();
    // The ticket names a user other than the one running the process, and the right to impersonate
    // must not make up for that.
    Start({.user = {geteuid() + 1, {5}, "stranger"}, .can_impersonate = true});
    const bool stranger_refused = Shutdown("gateway") == EPERM;
    Connect({});
    // The new ticket passes the user check, so these are refused for the name alone: a missing
    // one, and a mere prefix of the right one.
    if (stranger_refused && Shutdown(std::nullopt) == EINVAL && Shutdown("gate") == EINVAL) {
      std::filesystem::remove_all(dir_.Path(""));  // no destructor will run
      std::fputs("all refused\n", stderr);
      Shutdown("gateway");
      // A successful shutdown ends the process during this wait. If it doesn't, the exit code 1
      // below fails the test.
      Event().WaitFor(Seconds(60));
    }
    std::_Exit(1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              "all refused.*STOPPING the gateway process on ShutdownProc");
}

}  // namespace
}  // namespace vorn::test
