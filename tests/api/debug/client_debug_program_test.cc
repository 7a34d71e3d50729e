/*
 * Tests the debug program that a client serves on its own RPC port, called from outside as a tool
 * would. The fixture turns the program on through an environment variable, learns the port from
 * the last request in the cluster's log, and sends its calls there. Answers are compared with the
 * catalog and the client's container cache, also after injected faults and moves of the clock. A
 * client must have sent a request to a CLDB before tool() is first used, since the port comes from
 * there. The last tests cover a program that is switched off and one whose client is gone.
 */
#include <optional>
#include <string>
#include <vector>

#include "cldb/cid_cache.h"
#include "client/startup.h"
#include "config/cluster_table.h"
#include "proto/cldb.pb.h"
#include "proto/clientdebug.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/rpcheader.pb.h"
#include "rpc/rpc_server.h"
#include "standin/net/caller.h"
#include "support/cluster_test.h"
#include "support/scoped_env.h"

namespace vorn::fs {
namespace {

class ClientDebugProgramTest : public test::ClusterTest {
 protected:
  // With two CLDBs, one can fail while the other still answers.
  ClientDebugProgramTest() : ClusterTest({.cldbs = 2}) {}

  // At the port that every request of the client names as the one it listens on.
  standin::Caller& tool() {
    if (!tool_) {
      const standin::Request any = log().Last(standin::CldbCall());
      // Without a logged header the port is 0, and the comparison below reports it.
      const uint32_t port = any.header ? any.header->listenport() : 0;
      EXPECT_EQ(port, RpcServer::Of(0)->port());
      tool_.emplace(standin::Endpoint{.port = static_cast<uint16_t>(port)});
    }
    return *tool_;
  }

  template <typename Reply, typename Request>
  Reply Ask(uint16_t procedure, const Request& request) {
    Reply reply;
    // Checks only that the call went through. The status inside the reply is left to the test, as
    // several of them expect ENOENT there.
    EXPECT_OK(tool().Call(ClientDebugProgramId, procedure, request, &reply));
    return reply;
  }

  GetCidInfoResponse CidInfo(uint32_t cid) {
    GetCidInfoRequest request;
    request.set_cid(cid);
    return Ask<GetCidInfoResponse>(CidInfoProc, request);
  }

  int Invalidate(uint32_t index) {
    ServerInvalidRequest request;
    request.set_serveridx(index);
    return Ask<ClientDebugResponse>(ServerInvalidProc, request).status();
  }

  GetCldbInfoResponse CldbInfo(int index) {
    GetCldbInfoRequest request;
    request.set_cldbidx(index);
    return Ask<GetCldbInfoResponse>(CldbInfoProc, request);
  }

  uint16_t PortOf(standin::NodeId id) {
    for (size_t n = 0; n < cluster_.server_count(); ++n) {
      if (cluster_.server(n).id() == id) return cluster_.server(n).endpoint().port;
    }
    // No server listens on 0, so an unknown id shows up as a mismatch in the list of ports.
    return 0;
  }

  ServerIndex ServerForRead() {
    // Also serves to make the client look the root container up when its cache has no usable
    // entry.
    return client().cid_cache().GetBinding(client().root_cid())->server;
  }

