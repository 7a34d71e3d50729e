#include <set>
#include <thread>

#include "base/format.h"
#include "cache_fixture.h"
#include "cldb/cache_dump.h"
#include "cldb/server_bindings.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::AllOf;
using testing::AnyOf;
using testing::ElementsAre;
using testing::Ge;
using testing::IsEmpty;
using testing::Le;
using namespace std::chrono_literals;

constexpr uint16_t kLookup = cldb::ContainerLookupProc;
constexpr uint16_t kReport = cldb::ContainerOnFileServerFailProc;
// An update has to go to the container's master, while a request without this flag may be bound to
// any replica.
constexpr BindingOptions kUpdate = {.is_update = true};

class ContainersTest : public CacheFixture {
 protected:
  // Connect() leaves the call log empty, so the counts in the tests start after the root lookup
  // that connecting costs. The initializer of cid_ has already run when this body starts, so the
  // container exists before the cache connects.
  ContainersTest() { Connect(); }

  // Lets the next lookups be answered as usual but passes the first container record of each reply
  // through edit. The function is captured by value because it runs later, when the lookup
  // arrives. Calls queue up: several in a row apply to successive lookups.
  template <typename Edit>
  void EditNextRecord(Edit edit, size_t times = 1) {
    Script(kLookup, Fault().Edit<cldb::ContainerLookupResponse>([edit](auto& reply) {
      edit(*reply.mutable_containers(0));
    }),
           times);
  }

  // Counts the servers the cache would use for cid at this moment. It is 0 for a container that
  // has no entry, which is how the eviction test recognises a dropped one.
  int Usable(uint32_t cid) { return cache_->containers().ValidNumFileServers(cid); }

  const uint32_t cid_ = NewContainer();
};

TEST_F(ContainersTest, ManyCallersCauseOneLookup) {
  // The hold has to be in place before the threads start. Otherwise the first lookup could be
  // answered before the other callers arrive, and they would merely find a filled entry.
  const auto held = cluster_.faults().Hold(standin::CldbCall(kLookup));
  std::vector<std::jthread> callers;
  for (int i = 0; i < 32; ++i) {
    callers.emplace_back(
        [&] { EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), cluster_.MasterOf(cid_).id()); });
  }
  EXPECT_TRUE(held->Await());
  held->Release();
  // Destroying the jthreads joins them, so the counts below are read after the last caller has
  // finished.
  callers.clear();

  EXPECT_EQ(Sent(kLookup), 1);
  const auto request = LastSent<cldb::ContainerLookupRequest>(kLookup);
  EXPECT_THAT(request.cids(), ElementsAre(cid_));
  EXPECT_EQ(request.creds().uid(), TestOwner::kUid);
  EXPECT_TRUE(request.flageleven());
}

// A failed lookup belongs to the caller who sent it. The eight others don't inherit EACCES: one of
// them looks again and the rest share that answer, which makes two lookups and not nine.
TEST_F(ContainersTest, OneCallersFailureIsNotPassedOnToThoseWhoWaited) {
  const auto held = std::make_shared<standin::HeldReplies>();
  Script(kLookup, Fault().Answer(EACCES).HoldIn(held));
  std::vector<std::jthread> callers;
  callers.emplace_back([&] { EXPECT_THAT(cache_->GetBinding(cid_), StatusIs(EACCES)); });
  // The first caller must have used up the scripted EACCES before the others start, or one of them
  // could receive it and its Bind would fail.
  EXPECT_TRUE(held->Await());
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { Bind(cid_); });
  held->Release();
  callers.clear();
  EXPECT_EQ(Sent(kLookup), 2);
}

TEST_F(ContainersTest, AnEntryExpiresAfterTwelveHours) {
  Bind(cid_);
  // The limit is inclusive: at an age of exactly 43200 s the entry still serves, and one second
  // later it doesn't. Age counts from the lookup, not from the last use, since the Bind at 43200 s
  // doesn't prolong it.
  clock_.Advance(43200s);
  Bind(cid_);
  EXPECT_EQ(Sent(kLookup), 1);
  clock_.Advance(1s);
  Bind(cid_);
  EXPECT_EQ(Sent(kLookup), 2);

  // Zero switches expiry off, so an entry of any age is served without a lookup.
  SetExpireCidCacheInSecs(0);
  clock_.Advance(1000h);
  Bind(cid_);
  EXPECT_EQ(Sent(kLookup), 2);
}

