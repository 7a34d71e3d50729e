/*
 * Checks how the client picks a CLDB, when it leaves one for the next, how long it pauses and when
 * it gives up. The tests stop nodes or script their answers, send a request through the cache, and
 * then compare the indexes of the CLDBs that received it and the pauses recorded by the clock. The
 * client keeps an ordered list of CLDBs with a current position, and separately a position for the
 * master; failures move these, and root lookups renew the list. Connect() leaves the log empty,
 * whereas TryToConnect() leaves its own requests in it to be counted.
 */
#include <functional>
#include <thread>

#include "base/status_codes.h"
#include "cache_fixture.h"
#include "cldb/cldb_comm_manager.h"
#include "cldb/container_lookup.h"
#include "cldb/volume_queries.h"
#include "proto/cldb.pb.h"
#include "standin/key_files.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::kAlways;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using namespace std::chrono_literals;

constexpr uint16_t kLookup = cldb::ContainerLookupProc;
constexpr uint16_t kRootLookup = cldb::ContainerRootLookupProc;

class FailoverTest : public CacheFixture {
 protected:
  using CacheFixture::CacheFixture;

  // A container made on the spot can't be in the cache yet, so this has to send a lookup to a
  // CLDB.
  Status LookUpNew() { return cache_->GetBinding(NewContainer()).status(); }

  // Works on a copy of the list, in the client's order of preference. Port() below goes by the
  // node's index in the cluster, so comparing the two shows how the client arranged the nodes.
  std::vector<int> ListedPorts() {
    std::vector<int> ports;
    const CldbList list = cache_->cldb().CopyOfList();
    for (const CldbList::Slot& slot : list.slots()) ports.push_back(slot.binding->port());
    return ports;
  }

  int Port(size_t cldb) { return cluster_.cldb_node(cldb).port(); }
};

TEST_F(FailoverTest, ConnectingIsOneRootLookup) {
  ASSERT_OK(TryToConnect());
  EXPECT_THAT(cluster_.log().Procedures(), ElementsAre(kRootLookup));
  const auto request = LastSent<cldb::ContainerRootLookupRequest>(kRootLookup);
  EXPECT_EQ(request.rootpath(), "vorn.cluster.root");
  EXPECT_TRUE(request.wantmirror() && request.flagfive() && request.needtopology() &&
              request.needcldbinfo() && request.flagnine());
  EXPECT_THAT(request.featuresets(), ElementsAre("6.2"));
  EXPECT_TRUE(cache_->hard_mount());
  // The time stays 0 when no CLDB had to be passed over. Compare the test further down in which
  // one is stopped and the time is set.
  EXPECT_EQ(cache_->cldb().CldbInfoFileModTime(), 0);

  // The root lookup already brought the location of the root container, so binding it sends
  // nothing. Tests below use that container when they want no extra lookup in the log.
  Bind(cluster_.root_volume().root_cid);
  EXPECT_EQ(Sent(kLookup), 0);
  EXPECT_THAT(NewCache()->Init("root", {}), StatusIs(EAGAIN));
}

TEST_F(FailoverTest, ADeadHostIsSkippedWithAllItsPortsForTwoMinutes) {
  // The first node now also lists port 9, which gives no answer. A failure there condemns the
  // host, so its working port is skipped as well.
  cluster_.cldb().nodes().Update(cluster_.cldb_node(0).id(),
                                 [](auto& node) { node.extra_ports = {9}; });
  Connect();
  ASSERT_THAT(ListedPorts(), ElementsAre(9, Port(0), Port(1), Port(2)));
  ASSERT_OK(LookUpNew());
  // The lookup fails on port 9, pauses once and goes straight to node 1, without trying the good
  // port of node 0.
  EXPECT_THAT(Receivers(kLookup), ElementsAre(1));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000));

  // Steps through the list until the given CLDB has been left and returns the port that comes
  // next. The moves are made with mark_invalid off, so the walk itself doesn't condemn the hosts
  // it passes.
  const auto next_after = [&](size_t cldb) {
    CldbClient& client = cache_->cldb();
    RpcBinding* binding = client.GetCldbBinding(CldbTarget::kCurrent);
    for (bool passed = false; !passed; binding = client.GetCldbBinding(CldbTarget::kCurrent)) {
      // A fresh count for every move, so that a walk of several steps isn't taken for one request
      // that has run out of tries.
      int tries = 0;
      passed = binding->port() == Port(cldb);
      client.MoveToNextCldb(binding, &tries, CldbTarget::kCurrent, /*mark_invalid=*/false);
    }
    return binding->port();
  };
  // One millisecond short of two minutes, the step after node 2 still jumps over both ports of
  // node 0 and lands on node 1. At 120000 ms the list starts with port 9 again.
  clock_.Advance(119999ms);
  EXPECT_EQ(next_after(2), Port(1));
  clock_.Advance(1ms);
  EXPECT_EQ(next_after(2), 9);
}

