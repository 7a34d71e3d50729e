#include "vorn/containers.h"

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"
#include "rpc/rpc_binding.h"
#include "support/cluster_test.h"
#include "vorn/dangling_files.h"
#include "vorn/key_value.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;
using testing::SizeIs;

// Base fixture. Its container is the root container of the root volume, which the tests use unless
// they create another.
class ContainersTest : public test::ClusterTest {
 protected:
  uint32_t cid() const { return cluster_.root_volume().root_cid; }
  void SetPageSize(uint32_t records) { cluster_.file_servers().settings().page_size = records; }
};

// Adds a filled store to the fixture. With 600 records and pages of 250, a whole scan takes three
// pages of 250, 250 and 100.
class KeyValueTest : public ContainersTest {
 protected:
  static KvStoreKey KeyOf(uint32_t number) {
    KvStoreKey key;
    key.set_type(UintKey);
    key.set_uintkey(number);
    return key;
  }

  // A store in which each of the numbers from 0 to 599 has its digits as value.
  void SetUp() override {
    const Fid root = *files().Find("/");
    CreateKvstoreRequest create;
    root.CopyTo(create.mutable_parent());
    create.set_name("store");
    create.mutable_sattr()->set_mode(0644);
    // The store's key type has to agree with the type that KeyOf puts into its keys.
    create.mutable_sattr()->set_keytype(UintKey);
    CreateKvstoreResponse created;
    ASSERT_OK(client().Call(CreateKvstoreProc, root, create, &created, {.is_update = true}));
    store_ = Fid::From(created.child());

    KvStoreMultiopRequest fill;
    for (uint32_t number = 0; number < 600; ++number) {
      KvMutationMsg* mutation = fill.add_kvmutations();
      mutation->set_is_set(true);
      store_.CopyTo(mutation->mutable_kvsetmsg()->mutable_fid());
      *mutation->mutable_kvsetmsg()->mutable_key() = KeyOf(number);
      mutation->mutable_kvsetmsg()->set_value(std::to_string(number));
    }
    KvStoreMultiopResponse filled;
    ASSERT_OK(client().Call(KvMultiopProc, store_, fill, &filled, {.is_update = true}));
    SetPageSize(250);
  }

  Fid store_;
  KvList list_;
  // Serves both to queue faults for scan calls and to count them in the log.
  const standin::Match scan_ = FileCall(KvstoreScanProc);
};

TEST_F(KeyValueTest, LooksKeysUpAndHandsPagesBack) {
  KvstoreLookupResponse found;
  ASSERT_EQ(LookupKV(&client(), store_, KeyOf(42), &found), 0);
  EXPECT_EQ(found.value(), "42");
  // Keys end at 599, so 600 is the first one that is absent.
  EXPECT_EQ(LookupKV(&client(), store_, KeyOf(600), &found), ENOENT);

  KvstoreScanResponse page;
  // A full page comes back as it came, with ENOSPC and the key to go on from.
  ASSERT_EQ(ScanKVBatch(&client(), store_, KeyOf(300), nullptr, &page), ENOSPC);
  EXPECT_EQ(page.kvmsg(0).value(), "300");
  // The page holds 250 records, 300 to 549, and the cookie names the first key not yet returned.
  EXPECT_EQ(page.cookie().uintkey(), 550u);
  // The null end key of the call above is left out of the request instead of being sent empty.
  EXPECT_FALSE(log().Last(scan_).As<KvstoreScanRequest>().has_endkey());
}

TEST_F(KeyValueTest, AScanPagesAtTheMasterUpToItsLimit) {
  ASSERT_EQ(ScanKV(&client(), store_, {.max_entries = 100}, &list_), 0);
  EXPECT_EQ(list_.kvmsg_size(), 100);
  // The limit of 100 is below the page size of 250, so a single request is enough.
  EXPECT_EQ(log().Count(scan_), 1u);

  // Gives the next scan's first page the status ENOSPC although its records are there. The scan
  // has to take that as a full page and go on.
  faults().Add(scan_,
               Fault().Edit<KvstoreScanResponse>([](auto& page) { page.set_status(ENOSPC); }));
  const KvStoreKey start = KeyOf(10);
  const KvStoreKey end = KeyOf(590);
  ASSERT_EQ(ScanKV(&client(), store_, {.start = &start, .end = &end}, &list_), 0);
  // The start key is included and the end key is not: 10 to 589 makes 580 records. The 100 entries
  // of the earlier scan are gone, so the list is replaced, not extended.
  ASSERT_EQ(list_.kvmsg_size(), 580);
  for (int i = 0; i < 580; ++i) ASSERT_EQ(list_.kvmsg(i).key().uintkey(), i + 10u);
  // One request from the limited scan above, plus three for 580 records: 250, 250 and 80.
  EXPECT_EQ(log().Count(scan_.On(cluster_.MasterOf(cid()).id())), 4u);
}

