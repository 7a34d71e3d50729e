#include <functional>
#include <future>

#include "cache_fixture.h"
#include "cldb/cldb_comm_manager.h"
#include "cldb/tier_gateways.h"
#include "cldb/volume_queries.h"
#include "dispatch/global_dispatch.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::Optional;
using namespace std::chrono_literals;

class QueriesTest : public CacheFixture {
 protected:
  QueriesTest() { Connect(); }

  CldbClient& client() { return cache_->cldb(); }
  std::vector<int> Procedures() { return cluster_.log().Procedures(); }
};

TEST_F(QueriesTest, DiskStatusIsTheQuotaOrElseTheClusters) {
  cluster_.cldb().Configure([](auto& settings) {
    settings.capacity_mb = 1000;
    settings.used_mb = 30;
  });
  // The settings are in megabytes and the replies in bytes, hence the shift by 20: 1000 becomes
  // 1048576000.
  const auto cluster_figures = IsOkAndHolds(FieldsAre(Optional(1000 << 20), Optional(30 << 20)));
  // More is used than the quota allows, 7 MB against 5 MB. The expected usage below is 5 MB, so
  // the used figure is capped at the quota.
  const auto limited = *cluster_.catalog().CreateVolume({.name = "v", .quota_mb = 5, .used_mb = 7});
  EXPECT_THAT(GetDiskStatusForFid(client(), Fid::VolumeRoot(limited.root_cid)),
              IsOkAndHolds(FieldsAre(Optional(5 << 20), Optional(5 << 20))));
  EXPECT_THAT(GetDiskStatusForFid(client(), Fid::VolumeRoot(cluster_.root_volume().root_cid)),
              cluster_figures);
  EXPECT_THAT(GetDiskStatusForFid(client(), Fid::VolumeRoot(99999)), cluster_figures);
  // Three lookups by fid lead to a single request for the cluster's information. The root volume
  // gets the cluster's figures from its one lookup, and the unknown container 99999 is what brings
  // on the final 61.
  EXPECT_THAT(Procedures(), ElementsAre(16, 16, 16, 61));

  // A refused cluster query shows up as two empty figures, because this form returns no status.
  Script(cldb::ClusterInfoProc, Fault().Answer(EACCES));
  EXPECT_THAT(getDiskStatus(client()), FieldsAre(std::nullopt, std::nullopt));
}

TEST_F(QueriesTest, TheConnectStringFallsBackToTheClusterInformation) {
  EXPECT_EQ(getZkConnectString(client()), "127.0.0.1:5181");
  // Two rejections, one for each of the two calls that follow, so both have to fall back.
  Script(cldb::GetZkConnectStringProc, Fault().Reject(), 2);
  EXPECT_EQ(getZkConnectString(client()), "127.0.0.1:5181");
  cluster_.cldb().Configure([](auto& settings) { settings.connect_string.clear(); });
  EXPECT_EQ(getZkConnectString(client()), std::nullopt);
  // The first call needs 234 alone. The second has it rejected and reads the string from 61. The
  // third finds the string cleared there and asks 61 once more before it gives up with nullopt.
  EXPECT_THAT(Procedures(), ElementsAre(234, 234, 61, 234, 61, 61));
  // Falling back is not a retry, so no pause is recorded between the requests.
  EXPECT_THAT(clock_.SleepsMs(), IsEmpty());
}

