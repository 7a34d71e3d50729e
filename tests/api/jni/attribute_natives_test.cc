#include "api/jni/java_test.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

constexpr uint32_t kAnn = 54001;

class AttributeNatives : public JavaTest {
 protected:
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

TEST_F(AttributeNatives, SetattrByPathAndByFileId) {
  EXPECT_TRUE(RunJava("AttrChecks.setattr", {fid_.ToString()}));
  EXPECT_EQ(files().Attributes("/g/f").mode() & 07777, 0604u);
}

// A secure cluster whose ticket may act for other users.
class IdentityNatives : public JavaTest {
 protected:
  IdentityNatives() : JavaTest({.secure = true}) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70, 71}});
    cluster_.Login({.can_impersonate = true});
    cluster_.files().MakeDirectory("/ann", {.mode = 0777});
  }
};

TEST_F(IdentityNatives, AnImpersonatedUsersIdsTravelWithTheRequests) {
  cluster_.log().Clear();
  EXPECT_TRUE(RunJava("AttrChecks.impersonation"));
  EXPECT_EQ(cluster_.files().Attributes("/ann/f").uid(), kAnn);
  size_t asAnn = 0;
  for (const standin::Request& request : cluster_.log().Requests(standin::FileCall())) {
    if (!request.creds || request.creds->uid != kAnn) continue;
    ++asAnn;
    EXPECT_TRUE(request.creds->InGroup(71));
  }
  EXPECT_GT(asAnn, 0u);
}

}  // namespace
}  // namespace vorn::test