TEST_F(ContainersTest, TheLeastRecentlyUsedEntryIsEvicted) {
  const uint32_t root = cluster_.root_volume().root_cid;
  // cid_ is used before root, which makes it the older of the two when room runs out.
  Bind(cid_);
  Bind(root);
  const ServerAddress server = {IpAddr::FromNumeric("127.0.0.1"), 9};
  const auto add = [&](uint32_t cid) {
    return cache_->containers().AddEntriesForCid(cid, {&server, 1}, true, "test");
  };
  // Together with cid_ and root these make 2 + 4094 = 4096 entries, which still fit. The next one
  // pushes out the oldest.
  for (uint32_t i = 0; i < 4094; ++i) ASSERT_NE(add(100000 + i), nullptr);
  EXPECT_EQ(Usable(cid_), 3);

  // Usable(cid_) was called just before this, yet cid_ is the one to go: asking for the count
  // doesn't renew an entry's place in the order of use.
  add(200000);
  EXPECT_EQ(Usable(cid_), 0);
  EXPECT_EQ(Usable(root), 3);
}

TEST_F(ContainersTest, SevenServersAreKeptNearestFirstAndTheMasterAmongThem) {
  std::vector<standin::NodeId> ids;
  // Server i has id 900 + i, port 10 + i and a topology i levels below that of the client, so a
  // higher port means a server farther away.
  for (uint16_t i = 0; i < 10; ++i) {
    std::string topology = "/data/clients";
    for (int depth = 0; depth < i; ++depth) topology += "/below";
    ids.push_back(900 + i);
    cluster_.catalog().servers.Put({.id = ids.back(),
                                    .hostname = "host" + std::to_string(i),
                                    .topology = topology,
                                    .addresses = {"127.0.2.1"},
                                    .port = static_cast<uint16_t>(10 + i)});
  }
  // The servers are listed farthest first, so the ascending result can't come from the order of
  // the reply. The master is ids[8], too far away to be among the nearest seven.
  cluster_.catalog().containers.Put(
      {.id = 5000, .master = ids[8], .servers = {ids.rbegin(), ids.rend()}});

  ASSERT_OK_AND_ASSIGN(const ContainerHosts hosts, cache_->GetHostsPortsForCid(5000, true));
  std::vector<int> ports;
  for (const HostPort& server : hosts.servers) ports.push_back(server.port);
  // The six nearest take ports 10 to 15, and the seventh place goes to the master, port 10 + 8 =
  // 18, instead of the nearer 16.
  EXPECT_THAT(ports, ElementsAre(10, 11, 12, 13, 14, 15, 18));
  EXPECT_EQ(hosts.master.host, "host8");
}

TEST_F(ContainersTest, ServersTakeTheRpcThreadsInTurn) {
  // Ids and ports whose sums all leave the same remainder by the two threads of this process.
  std::vector<int> instances;
  for (uint16_t i = 0; i < 4; ++i) {
    // Id and port both grow by 2, so the sums are 920, 924, 928 and 932, all even. A choice of
    // thread by such a sum would put the four servers on one thread.
    const standin::NodeId id = 900 + 2 * i;
    cluster_.catalog().servers.Put({.id = id,
                                    .hostname = "host" + std::to_string(i),
                                    .addresses = {"127.0.2.1"},
                                    .port = static_cast<uint16_t>(20 + 2 * i)});
    cluster_.catalog().containers.Put({.id = 6000u + i, .master = id, .servers = {id}});
    ASSERT_OK_AND_ASSIGN(const ServerBinding bound, cache_->GetBinding(6000 + i));
    instances.push_back(bound.binding->instance());
    // Asking again returns the same binding and takes no turn, otherwise the strict alternation
    // checked below would break.
    ASSERT_OK_AND_ASSIGN(const ServerBinding again, cache_->GetBinding(6000 + i));
    EXPECT_EQ(again.binding, bound.binding);
  }
  // Which thread comes first isn't settled by this test, so both alternations are accepted.
  EXPECT_THAT(instances, AnyOf(ElementsAre(0, 1, 0, 1), ElementsAre(1, 0, 1, 0)));
}