TEST_F(QueriesTest, ResolvesUsersAndAnUnknownOneFailsAtOnce) {
  cluster_.catalog().users.Put({.id = 4000, .name = "ann", .gids = {40, 41}});
  cluster_.catalog().groups.Put({.id = 40, .name = "staff"});
  // The same expectation serves the lookup by name and the one by number, so both must yield the
  // full record, group ids included.
  const auto ann = IsOkAndHolds(FieldsAre(4000, ElementsAre(40, 41), "ann", testing::_));
  EXPECT_THAT(GetUserInfoFromCLDB(client(), "ann"), ann);
  EXPECT_THAT(GetUserInfoFromCLDB(client(), 4000u), ann);
  // User and group are resolved independently: leaving the user out leaves that field empty while
  // the group still becomes 40.
  EXPECT_THAT(GetUserCredsFromCLDB(client(), std::nullopt, "staff"),
              IsOkAndHolds(FieldsAre(std::nullopt, Optional(40))));
  EXPECT_THAT(GetUserInfoFromCLDB(client(), "bob"), StatusIs(ENOENT));
  EXPECT_THAT(GetUserCredsFromCLDB(client(), "bob", "staff"), StatusIs(ENOENT));
  // Status 0 alone does not count as success: ann is in the catalog, yet this scripted answer
  // still ends as ENOENT, and without a retry.
  Script(cldb::ResolveUserProc, Fault().Answer(0));
  EXPECT_THAT(GetUserInfoFromCLDB(client(), "ann"), StatusIs(ENOENT));
  EXPECT_THAT(clock_.SleepsMs(), IsEmpty());

  // EAGAIN, unlike ENOENT, is worth asking again. Two such answers cost a pause of 1 s and then
  // one of 2 s before the third request succeeds.
  Script(cldb::ResolveCredsProc, Fault().Answer(EAGAIN), 2);
  EXPECT_OK(GetUserCredsFromCLDB(client(), "ann", std::nullopt));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000, 2000));
}

// ENOENT from the CLDB says that there is no such thing, which asking again will not change.
TEST_F(QueriesTest, LookupsThatFindNothingEndAfterOneAnswer) {
  const struct {
    uint16_t procedure;
    std::function<Status()> call;
  } cases[] = {
      {cldb::TierLookupProc,
       [&] {
         cldb::TierLookupResponse reply;
         VORN_TRY(GetECVolTierProps(client(), 12, &reply));
         // GetECVolTierProps reports only whether the exchange worked and leaves the CLDB's
         // verdict in the reply, so the verdict is lifted out here to compare both cases alike.
         return Status(reply.status());
       }},
      {cldb::ContainerRootLookupProc, [&] { return client().UpdateCldbInfoFile(); }},
  };
  for (const auto& [procedure, call] : cases) {
    SCOPED_TRACE(procedure);
    // Scripted twice so that a wrongly repeated request would meet ENOENT again and show up in the
    // count, instead of being hidden by a success.
    Script(procedure, Fault().Answer(ENOENT), 2);
    EXPECT_THAT(call(), StatusIs(ENOENT));
    EXPECT_EQ(Sent(procedure), 1u);
    EXPECT_THAT(clock_.SleepsMs(), IsEmpty());
    // The second fault is still unused when the code behaves, and must not linger into the next
    // case.
    cluster_.faults().Clear();
    Forget();
  }
}

TEST_F(QueriesTest, OnlyAMountedVolumeHasAMountPoint) {
  const Fid link = {2049, 40, 7};
  const auto mounted =
      *cluster_.catalog().CreateVolume({.name = "v", .mount_path = "/v", .mount_point = link});
  const auto loose = *cluster_.catalog().CreateVolume({.name = "w"});
  // The last field is false for an ordinary volume and true for the cluster's root volume below.
  EXPECT_THAT(GetVolumeProp(client(), mounted.id), IsOkAndHolds(FieldsAre(link, "v", false)));
  EXPECT_THAT(GetVolumeProp(client(), cluster_.root_volume().id),
              IsOkAndHolds(FieldsAre(testing::_, "vorn.cluster.root", true)));
  // The volume exists but was created without a mount point, and that gives the same ENOENT as a
  // missing one. Other errors, such as the EACCES below, come through unchanged.
  EXPECT_THAT(GetVolumeProp(client(), loose.id), StatusIs(ENOENT));
  Script(cldb::VolumePropertiesLookupProc, Fault().Answer(EACCES));
  EXPECT_THAT(GetVolumeProp(client(), mounted.id), StatusIs(EACCES));
}

