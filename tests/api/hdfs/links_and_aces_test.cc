/*
 * Tests how paths with symbolic links are resolved, and how access expressions are set, read back
 * and deleted through the C interface. The link tests use two clusters and place decoy files at
 * the paths that a wrong resolution would reach. The tests for access expressions set them on the
 * server's files and read them back through a helper that turns a missing entry into an empty
 * text. The calls for these expressions return their error code directly, unlike the file calls,
 * which give -1 or null and set errno.
 */
#include <cstring>
#include <string>

#include "api/hdfs/hdfs_test.h"

namespace vorn::test {
namespace {

class LinksTest : public HdfsTest {};

TEST_F(LinksTest, APathThroughALinkToAnotherClusterActsThereOnly) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  files().MakeSymlink("/link", "/vorn/" + other.name() + "/dir");
  other.files().MakeDirectory("/dir");
  // A decoy at the unresolved path: a client that switched clusters but kept the path as given
  // would touch this file instead of /dir/f.
  other.files().MakeFile("/link/f", "unrelated");

  ASSERT_EQ(WriteFile("/link/f", "far away"), 0);
  EXPECT_EQ(other.files().Contents("/dir/f"), "far away");

  hdfsFile in = hdfsOpenFile(fs_, "/link/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);
  // Zeroed so that the 8 bytes read are followed by a terminator, which the string comparison
  // needs.
  char text[16] = {};
  EXPECT_EQ(hdfsRead(fs_, in, text, sizeof text), 8);
  EXPECT_STREQ(text, "far away");
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);

  EXPECT_EQ(hdfsDelete(fs_, "/link/f", 0), 0);
  EXPECT_FALSE(other.files().Exists("/dir/f"));
  EXPECT_EQ(other.files().Contents("/link/f"), "unrelated");

  files().MakeFile("/here", "here");
  other.files().MakeFile("/dir/there", "there");
  // The target resolves to /dir/there on the other cluster. A rename cannot cross clusters, so it
  // must fail before either file changes.
  EXPECT_THAT(CCall([&] { return hdfsRename(fs_, "/here", "/link/there"); }), FailsWith(EXDEV));
  EXPECT_EQ(files().Contents("/here"), "here");
  EXPECT_EQ(other.files().Contents("/dir/there"), "there");

  // The two links point at each other across clusters: /ping/f becomes /pong/f there, which
  // becomes /ping/f here again. The client has to give up with ELOOP instead of going round for
  // ever.
  files().MakeSymlink("/ping", "/vorn/" + other.name() + "/pong");
  other.files().MakeSymlink("/pong", "/vorn/" + cluster_.name() + "/ping");
  EXPECT_THAT(CCall([&] { return hdfsOpenFile(fs_, "/ping/f", O_WRONLY, 0, 0, 0); }),
              FailsWith(ELOOP));
  EXPECT_THAT(CCall([&] { return hdfsDelete(fs_, "/ping/f", 0); }), FailsWith(ELOOP));