  test::ScopedEnv switch_{"VORN_ENABLE_CLIENT_DEBUG_TOOL", "1"};
  std::optional<standin::Caller> tool_;
};

TEST_F(ClientDebugProgramTest, ShowsAContainerAndForcesItsRefresh) {
  // Fills the cache first, so that there is an entry to show.
  const ServerIndex first = ServerForRead();
  const uint32_t cid = client().root_cid();
  const GetCidInfoResponse info = CidInfo(cid);
  EXPECT_EQ(info.filled(), 1);
  EXPECT_EQ(info.masterinfo().port(), cluster_.MasterOf(cid).endpoint().port);
  EXPECT_EQ(IpAddr::From(info.masterinfo().hostipaddr()).ToString(),
            cluster_.MasterOf(cid).endpoint().address);
  ASSERT_EQ(info.servers_size(), 3);
  // The server that reads are bound to is listed first.
  EXPECT_EQ(info.servers(0).serveridx(), first);
  // The client keeps the servers in an order of its own, each with its port.
  std::vector<uint32_t> ports, copies;
  for (const auto& server : info.servers()) ports.push_back(server.port());
  const std::optional<standin::ContainerRecord> record = cluster_.catalog().containers.Find(cid);
  ASSERT_TRUE(record.has_value());
  for (const standin::NodeId id : record->servers) copies.push_back(PortOf(id));
  EXPECT_THAT(ports, testing::UnorderedElementsAreArray(copies));

  GetCidInfoResponse only_status;
  only_status.set_status(ENOENT);
  // Comparing the whole message shows that an unknown container sets no field besides the status.
  EXPECT_EQ(CidInfo(cid + 1000).SerializeAsString(), only_status.SerializeAsString());

  CidCacheRefreshRequest refresh;
  // The request names no container yet, which is answered like an unknown one.
  EXPECT_EQ(Ask<ClientDebugResponse>(CidCacheRefreshProc, refresh).status(), ENOENT);
  refresh.set_cid(cid);
  EXPECT_EQ(Ask<ClientDebugResponse>(CidCacheRefreshProc, refresh).status(), 0);
  // The refresh keeps the entry but sets its fill time to 0, so the next binding has to ask the
  // CLDB again. The log is cleared in between so that exactly this one lookup is counted.
  EXPECT_EQ(CidInfo(cid).filltime(), 0u);
  log().Clear();
  ServerForRead();
  EXPECT_EQ(log().Count(standin::CldbCall(cldb::ContainerLookupProc)), 1u);
}

TEST_F(ClientDebugProgramTest, AnInvalidatedServerIsPassedOver) {
  const ServerIndex first = ServerForRead();
  EXPECT_EQ(Invalidate(first), 0);
  // The server just invalidated is refused a second time, as are index 0 and indexes that belong
  // to no server.
  for (const uint32_t index : {uint32_t(first), 0u, 99u, UINT32_MAX}) {
    EXPECT_EQ(Invalidate(index), ENOENT) << index;
  }
  EXPECT_NE(ServerForRead(), first);
}

TEST_F(ClientDebugProgramTest, AFailedCldbIsShownInvalidForTwoMinutes) {
  client();
  faults().Add(standin::CldbCall(cldb::ContainerLookupProc),
               standin::Fault().Reset(standin::When::kBeforeReply));
  // Without its cache entry the client must send a lookup, which runs into the fault added above.
  client().cid_cache().RemoveEntryForCid(client().root_cid());
  ServerForRead();

  // Index 0 lists both CLDBs, and for index 1 the list begins with the second. The indexes -1 and
  // 2 lie outside it and give ENOENT.
  const GetCldbInfoResponse all = CldbInfo(0);
  ASSERT_EQ(all.cldbs_size(), 2);
  EXPECT_EQ(all.curcldbinfo().cldbidx(), 1);
  // Exact equality relies on the test's clock standing still since the failure.
  EXPECT_EQ(all.cldbs(0).invalidtime(), uint64_t(Clock::WallMs()));
  // While the CLDB counts as failed, the field is absent rather than 0.
  EXPECT_FALSE(all.cldbs(0).has_valid());
  // The list is shuffled, so which CLDB holds a slot is known only from the list itself.
  EXPECT_EQ(CldbInfo(1).cldbs(0).port(), all.cldbs(1).port());

  // Exactly 120 seconds are enough; the CLDB is valid again at the limit, not just after it.
  clock_.Advance(Seconds(120));
  EXPECT_EQ(CldbInfo(0).cldbs(0).valid(), 1);
  EXPECT_EQ(CldbInfo(-1).status(), ENOENT);
  EXPECT_EQ(CldbInfo(2).status(), ENOENT);
}

TEST_F(ClientDebugProgramTest, RefusesDamagedBodiesAndUnknownProcedures) {
  client();
  for (uint16_t procedure = CidInfoProc; procedure <= GetClientAsyncWAsProc; ++procedure) {
    const Result<standin::Incoming> answer =
        tool().Exchange({ClientDebugProgramId, procedure, "\xff\xff"});
    ASSERT_OK(answer.status());
    // 0x08 is the tag of field 1 as a varint, and 0x16 is 22, which is EINVAL.
    EXPECT_EQ(answer->body, "\x08\x16");  // Status 22, and nothing else.
  }
  EXPECT_EQ(tool().Exchange({ClientDebugProgramId, 6}).status(), ENOSYS);
  EXPECT_EQ(Ask<PrintServerResponse>(GetClientAsyncWAsProc, PrintServerRequest()).status(), 0);
}

// One client for each process, so one value of the switch for each test.
class ClientDebugSwitchTest : public ClientDebugProgramTest,
                              public testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(ClientDebugSwitchTest, IsNotServedUnlessTheSwitchReadsAsOne) {
  // The switch must have its value before the client starts, so this comes ahead of client().
  switch_.Set(GetParam());
  client();
  // With the program off, the connection is reset, unlike the ENOSYS for an unknown procedure of a
  // program that is served.
  EXPECT_EQ(tool().Exchange({ClientDebugProgramId, CidInfoProc}).status(), ECONNRESET);
}

INSTANTIATE_TEST_SUITE_P(Values, ClientDebugSwitchTest,
                         testing::Values(std::nullopt, "yes", "0", ""), [](const auto& info) {
                           // Gives each value a test name of its own: "yes" becomes Isyes, and a
                           // missing value becomes Unset.
                           return info.param ? "Is" + *info.param : "Unset";
                         });

TEST_F(ClientDebugProgramTest, OutlivesTheLastClient) {
  ASSERT_OK(init());
  // The test holds this client itself, because it has to give up the last reference below.
  std::shared_ptr<VorClient> only = *VorClient::GetClient(
      {.cluster_name = cluster_.name(),
       .cldbs = GetClusterHostPorts(ClusterTable()->GetDefaultClusterEntry())});
  EXPECT_EQ(CldbInfo(0).status(), 0);
  VorClient::PutClient(std::move(only));
  // The call still gets through, so the server has outlived the client; only the status says that
  // there is no client left to describe.
  EXPECT_EQ(CldbInfo(0).status(), ENOENT);
}

}  // namespace
}  // namespace vorn::fs