TEST_F(QueriesTest, ListsContainersAndRemovesSnapshots) {
  const uint32_t second = NewContainer();
  cldb::VolumeContainersMapResponse page;
  // The listing starts at the given container id. One past the root container leaves that one out,
  // so the page holds the new container alone.
  ASSERT_OK(ListVolumeContainers(client(), second, cluster_.root_volume().root_cid + 1, &page));
  ASSERT_EQ(page.containers_size(), 1);
  EXPECT_EQ(page.containers(0).cid(), second);

  const auto snapshot =
      *cluster_.catalog().CreateSnapshot({.volume_id = cluster_.root_volume().id, .name = "s"});
  CredentialsMsg creds;
  creds.set_uid(0);
  EXPECT_OK(DeleteSnapshot(client(), snapshot.id, creds));
  EXPECT_EQ(LastSent<cldb::SnapshotRemoveRequest>(cldb::SnapshotRemoveProc).creds().uid(), 0);
  // The first call really removed the snapshot, so the same id is now unknown.
  EXPECT_THAT(DeleteSnapshot(client(), snapshot.id, creds), StatusIs(ENOENT));
}

TEST_F(QueriesTest, NothingIsSentWithoutCredentials) {
  // The credentials are obtained before anything is sent. Their error becomes the result of the
  // call, and the log stays empty, even for the container lookup behind GetBinding.
  owner_.credentials_error = Status(ENOENT);
  EXPECT_THAT(cache_->GetBinding(NewContainer()), StatusIs(ENOENT));
  EXPECT_THAT(GetDiskStatusForFid(client(), Fid::VolumeRoot(2049)), StatusIs(ENOENT));
  EXPECT_THAT(Procedures(), IsEmpty());
}

class MessagingTest : public QueriesTest {
 protected:
  // What a callback reported, with the queue it ran on. The queue stays kNoQueue if the callback
  // ran outside the dispatch queues.
  struct Outcome {
    Status status;
    CpuQid queue = kNoQueue;
    std::string reply;
  };

  Outcome SendRaw(uint16_t procedure, const RpcMessage& request) {
    const std::string bytes = request.SerializeAsString();
    Outcome outcome;
    Event done;
    CldbCommManager::SendRequestToCldb(
        *cache_,
        CldbRawRequest{kCldbProgram, procedure, bytes,
                       [&](std::string_view reply) { outcome.reply = reply; }},
        {.pool = "CldbRequest"}, [&](Status status) {
          outcome.status = status;
          outcome.queue = GlobalDispatch::MyCpuQid();
          done.Set();
        });
    // The callbacks write to locals of this function by reference, and the request refers to
    // bytes, so returning earlier would leave them dangling.
    done.Wait();
    return outcome;
  }

  Outcome LookUp(uint32_t cid) {
    cldb::ContainerLookupRequest request;
    request.add_cids(cid);
    return SendRaw(cldb::ContainerLookupProc, request);
  }

  Outcome Assign(const ContainerAssignArgs& args) {
    Outcome outcome;
    Event done;
    CldbCommManager::SendContainerAssignReq(
        *cache_, args, nullptr, [&](Status status, std::string_view reply) {
          // The reply is only a view, so it is copied before Set lets the waiting thread go on.
          outcome = {status, GlobalDispatch::MyCpuQid(), std::string(reply)};
          done.Set();
        });
    done.Wait();
    return outcome;
  }
};

TEST_F(MessagingTest, FailsOverFollowsTheMasterAndGivesUp) {
  cluster_.cldb_node(0).Stop();
  cluster_.SetCldbRole(2, standin::CldbRole::kMaster);
  // Node 0 is down, so the lookup pauses 1 s and succeeds at node 1. It need not reach the master
  // and completes on kCldbQueue.
  EXPECT_THAT(LookUp(2049), FieldsAre(Status::Ok(), kCldbQueue, testing::Not(IsEmpty())));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000));

  cldb::VolumeLookupRequest request;
  request.set_volumename("vorn.cluster.root");
  EXPECT_THAT(SendRaw(cldb::VolumeLookupProc, request),
              FieldsAre(Status::Ok(), kCldbMasterQueue, testing::_));
  // Node 1 answered the container lookup. The volume lookup went there too, was not served by it,
  // and moved on to the master, node 2.
  EXPECT_THAT(Receivers(0), ElementsAre(1, 1, 2));

  cache_->context().set_hard_mount(false);
  StopAllCldbs();
  EXPECT_THAT(LookUp(2049).status, StatusIs(EAGAIN));

  // A cache that has already talked to a CLDB reports EAGAIN when they are all gone, while a new
  // one reports EPIPE.
  cache_ = NewCache();
  EXPECT_THAT(LookUp(2049).status, StatusIs(EPIPE));
}

