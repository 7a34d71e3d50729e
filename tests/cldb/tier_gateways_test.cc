/*
 * Tests how the gateways named in container records are remembered beside the file servers, and
 * how requests of the gateway kind are retried against the CLDB. GiveGateways edits the next
 * lookup reply, a call under test then loads that record into the container cache, and the
 * assertions read the result back from the call or from the locked cache. The retry rules are
 * checked by a table that gives, for each fault, the nodes asked and the pauses taken.
 */
#include "cldb/tier_gateways.h"

#include "cache_fixture.h"
#include "cldb/cache_settings.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::kAlways;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Property;

constexpr uint16_t kLookup = cldb::ContainerLookupProc;

class TierGatewaysTest : public CacheFixture {
 protected:
  TierGatewaysTest() { Connect(); }

  // The next record of `cid_` names a gateway beside each server: ids[i] beside server i, on port
  // kFirstGatewayPort + i.
  void GiveGateways(std::vector<uint64_t> ids) {
    // The ids are captured by value because the edit runs when a later lookup is answered, after
    // this function has returned.
    Script(kLookup, Fault().Edit<cldb::ContainerLookupResponse>([ids](auto& reply) {
      auto& servers = *reply.mutable_containers(0)->mutable_aservers();
      // Stops at the shorter of the two lists, so servers beyond the given ids get no gateway from
      // this edit.
      for (int i = 0; i < servers.size() && i < static_cast<int>(ids.size()); ++i) {
        GatewayInfo& gateway = *servers[i].mutable_trelgwinfo();
        gateway.set_gwid(ids[i]);
        IPAddress& address = *gateway.add_ips();
        address.set_hostip(0x7f000001);
        address.set_port(kFirstGatewayPort + i);
      }
    }));
  }

  // The gateway ids beside the entry's servers, in the entry's order.
  std::vector<uint64_t> GatewaysInEntryOrder() {
    // The slots hold indexes into access.servers, so both tables are read under one lock. The
    // container must be cached already, since the looked-up entry is dereferenced unchecked.
    const ContainerCache::Access access = cache_->containers().Lock();
    std::vector<uint64_t> ids;
    for (const CidCacheEntry::Slot& slot : access.entries.Lookup(cid_)->servers) {
      const auto& gateway = access.servers[slot.server].trelGwInfo;
      // 0 stands for a server without a gateway and keeps the positions in step with the entry's
      // servers.
      ids.push_back(gateway ? gateway->gwid() : 0);
    }
    return ids;
  }

  static constexpr int kFirstGatewayPort = 7100;
  // Member initialisers run before the constructor body, so the container exists before Connect is
  // called.
  const uint32_t cid_ = NewContainer();
};

