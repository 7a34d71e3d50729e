/*
 * Checks how volumes are attached to the tree, replaced and snapshotted, and how this shows in
 * paths, walks and container sizes. Requests go to the file servers, while the catalog creates
 * volumes, drops snapshots and supplies the records to compare with. Requests about a link go to
 * the container of the directory that holds it, not to the volume behind it.
 */
#include "proto/fileserver.pb.h"
#include "standin/fileserver/fixture.h"

namespace vorn::standin {
namespace {

class VolumeTest : public FileServerTest {
 protected:
  int Mount(const std::string& path, const std::string& volume) {
    fs::VolMountRequest request;
    request.set_volname(volume);
    request.set_pathname(path);
    return SendAbout<fs::VolMountResponse>(path, fs::VolMountProc, request).status();
  }

  int Unmount(const std::string& path) {
    return SendAbout<fs::VolUnmountResponse>(path, fs::VolUnmountProc, fs::VolUnmountRequest())
        .status();
  }

  // For links that are no mount points. `Unmount` is its counterpart for mount points, and each
  // answers EINVAL to the other's kind.
  int RemoveLink(const std::string& path) {
    const fs::VolLinkRemoveRequest request;
    return SendAbout<fs::VolLinkRemoveResponse>(path, fs::VolLinkRemoveProc, request).status();
  }

  fs::GetPathForFidResponse PathOf(const fs::Fid& fid) {
    fs::GetPathForFidRequest request;
    fid.CopyTo(request.mutable_node());
    return Send<fs::GetPathForFidResponse>(fid, fs::GetPathForFidProc, request);
  }

  // Snapshots the cluster's root volume. The verifier is stored with the snapshot, so that a
  // caller who meets EEXIST can tell whether it was their own request.
  fs::SnapVolumeResponse Snapshot(const std::string& name, uint64_t verifier) {
    fs::SnapVolumeV2Request request;
    request.set_snapname(name);
    request.set_volid(cluster_.root_volume().id);
    request.set_rootcid(cluster_.root_volume().root_cid);
    request.set_verifier(verifier);
    return Send<fs::SnapVolumeResponse>(FidOf("/"), fs::SnapVolumeV2Proc, request);
  }