TEST_F(KeyValueTest, AScanThatDoesNotAdvanceFailsWithWhatItHas) {
  // An empty fault uses up the first page without changing it, so that the next fault hits the
  // second page.
  faults().Add(scan_, Fault());
  faults().Add(scan_, Fault().Edit<KvstoreScanResponse>([](auto& page) { page.clear_cookie(); }));
  EXPECT_EQ(ScanKV(&client(), store_, {}, &list_), EIO);
  // Both pages are kept, 250 records each, even though the second one gave no key to go on from.
  EXPECT_EQ(list_.kvmsg_size(), 500);
}

TEST_F(ContainersTest, ADanglingFileIsMadeAndConfirmed) {
  CredentialsMsg creds;
  creds.set_uid(1000);
  Fid child;
  const NewDanglingFile file = {.cid = cid(), .type = FTRegular, .subtype = FSTRegSpill};
  // Credentials passed explicitly must name a group; a uid alone is refused.
  EXPECT_EQ(CreateDanglingWithTimeout(&client(), file, creds, &child), EINVAL);

  creds.add_gids(100);
  ASSERT_EQ(CreateDanglingWithTimeout(&client(), file, creds, &child), 0);
  // The caller named no timeout, mode or compression type, so the values checked here are filled
  // in on the way. The gid is the one added to the credentials.
  const auto sent = log().Last().As<CreateDanglingWithTimeoutRequest>();
  EXPECT_EQ(sent.timeout(), 7200u);
  EXPECT_EQ(sent.sattr().mode(), 0666u);
  EXPECT_EQ(sent.sattr().gid(), 100u);
  EXPECT_EQ(sent.sattr().compressiontype(), 2u);
  EXPECT_FALSE(sent.has_parent());

  EXPECT_EQ(CreateConfirm(&client(), child), 0);
  // No file with this id was made, so there is nothing to confirm.
  EXPECT_EQ(CreateConfirm(&client(), {cid(), 9999, 1}), ESTALE);

  ASSERT_EQ(CreateDanglingWithTimeout(&client(), cid(), 0, &child), 0);
  EXPECT_FALSE(log().Last().As<CreateDanglingWithTimeoutRequest>().sattr().compression());

  // A caller of the call-back forms may hand in credentials that name no group.
  ThreadUserRecord groupless = {.uid = 4711, .may_lack_groups = true};
  // The short form takes no credentials, so the uid in the request comes from this identity.
  // Lacking a group, it leaves the gid field unset, where explicit credentials without a group
  // gave EINVAL.
  const ScopedIdentity user{Identity(std::move(groupless))};
  ASSERT_EQ(CreateDanglingWithTimeout(&client(), cid(), 0, &child), 0);
  const auto owned = log().Last().As<CreateDanglingWithTimeoutRequest>();
  EXPECT_EQ(owned.sattr().uid(), 4711u);
  EXPECT_FALSE(owned.sattr().has_gid());
}

TEST_F(ContainersTest, StripeletsAreMadeByCountOrByNameAndIgnoreHardMount) {
  Stripelets result;
  ASSERT_EQ(CreateStripelets(&client(), cid(), 5, &result), 0);
  // Copied because the later calls write into the same result.
  const std::vector<Fid> made = result.fids;
  ASSERT_THAT(made, SizeIs(5));

  // Emptied so that the zero count below proves that both bad lists, the empty one and the one
  // mixing two containers, are refused before anything is sent.
  log().Clear();
  EXPECT_EQ(DeleteStripelets(&client(), {}, &result), EINVAL);
  EXPECT_EQ(DeleteStripelets(&client(), {made[0], {cid() + 1, 32, 1}}, &result), EINVAL);
  EXPECT_EQ(log().Count(), 0u);

  ASSERT_EQ(DeleteStripelets(&client(), made, &result), 0);
  // The names lie in the same object that receives the result, so they have to be read before it
  // is overwritten.
  ASSERT_EQ(CreateStripelets(&client(), cid(), result.fids, &result), 0);
  EXPECT_EQ(result.fids, made);

  log().Clear();
  faults().Add(FileCall(), Fault().Answer(kErrServerRetry), standin::kAlways);
  EXPECT_EQ(CreateStripelets(&client(), cid(), 1, &result), EAGAIN);
  // The server asks for a retry without end, yet the call gives up after three requests.
  EXPECT_EQ(log().Count(), 3u);
}