TEST_F(FailoverTest, TwoCallersWhoSawOneFailureMoveOneStep) {
  Connect();
  const RpcBinding* const failed = cache_->cldb().GetCldbBinding(CldbTarget::kCurrent);
  // Both callers name the same failed binding, each with its own count of tries. The first moves
  // the position from 0 to 1. The second finds that the current CLDB is no longer the one it saw
  // fail and leaves the position alone, or node 1 would be skipped untried.
  for (int tries : {0, 0}) {
    EXPECT_FALSE(cache_->cldb().MoveToNextCldb(failed, &tries, CldbTarget::kCurrent));
  }
  EXPECT_EQ(cache_->cldb().CopyOfList().current_index(), 1);
}

TEST_F(FailoverTest, ANonMasterMovesOnlyTheMastersCursorAndCostsNoPause) {
  Connect();
  cluster_.SetCldbRole(2, standin::CldbRole::kMaster);
  const uint32_t root = cluster_.root_volume().root_cid;
  // The first question finds the master by way of 0 and 1, and the second goes directly to 2. The
  // lookup for a container may be answered by any CLDB and starts from its own position, still at
  // 0.
  EXPECT_THAT(IsMirror(cache_->cldb(), root), IsOkAndHolds(false));
  EXPECT_THAT(IsMirror(cache_->cldb(), root), IsOkAndHolds(false));
  ASSERT_OK(LookUpNew());
  // Procedure 0 stands for all procedures, so this is the whole traffic in order.
  EXPECT_THAT(Receivers(0), ElementsAre(0, 1, 2, 2, 0));
  EXPECT_THAT(clock_.SleepsMs(), IsEmpty());
}

TEST_F(FailoverTest, AHardMountedRequestSurvivesAFullOutage) {
  Connect();
  clock_.Advance(31s);  // So that the list is due for an update, which has to survive it too.
  StopAllCldbs();
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_OK(LookUpNew()); });
  // Forty pauses among four callers means that they have been retrying for a while when the nodes
  // come back.
  EXPECT_TRUE(clock_.WaitForSleeps(40));
  for (size_t i = 0; i < 3; ++i) cluster_.cldb_node(i).Start();
  // Joins the callers, each of which expects success. The list update that fell due during the
  // outage is then counted once.
  callers.clear();
  EXPECT_EQ(Sent(kRootLookup), 1);
}

// Callers that run out of CLDBs together ask for the list once: the others wait for that answer.
TEST_F(FailoverTest, ManyCallersOutOfCldbsUpdateTheListOnce) {
  // Without hard mount the callers end with EROFS after their rounds, so the fault can be scripted
  // for good.
  DisableHardMount(true);
  Connect();
  clock_.Advance(31s);
  Script(kLookup, Fault().Answer(EROFS), kAlways);
  // Holding the root lookup keeps the first caller in its list update while the others run out of
  // CLDBs too.
  const auto held = cluster_.faults().Hold(standin::CldbCall(kRootLookup));
  constexpr int kCallers = 10;
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] { EXPECT_THAT(LookUpNew(), StatusIs(EROFS)); });
  }
  ASSERT_TRUE(held->Await());
  // Each caller asks the three CLDBs twice before it asks for the list.
  EXPECT_TRUE(cluster_.log().Await(standin::CldbCall(kLookup), 7 * kCallers));
  // The log shows the last lookup but not the moment a caller begins to wait for the list. This
  // gives the callers real time to get there before the reply is released.
  std::this_thread::sleep_for(100ms);
  held->Release();
  callers.clear();
  EXPECT_EQ(Sent(kRootLookup), 1);
  DisableHardMount(false);
}