TEST_F(ContainersTest, UselessRecordsFailAndAreNotRemembered) {
  // Container 0 is refused before a request is sent.
  EXPECT_THAT(cache_->GetBinding(0), StatusIs(EINVAL));
  EXPECT_EQ(Sent(kLookup), 0);
  EXPECT_THAT(cache_->GetBinding(77777), StatusIs(ENOENT));

  // Four lookups are scripted: a bare success status, no servers, no master, and servers without
  // addresses. Each one gives ENODEV to an update. As no failure is remembered, each pass of the
  // loop below sends a new lookup and meets the next script.
  Script(kLookup, Fault().Answer(0));
  EditNextRecord([](auto& record) { record.clear_aservers(); });
  EditNextRecord([](auto& record) { record.clear_mserver(); });
  EditNextRecord([](auto& record) {
    for (Server& server : *record.mutable_aservers()) server.clear_ips();
  });
  for (int i = 0; i < 4; ++i) EXPECT_THAT(cache_->GetBinding(cid_, kUpdate), StatusIs(ENODEV)) << i;

  // Nine unreachable entries name the same three servers over and over (i % 3 gives 0, 1, 2, 0 and
  // so on). They must neither crowd out the usable servers nor hide the master.
  EditNextRecord([](auto& record) {
    for (int i = 0; i < 9; ++i) *record.add_unreachableservers() = record.aservers(i % 3);
  });
  EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), cluster_.MasterOf(cid_).id());
}

TEST_F(ContainersTest, AnUpdateLooksAgainWhenTheEntryHasNoMaster) {
  EditNextRecord([](auto& record) { record.clear_mserver(); });
  // A read is content with a record that names no master, so the entry stays. The update after it
  // can't use that entry and sends the second lookup, whose reply is not edited.
  Bind(cid_);
  EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), cluster_.MasterOf(cid_).id());
  EXPECT_EQ(Sent(kLookup), 2);
}

TEST_F(ContainersTest, ADeadMasterIsReportedAndReadsFollowTheNewOneForHalfAnHour) {
  const ServerBinding old_master = Bind(cid_, kUpdate);
  standin::Node& dead = cluster_.MasterOf(cid_);
  dead.Stop();
  // The replica that will not be master is the nearest.
  const auto third = cluster_.catalog().containers.Find(cid_)->servers.back();
  // The change comes after the first lookup, so the cache learns of it with the reply to the
  // report. With this replica nearest, a read bound to the master can't be explained by distance.
  cluster_.catalog().servers.Update(third, [](auto& server) { server.topology = "/data/clients"; });

  ASSERT_OK(cache_->ReportNodeFailure(cid_, old_master));
  const auto report = LastSent<cldb::ContainerOnFileServerFailRequest>(kReport);
  EXPECT_EQ(report.cid(), cid_);
  EXPECT_EQ(report.serverid(), dead.id());
  EXPECT_EQ(IpAddr::From(report.fileserver()).ToString(), dead.endpoint().address);
  EXPECT_EQ(report.fileserver().port(), dead.port());
  EXPECT_FALSE(cache_->IsServerAlive(old_master.server));

  // MasterOf is asked again because the report made the cluster choose another master. The
  // reference dead still denotes the old node.
  const standin::NodeId master = cluster_.MasterOf(cid_).id();
  ASSERT_NE(master, third);
  EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), master);
  // Reads stay with the new master up to 1799 s after the report and return to the nearest replica
  // at 1800 s.
  clock_.Advance(1799s);
  EXPECT_EQ(NodeOf(Bind(cid_)), master);
  clock_.Advance(1s);
  EXPECT_EQ(NodeOf(Bind(cid_)), third);
  // One lookup and one report are all that was sent: the reply to the report refills the entry, so
  // no second lookup is needed.
  EXPECT_THAT(cluster_.log().Procedures(), ElementsAre(kLookup, kReport));
}

TEST_F(ContainersTest, AMasterThatFailedElsewhereIsReportedAndRevivedIfTheCldbHearsFromIt) {
  const ServerBinding master = Bind(cid_, kUpdate);
  // The failure is noted under another container, but it marks the server itself as dead for the
  // whole cache.
  cache_->RemoveServer(cluster_.root_volume().root_cid, false, master.server);
  ASSERT_FALSE(cache_->IsServerAlive(master.server));

  // The master is down in the cache's view, so the update reports it. The node still runs and the
  // CLDB names it again, which brings it back to life after one short pause.
  EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), NodeOf(master));
  EXPECT_EQ(Sent(kReport), 1);
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(AllOf(Ge(100), Le(501))));
}