TEST_F(ContainersTest, InodesAreListedPageByPage) {
  std::set<uint32_t> expected;
  for (int i = 0; i < 7; ++i) expected.insert(files().MakeFile("/f" + std::to_string(i)).cinum);
  SetPageSize(3);

  // The cookie starts empty and carries the position from page to page until eof is set. A failed
  // insert would mean that an inode was listed twice.
  std::set<uint32_t> listed;
  InodeIteratorCookie cookie;
  for (bool eof = false; !eof;) {
    InodeListMsg page;
    ASSERT_EQ(GetInodes(&client(), cid(), 0, &cookie, &eof, &page), 0);
    for (const InodeMetadata& inode : page.inodes())
      ASSERT_TRUE(listed.insert(inode.cinum()).second);
  }
  // The container may hold inodes besides the seven files, hence a superset and not equality.
  EXPECT_THAT(listed, testing::IsSupersetOf(expected));
  EXPECT_FALSE(cookie.has_cinum());

  std::vector<MiniInodeMsg> inodes;
  bool more = false;
  ASSERT_EQ(
      GetInodesLight(&client(), cid(), (uint64_t{1} << 32) + *expected.begin(), 6, &inodes, &more),
      0);
  // Six is twice the page size of 3 and one less than the files made, so the limit ends the
  // listing while more remains.
  EXPECT_THAT(inodes, SizeIs(6));
  EXPECT_TRUE(more);
}

TEST_F(ContainersTest, TheSnapshotListEndsWithTheContainerItself) {
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_OK(
        cluster_.catalog().CreateSnapshot({.volume_id = cluster_.root_volume().id, .name = name}));
  }
  SetPageSize(2);

  SnapshotList list;
  ASSERT_EQ(GetSnapshotList(&client(), cid(), &list), 0);
  // Five snapshots and the container itself make six entries, which is three pages of two.
  EXPECT_EQ(log().Count(FileCall()), 3u);
  ASSERT_EQ(list.snapcids_size(), 6);
  EXPECT_EQ(list.snapcids(5).snapid(), 1u);
  EXPECT_EQ(list.snapcids(5).snapcid(), cid());

  faults().Add(FileCall(),
               Fault().Edit<GetSnapshotListResponse>([](auto& page) { page.clear_cookie(); }));
  EXPECT_EQ(GetSnapshotList(&client(), cid(), &list), EIO);
  // This call appends: the six entries from before stay, and the two of the page that lost its
  // cookie are added before EIO is returned.
  EXPECT_EQ(list.snapcids_size(), 8);
}

TEST_F(ContainersTest, APurgeHandsStaleContainersBack) {
  TieredDataPurgeRequest request;
  std::vector<uint32_t> stale;
  EXPECT_EQ(SendTieredDataPurgeReq(&client(), cid(), &request, &stale), EINVAL);
  request.add_vcdlists();
  EXPECT_EQ(SendTieredDataPurgeReq(&client(), cid(), &request, &stale), 0);
  EXPECT_FALSE(log().Last().As<TieredDataPurgeRequest>().has_creds());

  // Stale containers turn a successful status into ESTALE, while a failure keeps its own code. The
  // list is handed back in both cases, and replaced rather than extended, since the second round
  // again finds just 7 and 8.
  for (const auto& [status, result] : {std::pair(0, ESTALE), std::pair(EACCES, EACCES)}) {
    TieredDataPurgeResponse reply;
    reply.set_status(status);
    reply.add_stalecids(7);
    reply.add_stalecids(8);
    faults().Add(FileCall(), Fault().AnswerWith(reply));
    EXPECT_EQ(SendTieredDataPurgeReq(&client(), cid(), &request, &stale), result);
    EXPECT_THAT(stale, ElementsAre(7, 8));
  }
}

TEST_F(ContainersTest, TheToolsRequestsReachTheRightServer) {
  const uint32_t other = cluster_.catalog().CreateContainer(cluster_.root_volume().id).id;
  TieredAuditRequest audit;
  audit.mutable_primaryfid()->set_cid(cid());
  audit.mutable_fileletfid()->set_cid(other);
  TieredAuditResponse audited;
  ASSERT_EQ(SendTieredAuditReq(&client(), &audit, &audited), 0);
  // The request goes to the master of the filelet's container, not to that of the primary file.
  EXPECT_EQ(log().Last().node, cluster_.MasterOf(other).id());
  EXPECT_TRUE(log().Last().creds);

  ContainerInitiateOffloadResponse started;
  started.set_readcookie(77);
  faults().Add(FileCall(), Fault().AnswerWith(started));
  // Three refusals for the three calls that follow, one apiece, so none of them may retry on
  // EPERM.
  faults().Add(FileCall(), Fault().Answer(EPERM), 3);
  uint64_t cookie = 0;
  EXPECT_EQ(GetOffloadReadCookie(&client(), cid(), &cookie), 0);
  EXPECT_EQ(GetOffloadReadCookie(&client(), cid(), &cookie), EPERM);
  // The refused second call leaves the cookie of the first one in place.
  EXPECT_EQ(cookie, 77u);

  ContainerVcdStatsResponse stats;
  EXPECT_EQ(GetContainerVcdStats(&client(), cid(), &stats), EPERM);
  ContainerVcdListRequest list;
  list.set_cid(cid());
  ContainerVcdListResponse vcds;
  EXPECT_EQ(GetVcdListFromContainer(&client(), &list, &vcds), EPERM);
}

