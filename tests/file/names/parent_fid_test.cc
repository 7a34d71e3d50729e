/*
 * Checks that GetParentFid gives the attributes of the directory a path's last name belongs in,
 * whether or not that name exists.
 */
#include "file/names/parent_fid.h"

#include "support/cluster_test.h"

namespace vorn::fs {
namespace {

using test::StatusIs;
using GetParentFidTest = test::ClusterTest;

TEST_F(GetParentFidTest, FindsTheDirectoryBehindLinksAndAfterItWasMadeAgain) {
  files().MakeSymlink("/link", "/a/d");
  // The second round makes the directory again with a new fid, so what the client learned in the
  // first is stale, directly and through the link.
  for (int generation = 0; generation < 2; ++generation) {
    const Fid directory = files().MakeDirectory("/a/d");
    for (const char* path : {"/a/d/new", "/link/new"}) {
      ASSERT_OK_AND_ASSIGN(const VorClntFileAttr parent, GetParentFid(client(), path));
      EXPECT_EQ(parent.fid, directory) << path;
      EXPECT_TRUE(parent.IsDirectory()) << path;
    }
    files().Remove("/a/d");
  }

  EXPECT_EQ(GetParentFid(client(), "/new")->fid, files().Find("/"));
  EXPECT_THAT(GetParentFid(client(), "/a/d/new"), StatusIs(ENOENT));
  EXPECT_THAT(GetParentFid(client(), "new"), StatusIs(EINVAL));
}

}  // namespace
}  // namespace vorn::fs