  VolumeRecord VolumeNamed(const std::string& name) {
    return cluster_.catalog().FindVolume(name).value();
  }
};

TEST_F(VolumeTest, MountPointsLeadFromAFileBackToTheClustersRoot) {
  files_.MakeDirectory("/mnt");
  EXPECT_EQ(Mount("/mnt/v", "v"), ENOENT);
  ASSERT_TRUE(cluster_.catalog().CreateVolume({.name = "v"}).ok());
  EXPECT_EQ(Mount("/mnt/v", "v"), 0);
  EXPECT_EQ(Mount("/again", "v"), EBUSY);
  const fs::Fid file = files_.MakeFile("/mnt/v/a/f", "kept");

  // A path ends at the root of its volume. The caller gets the rest by asking for the volume's
  // mount point, here /mnt/v, and joining the two.
  EXPECT_EQ(PathOf(file).path(), "/a/f");
  EXPECT_EQ(PathOf(file).volid(), VolumeNamed("v").id);
  EXPECT_EQ(PathOf(VolumeNamed("v").mount_point).path(), "/mnt/v");
  // The root of a mounted volume has an empty path, unlike the cluster's root.
  EXPECT_EQ(PathOf(FidOf("/mnt/v")).path(), "");
  EXPECT_EQ(PathOf(FidOf("/")).path(), "/");

  EXPECT_EQ(RemoveLink("/mnt/v"), EINVAL);
  EXPECT_EQ(Unmount("/mnt/v"), 0);
  EXPECT_EQ(Mount("/again", "v"), 0);
  // Unlinking a mount point also unmounts the volume, as the cleared mount path shows.
  EXPECT_EQ(Unlink("/again"), 0);
  EXPECT_EQ(VolumeNamed("v").mount_path, "");
  // The volume has no path now, so the file is read by its fid.
  EXPECT_EQ(files_.Contents(file.ToString()), "kept");
}

TEST_F(VolumeTest, AVolumeLinkKeepsItsTypeAndIsNoMountPoint) {
  fs::VolLinkAddRequest request;
  // No such volume exists, and the link is made all the same.
  request.set_volname("elsewhere");
  request.mutable_sattr()->mutable_vollinkattr()->set_type(fs::VolLinkAttrTypeMirror);
  EXPECT_EQ(SendAbout<fs::VolLinkAddResponse>("/l", fs::VolLinkAddProc, request).status(), 0);
  EXPECT_EQ(Walk(FidOf("/"), {"l"}).results(0).attr().vollinkattr().type(),
            fs::VolLinkAttrTypeMirror);
  EXPECT_EQ(Unmount("/l"), EINVAL);
  EXPECT_EQ(RemoveLink("/l"), 0);
}

TEST_F(VolumeTest, ARecreatedVolumeHasAnotherRootAndTheOldOneIsGone) {
  const fs::Fid old_root = files_.MountVolume("/vol", "v");
  files_.MakeFile("/vol/f");
  // Looked up while the old container still exists, to ask the same server again later.
  Node& server = cluster_.MasterOf(old_root.cid);
  EXPECT_NE(files_.RecreateVolume("v").cid, old_root.cid);
  // The mount point already leads to the new root, which is empty.
  EXPECT_EQ(Walk(FidOf("/vol"), {"f"}).status(), ENOENT);

  fs::GetattrRequest request;
  old_root.CopyTo(request.mutable_node());
  EXPECT_EQ(SendTo<fs::GetattrResponse>(server, fs::GetattrProc, request).status(), ENODEV);
}

TEST_F(VolumeTest, ASnapshotIsAFrozenCopyInContainersOfItsOwn) {
  const std::string before(100000, 'b');
  files_.MakeFile("/d/f", before);
  const fs::Fid chunk = files_.Chunks("/d/f").at(0);
  ASSERT_EQ(Snapshot("s", 7).status(), 0);
  // Changes bytes that the snapshot shares with the file, and the removal then takes away the
  // original. The snapshot has to survive both.
  files_.Write("/d/f", 70000, "after");
  files_.Remove("/d");

  const auto walk = Walk(FidOf("/"), {".snapshot", "s", "d"});
  // The walk stops at "s", the root of the snapshot, since it lies in another container. Only
  // ".snapshot" and "s" have results.
  ASSERT_EQ(walk.pstatus(), fs::WalkAbortedAtContainer);
  EXPECT_EQ(walk.results(0).node().cinum(), 17u);
  EXPECT_EQ(walk.results(1).snapmap().snapcid(), walk.results(1).node().cid());
  EXPECT_EQ(walk.results(1).snapmap().rwcid(), FidOf("/").cid);
  EXPECT_EQ(files_.Contents("/.snapshot/s/d/f"), before);

  const auto map = ChunkMap(FidOf("/.snapshot/s/d/f"));
  ASSERT_EQ(map.snapmapentry_size(), 1);
  EXPECT_EQ(map.snapmapentry(0).snapcid(), map.fid(0).cid());
  // The map pairs the snapshot's container with the one the chunk was copied from, whose fid was
  // noted before the change.
  EXPECT_EQ(map.snapmapentry(0).rwcid(), chunk.cid);
  EXPECT_EQ(Getattr(fs::Fid::From(map.fid(0))).attr().type(), fs::FTFilelet);
  EXPECT_EQ(Create("/.snapshot/s/g").status(), EROFS);
  EXPECT_EQ(Create("/.snapshot/g").status(), EROFS);
}

TEST_F(VolumeTest, ARepeatedSnapshotTellsWhoseItIsAndWhetherItIsComplete) {
  // The first snapshot stays unfinished, and only that one: the next request under this name
  // completes.
  cluster_.file_servers().settings().incomplete_snapshots = 1;
  const auto first = Snapshot("s", 7);
  EXPECT_EQ(first.status(), EEXIST);
  EXPECT_TRUE(first.snapshotinfo().snapcreateinprogress());

  // Frees the name, so that the same request can succeed.
  ASSERT_TRUE(cluster_.catalog().RemoveSnapshot(first.snapshotinfo().snapshotid()));
  EXPECT_EQ(Walk(FidOf("/"), {".snapshot", "s"}).status(), ENOENT);
  EXPECT_EQ(Snapshot("s", 7).status(), 0);
  const auto repeated = Snapshot("s", 8);
  EXPECT_EQ(repeated.status(), EEXIST);
  // The reply carries the verifier of the request that made the snapshot, 7, not the 8 just sent.
  EXPECT_EQ(repeated.snapshotinfo().createverifier(), 7u);
  EXPECT_FALSE(repeated.snapshotinfo().snapcreateinprogress());
  EXPECT_THAT(files_.List("/.snapshot"), ::testing::ElementsAre("s"));
}

TEST_F(VolumeTest, AContainersSizeCountsOnlyItsOwnBlocks) {
  const auto blocks = [&] {
    fs::ContainerStatRequest request;
    request.set_cid(FidOf("/").cid);
    return Send<fs::ContainerStatResponse>(FidOf("/"), fs::ContainerStatProc, request).numblocks();
  };
  const uint64_t before = blocks();
  files_.MakeFile("/f", std::string(1 << 20, 'x'));
  // Of the 1048576 bytes, only the first 65536 count here, as 8 blocks of 8192, and one more block
  // comes with the file. The other 983040 bytes belong to chunks in other containers.
  EXPECT_EQ(blocks(), before + 1 + 65536 / 8192);
}

}  // namespace
}  // namespace vorn::standin