TEST_F(ContainersTest, StripesAreAllocatedAndDeletedAtAGateway) {
  standin::Service service(TRELGatewayServerProgramId);
  service.Add(trelgateway::CGAllocStripeProc,
              [](standin::Call&, const trelgateway::CGAllocStripeRequest& request,
                 trelgateway::CGAllocStripeResponse* reply) {
                // Numbers the stripes from 0, so group 9 with two stripes gives {9, 0, 1} and {9,
                // 1, 1}.
                for (uint32_t i = 0; i < request.numstripes(); ++i)
                  Fid{request.cgid(), i, 1}.CopyTo(reply->add_stripeids());
                return Status::Ok();
              });
  // Declared after the service it points to, so that it is destroyed first.
  standin::Node node({&service}, cluster_.AsMember());
  VorClient* const own = &client();
  RpcBinding* gateway = RpcBinding::GetBindingTo({.ips = {IpAddr::FromNumeric("127.0.0.1")},
                                                  .port = node.port(),
                                                  .cluster_name = cluster_.name()});

  std::vector<Fid> stripes;
  // A single EAGAIN, which the allocation has to get past by trying again.
  faults().Add({TRELGatewayServerProgramId}, Fault().Answer(EAGAIN));
  ASSERT_EQ(ECAllocStripe(own, gateway, 9, 2, &stripes), 0);
  EXPECT_THAT(stripes, ElementsAre(Fid{9, 0, 1}, Fid{9, 1, 1}));

  // One refusal for the deletion and one for the allocation after it. The failed allocation also
  // empties the list that held two stripes.
  faults().Add({TRELGatewayServerProgramId}, Fault().Answer(EACCES), 2);
  EXPECT_EQ(ECDeleteStripe(own, gateway, 9, stripes), EACCES);
  EXPECT_EQ(log().Last().As<trelgateway::CGDeleteStripeRequest>().stripeids_size(), 2);
  EXPECT_EQ(ECAllocStripe(own, gateway, 9, 2, &stripes), EACCES);
  EXPECT_THAT(stripes, ElementsAre());
}

TEST_F(ContainersTest, AVolumesContainersAreListedByPages) {
  const uint32_t volume = cluster_.root_volume().id;
  const uint32_t second = cluster_.catalog().CreateContainer(volume).id;
  int32_t start = 0;
  ContainerListPage first;
  ASSERT_EQ(GetContainerList(&client(), static_cast<int32_t>(volume), false, 1, &start, &first), 0);
  EXPECT_THAT(first.cids, ElementsAre(cid()));
  EXPECT_TRUE(first.has_more);
  // The start is moved past the last container returned, so passing it on unchanged continues the
  // listing without repeating that one.
  EXPECT_EQ(start, static_cast<int32_t>(cid()) + 1);

  ContainerListPage rest;
  ASSERT_EQ(GetContainerList(&client(), static_cast<int32_t>(volume), true, 10, &start, &rest), 0);
  // With the flag set to true the containers arrive as infos and the plain id list stays empty.
  ASSERT_THAT(rest.infos, SizeIs(1));
  EXPECT_EQ(static_cast<uint32_t>(rest.infos[0].cid()), second);
  EXPECT_THAT(rest.cids, ElementsAre());
  EXPECT_FALSE(rest.has_more);
}

TEST_F(ContainersTest, ASnapshotContainerLeadsToItsReadWriteContainer) {
  const Fid snapshot = files().MakeSnapshot(standin::kRootVolumeName, "s");
  // Starts at a value that is no result, so that the zero below shows that success is written too.
  int error = -1;
  EXPECT_EQ(GetRWContainerId(&client(), cid(), &error), cid());
  EXPECT_EQ(error, 0);
  // Ids outside the range of snapshot containers come back unchanged and without a lookup. The
  // upper edge is exact: 2147483601 is returned as it is, while 2147483600 below gives 0 and
  // ENOENT.
  for (const uint32_t outside : {256000048u, 2147483601u}) {
    EXPECT_EQ(GetRWContainerId(&client(), outside, &error), outside);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(log().Count(standin::CldbCall(cldb::ContainerLookupProc)), 0);

  EXPECT_EQ(GetRWContainerId(&client(), snapshot.cid, &error), cid());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(GetRWContainerId(&client(), 2147483600u, &error), 0);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace vorn::fs
