/*
 * Checks how file attributes and user identities cross between Java and the native library. The
 * C++ side sets up users, groups and files, passes file ids and other values it alone knows as
 * arguments, and leaves the comparison to the Java checks; what the calls changed or sent is then
 * read from the cluster.
 */
#include "api/jni/java_test.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

constexpr uint32_t kAnn = 54001;

class AttributeNatives : public JavaTest {
 protected:
  // The user and group are registered with names, so that a check can meet vorn-ann and vorn-staff
  // as well as the numbers. The file's group 7070 is not among the user's own groups.
  AttributeNatives() {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70}});
    cluster_.catalog().groups.Put({.id = 7070, .name = "vorn-staff"});
    files().MakeDirectory("/g");
    fid_ = files().MakeFile("/g/f", "eleven byte",
                            {.mode = 0640, .uid = kAnn, .gid = 7070, .chunk_size = 1 << 20});
    files().MakeSymlink("/g/l", "f");
  }

  standin::FileView& files() { return cluster_.files(); }

  fs::Fid fid_;
};

TEST_F(AttributeNatives, GetattrDescribesFilesLinksAndDirectories) {
  EXPECT_TRUE(RunJava("AttrChecks.getattr", {fid_.ToString()}));
}

TEST_F(AttributeNatives, GetattrPutsEachValueInItsPlace) {
  // Every number differs from every other, so that no two arguments can change places unseen.
  const fs::Fid fid =
      files().MakeFile("/g/all", "eleven byte", {.mode = 0641, .uid = kAnn, .gid = 7070});
  const auto time = [](uint32_t seconds, uint32_t tenths) {
    fs::FileTimeMsg at;
    at.set_sec(seconds);
    at.set_husec(tenths);
    return at;
  };
  files().Edit("/g/all", [&](fs::AttrMsg& attr) {
    attr.set_nlink(3);
    attr.set_replication(2);
    attr.set_chunksize(1 << 21);
    *attr.mutable_atime() = time(1000, 10);
    *attr.mutable_mtime() = time(2000, 20);
    *attr.mutable_ctime() = time(3000, 30);
    // The three parts of the parent's id differ too, so a swap among them would show.
    attr.mutable_parent()->set_cid(9001);
    attr.mutable_parent()->set_cinum(9002);
    attr.mutable_parent()->set_uniq(9003);
    attr.set_compression(true);
    attr.set_compressiontype(2);
    attr.set_attrflag36(true);
    attr.set_userflag(true);
    attr.set_wiresecurityenabled(false);
    attr.set_diskflushenabled(false);
    attr.set_major_(17);
    attr.set_minor_(18);
  });
  files().MakeFile("/g/flags");
  // Booleans cannot all be distinct, so this file carries four of them the other way round. A flag
  // that is fixed at one value, or exchanged with one of opposite value, then fails on one of the
  // two files.
  files().Edit("/g/flags", [](fs::AttrMsg& attr) {
    attr.set_attrflag36(false);
    attr.set_userflag(false);
    attr.set_wiresecurityenabled(true);
    attr.set_diskflushenabled(true);
  });
  files().MountVolume("/mnt/vdata", "vdata");
  const fs::Fid link = files().MakeVolumeLink("/g/w", "vdata", fs::VolLinkAttrTypeWritable);
  // The block count is not set by the edit above, so it is read back and handed to Java as the
  // expected value.
  const std::string blocks = std::to_string(files().Attributes("/g/all").nblocks());
  EXPECT_TRUE(RunJava("AttrChecks.allValues", {fid.ToString(), blocks, link.ToString()}));
}

TEST_F(AttributeNatives, SetattrByPathAndByFileId) {
  EXPECT_TRUE(RunJava("AttrChecks.setattr", {fid_.ToString()}));
  // The file started as 0640. The mask keeps the set-id and sticky bits in view, so one set by
  // mistake would fail.
  EXPECT_EQ(files().Attributes("/g/f").mode() & 07777, 0604u);
}

// A secure cluster whose ticket may act for other users.
class IdentityNatives : public JavaTest {
 protected:
  IdentityNatives() : JavaTest({.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70, 71}});
    cluster_.Login({.can_impersonate = true});
    // Open to everyone, so the impersonated user can create a file there.
    cluster_.files().MakeDirectory("/ann", {.mode = 0777});
  }
};

TEST_F(IdentityNatives, AnImpersonatedUsersIdsTravelWithTheRequests) {
  // Drops the requests of the setup, leaving only those made by the Java run.
  cluster_.log().Clear();
  EXPECT_TRUE(RunJava("AttrChecks.impersonation"));
  EXPECT_EQ(cluster_.files().Attributes("/ann/f").uid(), kAnn);
  size_t asAnn = 0;
  for (const standin::Request& request : cluster_.log().Requests(standin::FileCall())) {
    if (!request.creds || request.creds->uid != kAnn) continue;
    ++asAnn;
    // Group 71 is the second of the user's two groups, so sending just the first would not be
    // enough.
    EXPECT_TRUE(request.creds->InGroup(71));
  }
  // Without this the loop would pass even if no request had carried the user's id.
  EXPECT_GT(asAnn, 0u);
}

}  // namespace
}  // namespace vorn::test