TEST_F(FailoverTest, TheStopFlagEndsEveryRetry) {
  Connect();
  // Pauses don't end by themselves from here on, so what wakes the callers can only be the stop
  // flag.
  clock_.HoldSleeps();
  StopAllCldbs();
  const uint32_t cid = NewContainer();
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] { EXPECT_THAT(cache_->GetBinding(cid), StatusIs(ECANCELED)); });
  }
  // At least one caller must be inside a pause when the flag is set. The others may be waiting for
  // its lookup, as all ask for the same container, and they must end with ECANCELED too.
  EXPECT_TRUE(clock_.WaitForSleeps(1));
  // The threads are joined when callers goes out of scope, so a retry that ignored the flag would
  // keep the test from ending.
  owner_.stop.Set();
}

TEST_F(FailoverTest, NotReadyTurnsHardMountOnEvenWhileConnecting) {
  // ESRCH is the answer of a CLDB that isn't ready yet. Ten of them in a row don't make connecting
  // fail.
  Script(kRootLookup, Fault().Answer(ESRCH), 10);
  EXPECT_OK(TryToConnect());

  // Drops the pauses made while connecting, so that the list below holds those of the second
  // request alone.
  Forget();
  Script(cldb::ClusterInfoProc, Fault().Answer(ESRCH), 11);
  EXPECT_TRUE(getDiskStatus(cache_->cldb()).capacity);
  // Eleven refusals give eleven pauses. They grow by one second each up to 9000 ms and stay there,
  // which accounts for the three nines at the end.
  EXPECT_THAT(clock_.SleepsMs(),
              ElementsAre(1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 9000, 9000));
}

TEST_F(FailoverTest, EvenWithoutHardMountConnectingWaitsForAStartingCluster) {
  DisableHardMount(true);
  // Four answers of not ready cost 1 + 2 + 3 + 4 = 10 seconds, and then connecting succeeds. The
  // wait doesn't switch hard mount on.
  Script(kRootLookup, Fault().Answer(ESRCH), 4);
  EXPECT_OK(TryToConnect());
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000, 2000, 3000, 4000));
  EXPECT_FALSE(cache_->hard_mount());
}

// One request of each kind that the cache sends to the CLDB, each of which gives up in its own way.
class EveryRequestTest : public FailoverTest {
 public:
  using Ask = Status (EveryRequestTest::*)();

  Status Fill() { return LookUpNew(); }
  // The request takes a range of ids by address, which is why the id is kept in the member cid_
  // and not just returned by cid().
  Status Batch() { return getContainerInfo(cache_->cldb(), {&cid_, 1}, &reply_); }
  Status Root() { return cache_->GetCidForVolume("v").status(); }
  Status Mirror() { return IsMirror(cache_->cldb(), cid()).status(); }
  Status Props() { return GetVolumeProperties(cache_->cldb(), 1, &properties_); }
  Status List() { return ListVolumeContainers(cache_->cldb(), cid(), 0, &page_); }
  Status Remove() { return DeleteSnapshot(cache_->cldb(), 1, CredentialsMsg()); }
  Status User() { return GetUserInfoFromCLDB(cache_->cldb(), 7u).status(); }
  // Bind finds the root container in the cache and sends nothing, so the report is the one request
  // in the log.
  Status Report() { return cache_->ReportNodeFailure(cid(), Bind(cid())); }
  Status Generic() { return cache_->cldb().MakeCLDBRpcCall(kLookup, request_, &reply_); }

  // Aims at the master. StatusField hands over the reply's status separately, so that an error
  // inside a delivered reply can also lead to a retry.
  Status General() {
    return cache_->cldb().SendReqToCLDBWithErrorHandling(kCldbProgram, kLookup, request_, &reply_,
                                                         CldbTarget::kMaster, StatusField(reply_));
  }

  Status Engine() {
    return CldbCommManager::Exchange(*cache_, CldbMessageRequest{kCldbProgram, kLookup, &request_,
                                                                 &reply_, StatusField(reply_)});
  }

 protected:
  uint32_t cid() { return cluster_.root_volume().root_cid; }

  const uint32_t cid_ = cid();
  cldb::ContainerLookupRequest request_;
  cldb::ContainerLookupResponse reply_;
  cldb::VolumePropertiesLookupResponse properties_;
  cldb::VolumeContainersMapResponse page_;
};