  files().MakeSymlink("/lost", "/vorn/no-such-cluster/dir");
  // Which error comes back is left open; what counts is that the open fails and that no file
  // appears on the local cluster in its place.
  const CResult lost = CCall([&] { return hdfsOpenFile(fs_, "/lost/f", O_WRONLY, 0, 0, 0); });
  EXPECT_EQ(lost.value, -1);
  EXPECT_NE(lost.error, 0);
  EXPECT_FALSE(files().Exists("/lost/f"));
}

class AcesTest : public HdfsTest {
 protected:
  // The entries of the path, as the texts that hdfsGetAces gives.
  struct Texts {
    std::string read, write;
  };
  // Returns copies, because the texts are written into a buffer that ends with this call.
  Texts Get(const char* path) {
    char buffer[1024];
    hdfsFileAces aces = {};
    EXPECT_EQ(hdfsGetAces(fs_, path, buffer, sizeof buffer, &aces), 0);
    return {aces.readFile ? aces.readFile : "", aces.writeFile ? aces.writeFile : ""};
  }
};

TEST_F(AcesTest, SetKeepsOrDropsTheOtherEntriesAndGetNeedsRoomForEachText) {
  files().MakeFile("/f", "x");
  hdfsFileAces both = {};
  both.readFile = const_cast<char*>("u:54321");
  both.writeFile = const_cast<char*>("g:54322");
  ASSERT_EQ(hdfsSetAces(fs_, "/f", &both, 1, 0), 0);

  hdfsFileAces read_only = {};
  read_only.readFile = const_cast<char*>("u:54323");
  // With 0 as the fourth argument the entries not given are kept, so the write entry from the
  // first call survives. With 1, as further below, they are dropped.
  ASSERT_EQ(hdfsSetAces(fs_, "/f", &read_only, 0, 0), 0);
  Texts texts = Get("/f");
  EXPECT_EQ(texts.read, "u:54323");
  EXPECT_EQ(texts.write, "g:54322");

  ASSERT_EQ(hdfsSetAces(fs_, "/f", &read_only, 1, 0), 0);
  texts = Get("/f");
  EXPECT_EQ(texts.read, "u:54323");
  EXPECT_EQ(texts.write, "");

  ASSERT_EQ(hdfsSetAces(fs_, "/f", &both, 1, 0), 0);
  // Each text needs its own length plus 10 bytes: 7 + 10 + 7 + 10 = 34. A buffer of 34 is enough,
  // and one of 33 gives ERANGE.
  const int needed = static_cast<int>(std::strlen("u:54321") + 10 + std::strlen("g:54322") + 10);
  char buffer[64];
  hdfsFileAces aces = {};
  EXPECT_EQ(hdfsGetAces(fs_, "/f", buffer, needed, &aces), 0);
  EXPECT_STREQ(aces.readFile, "u:54321");
  EXPECT_EQ(hdfsGetAces(fs_, "/f", buffer, needed - 1, &aces), ERANGE);
}

TEST_F(AcesTest, ARecursiveMergeKeepsTheEntriesOfEachFile) {
  files().MakeDirectory("/t");
  files().MakeFile("/t/a", "x");
  files().MakeFile("/t/b", "x");
  hdfsFileAces write = {};
  write.writeFile = const_cast<char*>("u:54321");
  ASSERT_EQ(hdfsSetAces(fs_, "/t/a", &write, 1, 0), 0);

  hdfsFileAces read = {};
  read.readFile = const_cast<char*>("u:54322");
  // The last argument makes the call recursive, and the merge is done file by file: /t/a keeps its
  // own write entry, and /t/b, which had none, must not pick one up from /t/a.
  ASSERT_EQ(hdfsSetAces(fs_, "/t", &read, 0, 1), 0);
  const Texts a = Get("/t/a");
  EXPECT_EQ(a.read, "u:54322");
  EXPECT_EQ(a.write, "u:54321");
  const Texts b = Get("/t/b");
  EXPECT_EQ(b.read, "u:54322");
  EXPECT_EQ(b.write, "");
}

TEST_F(AcesTest, AnExpressionLongerWhenCompiledIsStoredWhole) {
  files().MakeFile("/f", "x");
  hdfsFileAces aces = {};
  // The units are expanded when stored: 1g is 1073741824, 2g is 2147483648 and 2d is 2 * 86400 =
  // 172800. These 26 digits alone exceed the 20 characters given here, so room measured by the
  // input would cut the result.
  aces.readFile = const_cast<char*>("(s:1g | s:2g) & a:2d");
  ASSERT_EQ(hdfsSetAces(fs_, "/f", &aces, 1, 0), 0);
  const std::string read = Get("/f").read;
  EXPECT_NE(read.find("1073741824"), std::string::npos) << read;
  EXPECT_NE(read.find("2147483648"), std::string::npos) << read;
  EXPECT_NE(read.find("172800"), std::string::npos) << read;
}

TEST_F(AcesTest, LinksAreFollowedFromTheirDirectoryUpToEightAndNotBelowTheStart) {
  files().MakeDirectory("/d");
  files().MakeFile("/d/target", "x");
  files().MakeFile("/target", "decoy");
  // A relative target, to be looked up in /d. Resolved from the root it would reach the decoy
  // /target.
  files().MakeSymlink("/d/l0", "target");
  for (int i = 1; i <= 8; ++i) {
    files().MakeSymlink("/d/l" + std::to_string(i), "l" + std::to_string(i - 1));
  }
  hdfsFileAces aces = {};
  aces.readFile = const_cast<char*>("u:54327");
  // From l7 down to l0 there are 8 links to follow, which is still allowed; l8 makes it 9 and is
  // refused.
  EXPECT_EQ(hdfsSetAces(fs_, "/d/l7", &aces, 1, 0), 0);
  EXPECT_EQ(Get("/d/target").read, "u:54327");
  EXPECT_EQ(Get("/target").read, "");
  EXPECT_EQ(hdfsSetAces(fs_, "/d/l8", &aces, 1, 0), EINVAL);

  files().MakeDirectory("/tree");
  files().MakeFile("/tree/inside", "x");
  files().MakeFile("/outside", "x");
  files().MakeSymlink("/tree/out", "/outside");
  aces.readFile = const_cast<char*>("u:54329");
  EXPECT_EQ(hdfsSetAces(fs_, "/tree", &aces, 1, 1), 0);
  EXPECT_EQ(Get("/tree/inside").read, "u:54329");
  EXPECT_EQ(Get("/outside").read, "") << "a link below the start is not followed";

  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/tree"), 0);
  // A relative path starts from the working directory set above, so this clears the entry on
  // /tree/inside.
  EXPECT_EQ(hdfsDeleteAces(fs_, "inside"), 0);
  EXPECT_EQ(Get("/tree/inside").read, "");
  EXPECT_EQ(hdfsGetAces(nullptr, "/f", nullptr, 0, &aces), EBADF);
}

}  // namespace
}  // namespace vorn::test