TEST_F(ContainersTest, WithoutALiveMasterOnlyHardMountGoesOn) {
  const ServerBinding master = Bind(cid_, kUpdate);
  cache_->RemoveServer(cluster_.root_volume().root_cid, false, master.server);
  // With no_hard_mount the dead master is handed out as it is. No report is sent for it: the exact
  // totals of 3 and 9 below leave no room for one.
  EXPECT_EQ(NodeOf(Bind(cid_, {.is_update = true, .no_hard_mount = true})), NodeOf(master));

  cache_->context().set_hard_mount(false);
  // Eight reports will fail. The soft mount uses up three and ends with ENODEV. The hard mount
  // then goes through the other five and succeeds with the ninth.
  Script(kReport, Fault().Answer(EIO), 3 + 5);
  EXPECT_THAT(cache_->GetBinding(cid_, kUpdate), StatusIs(ENODEV));
  EXPECT_EQ(Sent(kReport), 3);

  cache_->context().set_hard_mount(true);
  Bind(cid_, kUpdate);
  EXPECT_EQ(Sent(kReport), 3 + 5 + 1);
}

TEST_F(ContainersTest, ReadsMoveOverTheReplicasWithoutAReport) {
  std::set<standin::NodeId> tried;
  for (int i = 0; i < 3; ++i) {
    const ServerBinding replica = Bind(cid_);
    tried.insert(NodeOf(replica));
    // Marking the replica just used as dead makes the next read take another one from the same
    // entry, so three rounds visit three servers with a single lookup.
    cache_->RemoveServer(cid_, false, replica.server);
  }
  EXPECT_EQ(tried.size(), 3);
  EXPECT_EQ(Sent(kLookup), 1);

  // With all of them down, a new lookup gives one its chance; the rest wait five minutes.
  Bind(cid_);
  for (const auto& [wait, usable] : {std::pair(299s, 1), std::pair(1s, 3)}) {
    clock_.Advance(wait);
    // Dropping the entry forces a new lookup, which gives one dead server its chance again. After
    // 299 s at least one but not all are usable, and at 300 s all three are.
    cache_->RemoveEntryForCid(cid_);
    Bind(cid_);
    EXPECT_GE(Usable(cid_), usable);
    EXPECT_EQ(Usable(cid_) == 3, usable == 3);
  }
  EXPECT_EQ(Sent(kReport), 0);
}

TEST_F(ContainersTest, AServerThatDeniesTheContainerIsSkippedForAMinute) {
  const ServerBinding first = Bind(cid_);
  // The denial concerns this container alone: the server stays alive for others and is passed over
  // here for 60 s.
  cache_->HandleEnodevForCid(cid_, false, first);
  EXPECT_TRUE(cache_->IsServerAlive(first.server));
  clock_.Advance(59s);
  const ServerBinding second = Bind(cid_);
  EXPECT_NE(NodeOf(second), NodeOf(first));
  cache_->HandleEnodevForCid(cid_, false, second);
  const ServerBinding third = Bind(cid_);
  // This makes 60 s since the first denial but 1 s since the second, so the first server is back
  // while the second is still skipped.
  clock_.Advance(1s);
  EXPECT_EQ(NodeOf(Bind(cid_)), NodeOf(first));
  EXPECT_EQ(Sent(kLookup), 1);

  // Once the third server has denied the container too, the next read looks again, although the
  // first had just become usable.
  cache_->HandleEnodevForCid(cid_, false, third);
  Bind(cid_);
  EXPECT_EQ(Sent(kLookup), 2);
}

TEST_F(ContainersTest, APositionHoldsForItsOwnRequestOnly) {
  const auto servers = cluster_.catalog().containers.Find(cid_)->servers;
  // Positions count from 0 in the order of the container's server list, so 2 is the last of three
  // and 3 is out of range. The next request without a position goes to the master as usual.
  const ServerBinding last = Bind(cid_, {.position = 2});
  EXPECT_EQ(NodeOf(last), servers[2]);
  EXPECT_EQ(NodeOf(Bind(cid_, kUpdate)), cluster_.MasterOf(cid_).id());
  EXPECT_THAT(cache_->GetBinding(cid_, {.position = 3}), StatusIs(EINVAL));
  cache_->RemoveServer(cluster_.root_volume().root_cid, false, last.server);
  // A position names one server, so when that one is dead the request fails instead of moving to
  // another.
  EXPECT_THAT(cache_->GetBinding(cid_, {.position = 2}), StatusIs(ENODEV));
}