TEST_F(MessagingTest, ARawReplysStatusIsTheCallersUnlessItIsUnreadable) {
  const Outcome missing = LookUp(99999);
  // The exchange itself succeeded. ENOENT for the unknown container is found only by parsing the
  // bytes.
  EXPECT_OK(missing.status);
  cldb::ContainerLookupResponse reply;
  ASSERT_TRUE(reply.ParseFromString(missing.reply));
  EXPECT_EQ(reply.status(), ENOENT);

  for (const char* bytes : {"", "\xff\xff"}) {
    Script(cldb::ContainerLookupProc, Fault().AnswerBytes(bytes));
    EXPECT_THAT(LookUp(2049).status, StatusIs(EPROTO));
  }

  // The status of a reply that is not known here is not acted upon.
  cldb::ClusterInfoRequest request;
  request.set_inforeqval3(true);
  Script(cldb::ClusterInfoProc, Fault().Answer(EROFS));
  EXPECT_OK(SendRaw(cldb::ClusterInfoProc, request).status);
  EXPECT_EQ(Sent(cldb::ClusterInfoProc), 1);
}

TEST_F(MessagingTest, ARequestThatPausesDoesNotHoldUpItsQueue) {
  // Sleeps now last until the clock is advanced, so the first lookup stays in its pause for as
  // long as the test needs.
  clock_.HoldSleeps();
  Script(cldb::ContainerLookupProc, Fault().Close(standin::When::kBeforeRequest));
  auto paused = std::async(std::launch::async, [&] { return LookUp(2049); });
  // Without this wait the second lookup could run into the scripted close in place of the first.
  EXPECT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_OK(LookUp(2049).status);
  clock_.Advance(1s);
  EXPECT_OK(paused.get().status);
}

TEST_F(MessagingTest, AssignedContainersAreCachedAndARefusalCanBeSeen) {
  const uint32_t cid = NewContainer();
  cldb::ContainerAssignResponse reply;
  cluster_.catalog().Describe(cid, reply.add_containers());
  Script(cldb::ContainerAssignProc, Fault().AnswerWith(reply));
  // The callback ran on a thread that belongs to no dispatch queue, and it received the reply's
  // bytes unchanged.
  EXPECT_THAT(Assign({.value = 2049}),
              FieldsAre(Status::Ok(), kNoQueue, reply.SerializeAsString()));
  // The container was never looked up here, so its three servers can only come from the assign
  // reply.
  EXPECT_EQ(cache_->containers().ValidNumFileServers(cid), 3);
  const auto request = LastSent<cldb::ContainerAssignRequest>(cldb::ContainerAssignProc);
  EXPECT_EQ(IpAddr::From(request.client()), owner_.ClientIp());
  EXPECT_EQ(request.paramone(), 2049);

  Script(cldb::ContainerAssignProc, Fault().Answer(ENOSPC), 2);
  // The same ENOSPC gives Ok with the default arguments, but becomes the status once wants_reply
  // is off. Failing credentials, tested last, are reported even with the defaults.
  EXPECT_OK(Assign({}).status);
  EXPECT_THAT(Assign({.wants_reply = false}).status, StatusIs(ENOSPC));
  owner_.credentials_error = Status(EPERM);
  EXPECT_THAT(Assign({}).status, StatusIs(EPERM));
}

}  // namespace
}  // namespace vorn::fs