TEST_F(EveryRequestTest, WithoutHardMountEndsInItsOwnWay) {
  DisableHardMount(true);
  // The connection closes before the request is taken, so the caller sees a failed transport and
  // not a status. The answers made by the next helper are delivered replies that carry an error.
  const Fault hang_up = Fault().Close(standin::When::kBeforeRequest);
  const auto answer = [](int status) { return Fault().Answer(status); };

  // Expected outcome of one request: the final code, the indexes of the CLDBs asked in order, and
  // the pauses in milliseconds.
  struct Case {
    const char* name;
    Ask ask;
    Fault fault;
    int result;
    std::vector<size_t> receivers;
    std::vector<int64_t> pauses;
  };
  // All three CLDBs twice and then the first once more, which makes seven sends.
  const std::vector<size_t> two_rounds = {0, 1, 2, 0, 1, 2, 0};
  using T = EveryRequestTest;
  // The same fault ends differently by request. On ESRCH, fill tries one more CLDB without a
  // pause, mirror stays with the master for three sends and two pauses, and general for four sends
  // and three pauses. In the rows that go through the whole list, the 5000 ms pause comes last. A
  // code such as EPERM or EAGAIN can take the place of the one the CLDB gave.
  const Case cases[] = {
      {"fill", &T::Fill, hang_up, EAGAIN, {0, 1, 2}, {1000, 1000, 5000}},
      {"fill", &T::Fill, answer(ESRCH), ESRCH, {0, 1}, {}},
      {"fill", &T::Fill, answer(EROFS), EROFS, two_rounds, {5000}},
      {"batch", &T::Batch, hang_up, EPERM, {0, 1, 2}, {1000, 1000, 5000}},
      {"batch", &T::Batch, answer(kErrServerRetry), kErrServerRetry, {0, 1, 2}, {5000}},
      {"root", &T::Root, hang_up, EPERM, {0, 1, 2}, {5000}},
      {"root", &T::Root, answer(ESRCH), EAGAIN, {0, 1, 2}, {5000}},
      {"mirror", &T::Mirror, answer(ESRCH), ESRCH, {0, 0, 0}, {1000, 1000}},
      {"mirror", &T::Mirror, answer(kErrServerRetry), kErrServerRetry, {0}, {}},
      {"props", &T::Props, hang_up, EPERM, {0, 1, 2}, {5000}},
      {"list", &T::List, hang_up, EPERM, {0}, {1000}},
      {"list", &T::List, answer(ESRCH), ESRCH, {0}, {}},
      {"remove", &T::Remove, answer(kErrServerRetry), kErrServerRetry, {0, 1, 2}, {5000}},
      {"user", &T::User, answer(ESRCH), ESRCH, {0, 1, 2}, {5000}},
      {"report", &T::Report, answer(EROFS), EAGAIN, two_rounds, {5000}},
      {"report", &T::Report, answer(ESRCH), ESRCH, {0, 0, 0}, {1000, 1000}},
      {"generic", &T::Generic, answer(EACCES), EACCES, {0}, {}},
      {"general", &T::General, answer(ESRCH), ESRCH, {0, 0, 0, 0}, {1000, 1000, 1000}},
      {"general", &T::General, Fault().Reject(), ENOSYS, {0}, {}},
      {"engine", &T::Engine, Fault().Reject(), ENOSYS, {0, 1, 2}, {1000, 1000, 5000}},
      {"engine", &T::Engine, answer(ESRCH), EAGAIN, {0, 1, 2}, {5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", row " << &c - cases);
    // Every row needs a new cache, since the row before has moved positions and condemned hosts.
    // The fault is set after connecting and cleared at the end of the row, or the next Connect()
    // would meet it.
    Connect();
    Script(0, c.fault, kAlways);
    EXPECT_THAT((this->*c.ask)(), StatusIs(c.result));
    EXPECT_THAT(Receivers(0), ElementsAreArray(c.receivers));
    EXPECT_THAT(clock_.SleepsMs(), ElementsAreArray(c.pauses));
    cluster_.faults().Clear();
  }
}

TEST_F(FailoverTest, ACldbAddedToTheClustersFileIsProbedAtTheNextCheck) {
  Connect();
  const standin::Node& added = cluster_.AddCldbNode();
  // The client connected before this node existed, so the file is the one place where it can learn
  // of it. The file also names port 9, which must not end up in the list.
  cluster_.home().SetCluster(cluster_.name(), StrFormat("127.0.0.1:%d 127.0.0.1:9 %s:%d", Port(0),
                                                        added.endpoint().address, added.port()));
  clock_.Advance(600s);
  ASSERT_OK(LookUpNew());
  // The lookup after ten minutes is answered by node 0 and doesn't need a root lookup.
  EXPECT_EQ(Sent(kRootLookup), 0);

  // With the known nodes down, the request has to fall back on the address from the file. Node 3
  // then supplies the complete list, and this replaces what was pieced together from the file.
  StopAllCldbs();
  cluster_.cldb_node(3).Start();
  clock_.Advance(1s);
  ASSERT_OK(LookUpNew());
  EXPECT_THAT(Receivers(kRootLookup), ElementsAre(3));
  EXPECT_THAT(Receivers(kLookup), ElementsAre(0, 3));
  EXPECT_THAT(ListedPorts(), ElementsAre(Port(0), Port(1), Port(2), Port(3)));
}

TEST_F(FailoverTest, UnreachableCldbsAreRecordedAndTheNextClientTriesThemLast) {
  cluster_.cldb().nodes().Update(cluster_.cldb_node(0).id(),
                                 [](auto& node) { node.reachable = false; });
  Connect();
  // A node that the CLDB calls unreachable stays in the list but moves to the end.
  EXPECT_THAT(ListedPorts(), ElementsAre(Port(1), Port(2), Port(0)));
  EXPECT_EQ(records_.Read("unreachableCldbs." + std::to_string(getuid())).size(), 27784);

  // Two refusals force the second client through its whole list. It asks node 0 last, although the
  // cluster's file names it first, because it starts from the record the first client left.
  Script(kRootLookup, Fault().Close(standin::When::kBeforeRequest), 2);
  ASSERT_OK(TryToConnect());
  EXPECT_THAT(Receivers(kRootLookup), ElementsAre(2, 1, 0));
}

TEST_F(FailoverTest, ACldbThatThisClientPassedOverGoesLastWhateverTheOthersSay) {
  cluster_.cldb_node(0).Stop();
  // A fixed order makes the list comparable. The flag is set before Connect() because the list is
  // arranged while connecting.
  shuffleCldbBindings = false;
  Connect();
  EXPECT_THAT(ListedPorts(), ElementsAre(Port(2), Port(1), Port(0)));
  EXPECT_NE(cache_->cldb().CldbInfoFileModTime(), 0);

  shuffleCldbBindings = true;
  // If the front were drawn from the two running nodes, ten updates would all show node 2 with a
  // chance of 1 in 1024. So shuffling leaves the front alone.
  for (int i = 0; i < 10; ++i) {
    ASSERT_OK(cache_->cldb().UpdateCldbInfoFile());
    EXPECT_EQ(ListedPorts().front(), Port(2));
  }
}

TEST_F(FailoverTest, AListThatMakesNoSenseIsIgnoredAndALongOneCut) {
  Connect();
  // Alters the reply to one list update and returns the resulting length. The update must succeed
  // even when its list is thrown away.
  const auto update_with = [&](auto edit) {
    Script(kRootLookup, Fault().Edit<cldb::ContainerRootLookupResponse>(edit));
    EXPECT_OK(cache_->cldb().UpdateCldbInfoFile());
    return ListedPorts().size();
  };
  // Two usable entries and three empty unreachable ones don't fit a cluster of three, so the list
  // in use stays as it was, with 3 slots.
  EXPECT_EQ(3, update_with([](auto& reply) {
              reply.mutable_ipports()->RemoveLast();
              for (int i = 0; i < 3; ++i) reply.add_unreachableipports();
            }));
  // The loop adds 199 ports to one host, far more than the list takes, and it is cut at 50.
  EXPECT_EQ(50, update_with([](auto& reply) {
              for (int port = 1; port < 200; ++port) reply.mutable_ipports(2)->add_values3(port);
            }));

  // The next client starts with that many ports for each host.
  cache_ = NewCache();
  cache_->cldb().InitCldbBindings(GetClusterHostPorts(&owner_.cluster));
  EXPECT_EQ(ListedPorts().size(), 50);
}

TEST_F(FailoverTest, AClientThatKnowsTheExternalAddressesUsesThose) {
  for (size_t i = 0; i < 3; ++i) {
    cluster_.cldb().nodes().Update(cluster_.cldb_node(i).id(), [](auto& node) {
      node.external_addresses = node.addresses;
      // The exchange moves the real port to the external side and leaves 9 as the internal one. A
      // client that chose internal addresses would list 9 and fail to get an answer.
      node.external_port = std::exchange(node.port, 9);
    });
  }
  Connect();
  EXPECT_THAT(ListedPorts(), ElementsAre(Port(0), Port(1), Port(2)));
  ASSERT_OK(LookUpNew());
  // The choice carries over to containers: the lookup asks for external addresses of the file
  // servers as well.
  EXPECT_EQ(LastSent<cldb::ContainerLookupRequest>(kLookup).iptype(), EXTERNAL_ONLY);
}

TEST_F(FailoverTest, TheHeapSizeSetsTheMemoryThresholds) {
  // Has to be set before connecting, which is when the value is read.
  setenv("NFS4_HEAPSIZE", "1024", 1);
  Connect();
  // The first threshold is 1024 * 1024 = 1048576. The others are 1.1 and 1.3 times that with the
  // fraction cut off: 1153433.6 becomes 1153433 and 1363148.8 becomes 1363148.
  EXPECT_THAT(cache_->memory_watch().thresholds(),
              testing::FieldsAre(1048576, 1153433, 1363148, true));
  setenv("NFS4_HEAPSIZE", "plenty", 1);
  // A value that isn't a number makes connecting fail instead of falling back on a default.
  EXPECT_THAT(TryToConnect(), StatusIs(EINVAL));
}

struct OneCldbTest : FailoverTest {
  // With a single CLDB there is no next one to move to, so the limits on sends and pauses show by
  // themselves.
  OneCldbTest() : FailoverTest({.cldbs = 1}) {}
};

TEST_F(OneCldbTest, AFirstConnectGivesUpAfterTwoSendsAndTenSeconds) {
  // A CLDB that accepts the connection but hangs up is asked twice, and the result is EPERM.
  Script(0, Fault().Close(standin::When::kBeforeRequest), kAlways);
  EXPECT_THAT(TryToConnect(), StatusIs(EPERM));
  EXPECT_EQ(Sent(kRootLookup), 2);

  Forget();
  StopAllCldbs();
  const Status refused = TryToConnect().status();
  // A stopped node can show up as either error, depending on when the connection breaks. The two
  // pauses of 5000 ms are the ten seconds after which a first connect gives up.
  EXPECT_THAT(refused.code(), testing::AnyOf(ECONNREFUSED, ECONNRESET));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(5000, 5000));
  EXPECT_FALSE(cache_->hard_mount());
}