TEST_F(TierGatewaysTest, OnlyGatewaysWithAPositiveIdAreNamed) {
  // Cast to unsigned, -5 is a huge number, 18446744073709551611. It is left out like 0, so the id
  // has to be judged as a signed value.
  GiveGateways({0, static_cast<uint64_t>(-5), 77});
  const auto gateways = GetTrelGatewayInfo(*cache_, cid_, 8);
  ASSERT_OK(gateways);
  EXPECT_THAT(*gateways, ElementsAre(Property(&GatewayInfo::gwid, 77)));
  EXPECT_TRUE(LastSent<cldb::ContainerLookupRequest>(kLookup).needtrelgw());

  EXPECT_THAT(GetTrelGatewayInfo(*cache_, cid_, 0), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(GetTrelGatewayInfo(*cache_, 0, 8), StatusIs(EINVAL));
  EXPECT_THAT(GetTrelGatewayInfo(*cache_, 77777, 8), StatusIs(EFAULT));
  // One request for the first call and one for the unknown container. The limit of 0 and the
  // container id 0 are dealt with without asking.
  EXPECT_EQ(Sent(kLookup), 2);
}

TEST_F(TierGatewaysTest, TheFirstServerWithTheGatewayGivesTheBinding) {
  // Two servers share gateway 88, so the choice between them matters. It follows the order of the
  // cached entry, which need not be that of the reply; hence the order is read back below.
  GiveGateways({88, 88, 99});
  const Result<ServerBinding> found = GetTrelGwBinding(*cache_, cid_, 88);
  ASSERT_OK(found);
  const std::vector<uint64_t> order = GatewaysInEntryOrder();
  ASSERT_NE(found->binding, nullptr);
  EXPECT_EQ(found->binding->peer_id(), 88);
  {
    // The inner scope gives the lock back before the calls below, which use the same container
    // cache.
    const ContainerCache::Access access = cache_->containers().Lock();
    const auto& servers = access.entries.Lookup(cid_)->servers;
    const size_t first = std::ranges::find(order, 88) - order.begin();
    EXPECT_EQ(found->server, servers[first].server);
    EXPECT_EQ(found->binding, access.servers[found->server].trelGwBinding.front());
  }

  // A gateway that no server has is not an error: the result is Ok with a null binding. An unknown
  // container gives ENOENT here, where GetTrelGatewayInfo gives EFAULT.
  EXPECT_THAT(GetTrelGwBinding(*cache_, cid_, 5),
              IsOkAndHolds(testing::Field(&ServerBinding::binding, nullptr)));
  EXPECT_THAT(GetTrelGwBinding(*cache_, 0, 88), StatusIs(EINVAL));
  EXPECT_THAT(GetTrelGwBinding(*cache_, 77777, 88), StatusIs(ENOENT));
}

// Every later record keeps the gateways that the first one named beside its servers.
TEST_F(TierGatewaysTest, AServersFirstGatewayStays) {
  GiveGateways({88, 88, 88});
  ASSERT_OK(GetTrelGatewayInfo(*cache_, cid_, 8));
  // Dropping the container's entry forces a second lookup, yet the servers' own records survive
  // it. That is why 88 still wins over the newly sent 44.
  cache_->containers().RemoveEntryForCid(cid_);
  GiveGateways({44, 44, 44});
  const auto gateways = GetTrelGatewayInfo(*cache_, cid_, 8);
  ASSERT_OK(gateways);
  EXPECT_THAT(*gateways, testing::Each(Property(&GatewayInfo::gwid, 88)));
  EXPECT_EQ(Sent(kLookup), 2);
}

// A heartbeat waits 1 s however long the others would; ESRCH ends a call without hard mount when
// it brings the count of tries to three.
TEST_F(TierGatewaysTest, CldbRequestsOfTheGatewayKind) {
  cldb::VolumePropertiesLookupRequest request;
  request.set_volumeid(cluster_.root_volume().id);
  cldb::VolumePropertiesLookupResponse reply;
  const auto send = [&](uint16_t procedure, bool use_master) {
    return TRELGwSendReqToCLDB(cache_->cldb(), procedure, request, &reply, use_master);
  };
  const auto answer = [](int status) { return Fault().Answer(status); };

  // One row of the table: the fault is scripted the given number of times, then the nodes asked
  // and the pauses in milliseconds must match exactly, in order.
  struct Case {
    const char* name;
    bool hard_mount;
    uint16_t procedure;
    bool use_master;
    Fault fault;
    size_t times;
    int result;
    std::vector<size_t> receivers;
    std::vector<int64_t> pauses;
  };
  constexpr uint16_t kProperties = cldb::VolumePropertiesLookupProc;
  constexpr uint16_t kHeartbeat = cldb::FileServerHeartbeatProc;
  const Fault hang_up = Fault().Close(standin::When::kBeforeRequest);
  // With the master, ESRCH stays at node 0 and the pauses grow by 1 s each time. A hang-up moves
  // through nodes 0, 1 and 2; the pause after the third is 5 s, and node 2 is then tried again.
  // Without hard mount the call returns the last error, EAGAIN for hang-ups and ENOSYS for a
  // rejected procedure. EACCES ends a properties lookup at once, but for ContainerRootLookupProc
  // the same answer leaves the result 0.
  const Case cases[] = {
      {"not ready", true, kProperties, true, answer(ESRCH), 3, 0, {0, 0, 0, 0}, {1000, 2000, 3000}},
      {"not ready", true, kHeartbeat, true, answer(ESRCH), 3, 0, {0, 0, 0, 0}, {1000, 1000, 1000}},
      {"no answer",
       true,
       kProperties,
       false,
       hang_up,
       3,
       0,
       {0, 1, 2, 2},
       {1000, 1000, 5000, 3000}},
      {"no answer", true, kHeartbeat, false, hang_up, 3, 0, {0, 1, 2, 2}, {1000, 1000, 5000, 1000}},
      {"soft", false, kProperties, false, answer(ESRCH), kAlways, ESRCH, {0, 1}, {}},
      {"soft", false, kProperties, true, answer(ESRCH), kAlways, ESRCH, {0, 0, 0}, {1000, 1000}},
      {"soft", false, kProperties, false, hang_up, kAlways, EAGAIN, {0, 1, 2}, {1000, 1000, 5000}},
      {"soft", false, kProperties, false, Fault().Reject(), kAlways, ENOSYS, {0}, {1000}},
      {"refused", false, kProperties, false, answer(EACCES), kAlways, EACCES, {0}, {}},
      {"other", false, cldb::ContainerRootLookupProc, false, answer(EACCES), kAlways, 0, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", row " << &c - cases);
    DisableHardMount(!c.hard_mount);
    // Connects anew after the setting has changed, as each row expects receivers and pauses
    // counted from its own start.
    Connect();
    Script(c.procedure, c.fault, c.times);
    // Added after the row's own fault, so the three failures are used up first and later
    // heartbeats are answered with status 0.
    if (c.procedure == kHeartbeat) Script(kHeartbeat, answer(0), kAlways);
    EXPECT_THAT(send(c.procedure, c.use_master), StatusIs(c.result));
    EXPECT_THAT(Receivers(c.procedure), ElementsAreArray(c.receivers));
    EXPECT_THAT(clock_.SleepsMs(), ElementsAreArray(c.pauses));
    cluster_.faults().Clear();
  }
  DisableHardMount(false);
}

TEST_F(TierGatewaysTest, TierPropertiesComeFromTheCurrentCldb) {
  cldb::TierLookupResponse reply;
  Script(cldb::TierLookupProc, Fault().Answer(EPERM));
  // Ok means only that a reply came back; the caller must look at reply.status() for the CLDB's
  // refusal.
  EXPECT_OK(GetECVolTierProps(cache_->cldb(), 12, &reply));
  EXPECT_EQ(reply.status(), EPERM);
  const auto request = LastSent<cldb::TierLookupRequest>(cldb::TierLookupProc);
  EXPECT_EQ(request.tierid(), 12);
  EXPECT_EQ(request.creds().uid(), TestOwner::kUid);

  owner_.credentials_error = Status(EACCES);
  EXPECT_THAT(GetECVolTierProps(cache_->cldb(), 12, &reply), StatusIs(EACCES));
  // Still the one request from above: the call with failing credentials sent nothing.
  EXPECT_EQ(Sent(cldb::TierLookupProc), 1);
}

TEST(RetriableErrorTest, AllButSuccessAndUnservedAreWorthAnotherTry) {
  for (const int code : {0, ENOSYS}) EXPECT_FALSE(IsRetriableError(code)) << code;
  // Codes are judged by exclusion, so even -1, which is no errno value, counts as worth another
  // try.
  for (const int code : {EAGAIN, ENODEV, EIO, ETIMEDOUT, -1}) EXPECT_TRUE(IsRetriableError(code));
}

}  // namespace
}  // namespace vorn::fs