TEST_F(ContainersTest, ASnapshotIsServedByItsReadWriteContainerAndFailsOverWithIt) {
  constexpr uint32_t kSnapshot = 256000049;
  SnapshotMap& map = cache_->snapshots();
  map.AddSnapMapEntry(kSnapshot - 1, cid_);
  // Ids below 256000049 are not accepted as snapshots, and a result of 0 means that there is no
  // mapping. The first mapping of an id also stands: the later one to container 4 has no effect.
  EXPECT_EQ(map.GetRWCid(kSnapshot - 1), 0);
  map.AddSnapMapEntry(kSnapshot, cid_);
  map.AddSnapMapEntry(kSnapshot, 4);

  const ServerBinding first = Bind(kSnapshot);
  EXPECT_THAT(LastSent<cldb::ContainerLookupRequest>(kLookup).cids(), ElementsAre(cid_));
  // The failure is given under the snapshot's id but is noted for the container behind it, so the
  // next read moves to another replica.
  cache_->RemoveServer(kSnapshot, false, first.server);
  const ServerBinding second = Bind(kSnapshot);
  EXPECT_NE(NodeOf(second), NodeOf(first));

  cache_->HandleEnodevForCid(kSnapshot, false, second);
  // A denial under the snapshot's id drops its mapping.
  EXPECT_EQ(map.GetRWCid(kSnapshot), 0);
}

TEST_F(ContainersTest, NewPortsGiveAServerANewSlotInThatCacheAlone) {
  // The first cache is kept alive under another name so that Connect() can put a second one, with
  // its own state, in cache_.
  const std::unique_ptr<CidCache> other = std::move(cache_);
  ASSERT_OK_AND_ASSIGN(const ServerBinding others, other->GetBinding(cid_, kUpdate));
  Connect();
  const ServerBinding before = Bind(cid_, kUpdate);
  cluster_.catalog().servers.Update(NodeOf(before), [](auto& server) {
    server.secondary_ports = {11, 12};
  });
  // The new ports become known with the next lookup, and without this the old entry would go on
  // serving.
  cache_->RemoveEntryForCid(cid_);

  ASSERT_OK_AND_ASSIGN(const auto bindings, cache_->GetAllBindings(cid_, true));
  // One binding for the main port and two for the secondary ones. The slot known before is retired
  // here, while the other cache, which did no new lookup, keeps its own.
  EXPECT_EQ(bindings.size(), 3);
  EXPECT_FALSE(cache_->IsServerAlive(before.server));
  EXPECT_EQ(other->GetBinding(cid_, kUpdate)->server, others.server);

  // Type 1 picks by container id modulo the number of bindings, so the choice is fixed for a
  // container. Type 3 goes round them, so three requests get three bindings.
  g_rpcServerSelectFuncType = 1;
  EXPECT_EQ(Bind(cid_, kUpdate).binding, bindings[cid_ % 3]);
  g_rpcServerSelectFuncType = 3;
  const std::set turns = {Bind(cid_, kUpdate).binding, Bind(cid_, kUpdate).binding,
                          Bind(cid_, kUpdate).binding};
  EXPECT_EQ(turns.size(), 3);
  std::set<int> instances;
  for (const RpcBinding* binding : bindings) instances.insert(binding->instance());
  // Three bindings are spread over two threads, so two of them share one.
  EXPECT_EQ(instances.size(), 2);
}

TEST_F(ContainersTest, AMissingVolumeIdIsFetchedOnce) {
  const ServerAddress server = {IpAddr::FromNumeric("127.0.0.1"), 9};
  // An entry without servers is refused. The one added next has servers but no volume id, so the
  // first question fetches the id and the second finds it stored.
  EXPECT_EQ(cache_->containers().AddEntriesForCid(cid_, {}, false, "test"), nullptr);
  ASSERT_NE(cache_->containers().AddEntriesForCid(cid_, {&server, 1}, false, "test"), nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(cache_->containers().GetVolIdForCid(cid_), IsOkAndHolds(cluster_.root_volume().id));
  }
  EXPECT_EQ(Sent(kLookup), 1);
}

