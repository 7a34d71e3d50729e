#include "either_form.h"
#include "file/names/container_size.h"
#include "file/names/mount_paths.h"
#include "file/names/path_walker.h"
#include "file/names/snapshots.h"
#include "file/names/volume_mounts.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/disk_status.h"

namespace vorn::fs {
namespace {

using standin::CldbCall;
using standin::Fault;
using standin::FileCall;
using test::IsOkAndHolds;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

using VolumesTest = test::ClusterTest;

TEST_F(VolumesTest, MountsAndLinksLeadIntoAVolumeUntilTheyAreRemoved) {
  const Fid root = Fid::VolumeRoot(cluster_.catalog().CreateVolume({.name = "v"})->root_cid);
  const Fid dir = files().MakeDirectory("/d");
  VolumeMounts mounts(client());
  ASSERT_OK(mounts.MountVolume(
      {.parent = dir, .name = "mount", .path = "/d/mount", .volume = "v", .mode = 0755}));
  ASSERT_OK(mounts.createVolLink("v", dir, "link", /*writable=*/true, false));
  EXPECT_EQ(client().Attached<PathWalker>().LookupFid("/d/mount").fid, root);
  EXPECT_EQ(client().Attached<PathWalker>().LookupFid("/d/link").fid, root);

  // The name is taken, so the call fails, but its request has still been sent and the log shows
  // what a link that is not writable asks for.
  EXPECT_EQ(mounts.createVolLink("v", dir, "link", /*writable=*/false, true), EEXIST);
  const auto mirror = log().Last(FileCall(VolLinkAddProc)).As<VolLinkAddRequest>().sattr();
  EXPECT_EQ(mirror.vollinkattr().type(), VolLinkAttrTypeMirror);
  EXPECT_EQ(mirror.mode(), 0666u);

  ASSERT_OK(mounts.deleteVolLink(dir, "link"));
  ASSERT_OK(mounts.UnmountVolume(dir, "mount", "v"));
  EXPECT_EQ(mounts.UnmountVolume(dir, "mount", "v"), ENOENT);
  EXPECT_THAT(files().List("/d"), IsEmpty());
}

TEST_F(VolumesTest, APathTwoMountsDeepTakesThreeRequestsOfEachKind) {
  files().MountVolume("/a/one", "v1");
  files().MountVolume("/a/one/b/two", "v2");
  const std::string path = "/a/one/b/two/file";
  const Fid file = files().MakeFile(path);
  const Fid other = files().MakeFile(path + "2");
  MountPaths paths(client());
  const auto requests = [&] {
    return std::pair(log().Count(FileCall(GetPathForFidProc)),
                     log().Count(CldbCall(cldb::VolumePropertiesLookupProc)));
  };

  // An empty cache gives no path but is no failure. The counts below also show that this call sent
  // no request.
  EXPECT_THAT(paths.GetMountPath(file, {.use_cache = true, .cache_only = true}),
              IsOkAndHolds(std::nullopt));
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(paths.GetMountPath(file, {.use_cache = true}), IsOkAndHolds(Optional(path)));
    // The path is put together from three stretches: from the file to the root of v2, from that
    // mount to the root of v1, and from there to the top. Each takes one path request and one
    // volume look-up. The second round adds none, as the whole path is cached.
    EXPECT_THAT(requests(), testing::Pair(3, 3));
  }
  EXPECT_THAT(paths.GetMountPath(other, {.use_cache = true}), IsOkAndHolds(Optional(path + "2")));
  // Another file in the same volume needs its three path requests again, but the properties of the
  // volumes are already known.
  EXPECT_THAT(requests(), testing::Pair(6, 3));

  // A path already cached is replaced only if the update is forced.
  paths.NewFidPath(file, "/ignored", /*force_update=*/false);
  EXPECT_THAT(paths.GetMountPath(file, {.use_cache = true}), IsOkAndHolds(Optional(path)));
  paths.NewFidPath(file, "/told", /*force_update=*/true);
  EXPECT_THAT(paths.GetMountPath(file, {.use_cache = true}), IsOkAndHolds("/told"));
  // Without use_cache the servers are asked again, so the path told above does not show.
  EXPECT_THAT(paths.GetMountPath(file), IsOkAndHolds(Optional(path)));
}

TEST_F(VolumesTest, APathThatIsTooLongOrCircularIsAFailure) {
  std::string deep;
  // Four times 251 characters, a slash and 18 more make 1023, the longest path that is accepted;
  // the extra "f" below makes 1024.
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(250, 'd');
  deep += "/" + std::string(18, 'f');
  MountPaths paths(client());
  EXPECT_THAT(paths.GetMountPath(files().MakeFile(deep)), IsOkAndHolds(Optional(deep)));
  EXPECT_EQ(paths.GetMountPath(files().MakeFile(deep + "f")).status(), ENAMETOOLONG);

  const Fid root = files().MountVolume("/vol", "v");
  // Each reply names the volume's own root as the directory it is mounted in, so climbing from the
  // root leads back to it. The fault has to last, as a single true reply would let the climb get
  // out.
  faults().Add(CldbCall(cldb::VolumePropertiesLookupProc),
               Fault().Edit<cldb::VolumePropertiesLookupResponse>([&](auto& reply) {
                 root.CopyTo(reply.mutable_volproperties()->mutable_mountdirfid());
               }),
               standin::kAlways);
  EXPECT_EQ(paths.GetMountPath(root).status(), ELOOP);
}

TEST_F(VolumesTest, AContainersSizeIsGivenInBytes) {
  faults().Add(FileCall(ContainerStatProc),
               Fault().Edit<ContainerStatResponse>([](auto& reply) { reply.set_numblocks(3); }));
  // 3 blocks of 8192 bytes make 24576.
  EXPECT_THAT(GetNameContainerSize(client(), *files().Find("/")), IsOkAndHolds(24576u));
}

class SnapshotsTest : public test::ClusterTest {
 protected:
  // The volume is mounted so that the tests can list its ".snapshot" directory.
  SnapshotsTest() {
    const standin::VolumeRecord volume = *cluster_.catalog().CreateVolume({.name = "v"});
    files().MountVolume("/vol", "v");
    snapshot_ = {"v", volume.id, volume.root_cid, "monday"};
  }