struct SecureTest : FailoverTest {
  SecureTest() : FailoverTest({.secure = true, .cldbs = 2}) {}
};

TEST_F(SecureTest, ConnectingInstallsTheKeyForLocalServices) {
  Connect();
  EXPECT_OK(LookUpNew());
  // Connecting alone must have put this key in place, since nothing in the test asks for it.
  EXPECT_OK(Security::GetSecurityInstance().keys().GetKey(YfsUtilKey));
}

TEST_F(SecureTest, AMissingTicketIsNotRetried) {
  // Starts before the failing calls so that their messages are captured.
  test::LogCapture log;
  standin::ReplaceFile(cluster_.home().ticket_file(), "");
  EXPECT_THAT(TryToConnect(), StatusIs(kErrNoTicket));
  // Hard mount normally keeps a request going. It is switched on to show that this error ends the
  // request even then.
  cache_->context().set_hard_mount(true);
  EXPECT_THAT(LookUpNew(), StatusIs(kErrNoTicket));
  // Neither a pause nor another CLDB could supply a ticket, so there are no sleeps and the
  // position in the list stays at 0.
  EXPECT_THAT(clock_.SleepsMs(), IsEmpty());
  EXPECT_EQ(cache_->cldb().CopyOfList().current_index(), 0);
  EXPECT_THAT(log.Text(), HasSubstr("ContainerLookup RPC failed since there is no ticket to reach "
                                    "CLDB. Use vornlogin to obtain a ticket and retry"));
}

}  // namespace
}  // namespace vorn::fs