TEST_F(ContainersTest, AFixedServerOutlivesExpiryAndFailures) {
  Server server;
  IpAddr::FromNumeric("127.0.1.1").toIPAddress(server.add_ips());
  server.mutable_ips(0)->set_port(cluster_.server(0).port());
  cache_ = NewCache({.fixed_server = true});
  // With a fixed server the cache is filled from this message alone. The log stays empty to the
  // end of the test.
  cache_->Init(1, server, {});

  const ServerBinding only = Bind(1, kUpdate);
  EXPECT_EQ(only.binding->port(), cluster_.server(0).port());
  clock_.Advance(1000h);
  // Each of the following would drop or penalise an ordinary server. A fixed one has no CLDB to
  // replace it, so its slot and binding must survive them all.
  cache_->RemoveServer(1, false, only.server);
  cache_->HandleEnodevForCid(1, true, only);
  cache_->RemoveEntryForCid(1);
  EXPECT_THAT(cache_->ReportNodeFailure(1, only), StatusIs(EPIPE));
  EXPECT_THAT(InvalidateServerEntry(*cache_, only.server), StatusIs(ENOENT))
      << "nothing could fill the slot again";
  EXPECT_EQ(Bind(1).binding, only.binding);
  EXPECT_THAT(cluster_.log().Procedures(), IsEmpty());
}

TEST_F(ContainersTest, OnlyTheFileServersPortsHaveALocalBinding) {
  ASSERT_OK_AND_ASSIGN(RpcBinding* const binding, GetLocalYfsBinding(cache_->context(), 5660));
  EXPECT_EQ(binding->GetPeerSockAddr(), "127.0.0.1:5660");
  // A second request for the port returns the binding made by the first.
  EXPECT_THAT(GetLocalYfsBinding(cache_->context(), 5660), IsOkAndHolds(binding));
  EXPECT_THAT(GetLocalYfsBinding(cache_->context(), 5692), StatusIs(EINVAL));
}

TEST(BucketsTest, GroupAddressesByPortAndKind) {
  Server server;
  for (const char* text : {"10.0.0.1", "10.0.0.2"}) {
    IPAddress* const address = server.add_ips();
    IpAddr::FromNumeric(text).toIPAddress(address);
    address->set_port(100);
  }
  server.add_secondaryports(101);
  server.add_rdmaports(7);
  // Writes each bucket as port, number of addresses, kind and RDMA port. It captures server by
  // reference, so the external addresses added further down are seen by the later calls.
  const auto describe = [&](int flags, bool single_port) {
    std::string text;
    for (const IPsBucket& bucket : bucketIps(server, flags, single_port)) {
      text += StrFormat("[%d x%d kind %d rdma %d]", bucket.port, bucket.ips.size(), bucket.flags,
                        bucket.rdmaPort);
    }
    return text;
  };
  // Without external addresses, a request for kind 2 gets the internal ones labelled as kind 2.
  // The single RDMA port goes with the first bucket and the other shows 0.
  EXPECT_EQ(describe(2, false), "[100 x2 kind 2 rdma 7][101 x2 kind 2 rdma 0]");

  IpAddr::FromNumeric("192.0.2.1").toIPAddress(server.add_externalips());
  for (const int port : {200, 201, 202}) server.add_externalports(port);
  EXPECT_EQ(describe(1, false), "[100 x2 kind 1 rdma 7][101 x2 kind 1 rdma 0]");
  EXPECT_EQ(describe(1, true), "[100 x2 kind 1 rdma 7]");
  EXPECT_EQ(describe(2, true), "[200 x1 kind 2 rdma 0]");
  EXPECT_EQ(describe(2, false),
            "[200 x1 kind 2 rdma 0][201 x1 kind 2 rdma 0][202 x1 kind 2 rdma 0]");
  // Kind 3 merges both sorts: 2 internal and 1 external address make 3 for each internal port. The
  // external ports 200 to 202 are not used.
  EXPECT_EQ(describe(3, false), "[100 x3 kind 3 rdma 7][101 x3 kind 3 rdma 0]");
}

}  // namespace
}  // namespace vorn::fs