  Status Take() { return Snapshots(client()).createSnapshot(snapshot_); }

  SnapshotRequest snapshot_;
};

TEST_F(SnapshotsTest, ARepeatRecognisesItsOwnSnapshotAndNoOther) {
  // The connection closes after the snapshot is made but before the reply, so the request is sent
  // twice. The repeat finds the name in place and must take it for its own success.
  faults().Add(FileCall(SnapVolumeV2Proc), Fault().Close(standin::When::kBeforeReply));
  ASSERT_OK(Take());
  EXPECT_EQ(log().Count(FileCall(SnapVolumeV2Proc)), 2u);
  EXPECT_THAT(files().List("/vol/.snapshot"), ElementsAre("monday"));

  // Once the clock has moved on, the same call is a new request, and the existing snapshot is no
  // longer its own.
  clock_.Advance(Millis(1));
  EXPECT_EQ(Take(), EEXIST);
  faults().Add(FileCall(SnapVolumeV2Proc), Fault().Answer(EEXIST));
  EXPECT_EQ(Take(), EEXIST);
}

TEST_F(SnapshotsTest, AnIncompleteOneIsDeletedAndMadeAgainAfterGrowingPauses) {
  cluster_.file_servers().settings().incomplete_snapshots = 21;
  ASSERT_OK(Take());
  const auto pauses = clock_.SleepsMs();
  ASSERT_EQ(pauses.size(), 21u);
  // The pauses fit steps of 4000 ms: the 20th is 20 × 4000 = 80000, and the 21st starts again at
  // 4000.
  EXPECT_THAT((std::vector{pauses[0], pauses[1], pauses[19], pauses[20]}),
              ElementsAre(4000, 8000, 80000, 4000));
  EXPECT_THAT(files().List("/vol/.snapshot"), ElementsAre("monday"));
}

TEST_F(SnapshotsTest, AnIncompleteOneThatCannotBeDeletedIsAFailure) {
  cluster_.file_servers().settings().incomplete_snapshots = 1;
  faults().Add(CldbCall(cldb::SnapshotRemoveProc), Fault().Answer(EPERM));
  // The caller gets the EEXIST of the snapshot in the way, not the EPERM of the failed removal.
  EXPECT_EQ(Take(), EEXIST);
}

class DiskStatusTest : public test::ClusterTest {
 protected:
  // More is used than there is capacity, so that clipping can be seen.
  DiskStatusTest() {
    cluster_.cldb().Configure([](standin::CldbSettings& settings) {
      settings.capacity_mb = 3;
      settings.used_mb = 5;
    });
  }

  Status AskAbout(const Fid& fid) {
    const FidMsg message = fid.ToMsg();
    return test::Await(async::GetDiskStatusForFid, &client(), &message, &capacity_, &used_,
                       nullptr);
  }

  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
};

TEST_F(DiskStatusTest, TheUseIsClippedOnlyToACapacityThatIsAskedFor) {
  ASSERT_OK(test::Await(async::GetDiskStatus, &client(), &capacity_, &used_, nullptr));
  EXPECT_EQ(capacity_, 3145728u);
  // 5 MB in use are cut to the capacity of 3 × 1048576 = 3145728 bytes. With a null capacity, as
  // in the next call, the full 5 MB come back.
  EXPECT_EQ(used_, 3145728u);
  ASSERT_OK(test::Await(async::GetDiskStatus, &client(), nullptr, &used_, nullptr));
  EXPECT_EQ(used_, 5u << 20);
  EXPECT_EQ(test::Await(async::GetDiskStatus, &client(), nullptr, nullptr, nullptr), EINVAL);
}

TEST_F(DiskStatusTest, AFileHasItsVolumesQuotaOrElseTheClustersFigures) {
  const auto volume = *cluster_.catalog().CreateVolume({.name = "v", .quota_mb = 7});
  ASSERT_OK(AskAbout(Fid::VolumeRoot(volume.root_cid)));
  // The quota of 7 MB is given, although the cluster as a whole has only 3.
  EXPECT_EQ(capacity_, 7u << 20);

  // No volume has this container, so the figures of the cluster are used.
  const Fid in_no_volume = Fid::VolumeRoot(999'999);
  ASSERT_OK(AskAbout(in_no_volume));
  EXPECT_EQ(capacity_, 3u << 20);

  // Nothing is left to fall back on when the cluster's figures are refused, so that failure is
  // returned.
  faults().Add(CldbCall(cldb::ClusterInfoProc), Fault().Answer(EPERM));
  EXPECT_EQ(AskAbout(in_no_volume), EPERM);
}

}  // namespace
}  // namespace vorn::fs
