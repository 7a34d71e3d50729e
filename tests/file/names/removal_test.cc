#include "file/names/removal.h"

#include "either_form.h"
#include "file/names/path_walker.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;
using testing::IsEmpty;

// Matches by name alone, whatever the parent directory, so the name must be unique in a test's
// tree. The lambda copies the name because the match is used after this function has returned.
standin::Match UnlinkOf(std::string name) {
  return FileCall(UnlinkProc).Where<UnlinkRequest>([name](const UnlinkRequest& request) {
    return request.name() == name;
  });
}

// "/top" holds two ways out of itself, to files that must survive it.
void MakeTreeWithExits(standin::FileView& files) {
  files.MakeFile("/top/dir/file");
  // A container of its own does not make this directory an exit: it belongs to the tree, and its
  // file must go too.
  files.MakeDirectory("/top/far", {.own_container = true});
  files.MakeFile("/top/far/file");
  files.MakeFile("/outside/kept");
  files.MakeSymlink("/top/dir/link", "/outside");
  files.MountVolume("/top/dir/mount", "mounted");
  files.MakeFile("/top/dir/mount/kept");
}

void ExpectOnlyTheTreeGone(standin::FileView& files) {
  EXPECT_FALSE(files.Exists("/top"));
  EXPECT_TRUE(files.Exists("/outside/kept"));
  // The mount point went with the tree, so the volume is mounted elsewhere to see that its file is
  // still there.
  files.MountVolume("/again", "mounted");
  EXPECT_TRUE(files.Exists("/again/kept"));
}

using RemovalTest = test::EitherFormTest;
VORN_TEST_BOTH_FORMS(RemovalTest);

TEST_P(RemovalTest, ARefusedRemovalStillDropsTheCachedName) {
  const Fid dir = files().MakeDirectory("/d");
  files().MakeFile("/d/sub/file");
  const auto look_up = [&] {
    return client().Attached<PathWalker>().LookupFid("sub", {.start = dir});
  };
  ASSERT_OK(look_up().status);
  log().Clear();

  EXPECT_EQ(calls().Rmdir(dir, "sub"), ENOTEMPTY);
  ASSERT_OK(look_up().status);
  EXPECT_EQ(calls().Unlink(dir, "sub"), EISDIR);
  ASSERT_OK(look_up().status);
  ASSERT_OK(look_up().status);
  // Rmdir, a look-up, Unlink and another look-up make four requests. The last look-up is answered
  // from the cache, so the earlier ones went to the server only because each refusal had dropped
  // the name.
  EXPECT_EQ(log().Count(FileCall()), 4u);
}

TEST_P(RemovalTest, ATreeGoesWithoutWhatItsLinksLeadTo) {
  MakeTreeWithExits(files());
  ASSERT_OK(calls().Rmdirs(*files().Find("/"), "top"));
  ExpectOnlyTheTreeGone(files());
}

TEST_P(RemovalTest, ALinkGivenAsTheNameIsItselfRemoved) {
  files().MakeFile("/target/kept");
  files().MakeSymlink("/d/link", "/target");
  files().MakeFile("/d/file");
  const Fid dir = *files().Find("/d");

  // A name must be a single real entry of the directory; "link/." would otherwise reach the target
  // through the link.
  for (const char* path : {"link/.", "..", ""})
    EXPECT_EQ(calls().Rmdirs(dir, path), EINVAL) << path;
  EXPECT_OK(calls().Rmdirs(dir, "link"));
  EXPECT_EQ(calls().Rmdirs(dir, "file"), ENOTDIR);
  EXPECT_EQ(calls().Rmdirs(dir, "missing"), ENOENT);
  EXPECT_THAT(files().List("/d"), ElementsAre("file"));
  EXPECT_TRUE(files().Exists("/target/kept"));
}

TEST_P(RemovalTest, ADirectorySwappedForALinkIsNotFollowed) {
  files().MakeFile("/top/a");
  files().MakeDirectory("/top/b");
  files().MakeFile("/target/kept");
  // The swap happens as "a" is being unlinked, when "/top" has already been listed, so what was
  // listed as a directory is a link by the time its turn comes.
  faults().Add(UnlinkOf("a"), Fault().Before([&] {
    files().Remove("/top/b");
    files().MakeSymlink("/top/b", "/target");
  }));
  EXPECT_FALSE(calls().Rmdirs(*files().Find("/top"), nullptr).ok());
  EXPECT_TRUE(files().Exists("/target/kept"));
}

TEST_P(RemovalTest, WithoutANameADeepDirectoryIsEmptiedAndStays) {
  const Fid top = files().MakeDirectory("/top");
  Fid dir = top;
  // 600 levels of "/d" come to 1200 characters, more than one path can hold, so each directory is
  // made through the fid of its parent.
  for (int depth = 0; depth < 600; ++depth) dir = files().MakeDirectory(dir.ToString() + "/d");
  ASSERT_OK(calls().Rmdirs(top, nullptr));
  EXPECT_TRUE(files().Exists("/top"));
  EXPECT_THAT(files().List("/top"), IsEmpty());
}

TEST_P(RemovalTest, TheFirstRefusedEntryEndsTheRemoval) {
  for (const char* path : {"/top/a", "/top/sub/b", "/top/sub/c", "/top/sub/d", "/top/z"}) {
    files().MakeFile(path);
  }
  faults().Add(UnlinkOf("c"), Fault().Answer(EPERM));
  EXPECT_EQ(calls().Rmdirs(*files().Find("/"), "top"), EPERM);
  // "a" and "b" went before the refusal at "c"; "d" and "z" were never tried.
  EXPECT_THAT(files().List("/top"), ElementsAre("sub", "z"));
  EXPECT_THAT(files().List("/top/sub"), ElementsAre("c", "d"));
}

TEST_P(RemovalTest, AStaleCachedDirectoryIsLookedUpOnceMore) {
  const Fid parent = files().MakeDirectory("/p");
  files().MakeDirectory("/p/top");
  ASSERT_OK(client().Attached<PathWalker>().LookupFid("/p/top").status);
  // Replaces the directory without the client's knowledge, so its cached fid is stale and the
  // first attempt must fail.
  files().Remove("/p/top");
  files().MakeFile("/p/top/new");
  ASSERT_OK(calls().Rmdirs(parent, "top"));
  EXPECT_FALSE(files().Exists("/p/top"));

  files().MakeDirectory("/p/top");
  log().Clear();
  faults().Add(FileCall(ReaddirProc), Fault().Answer(ENOENT), standin::kAlways);
  EXPECT_EQ(calls().Rmdirs(parent, "top"), ENOENT);
  // One attempt with the cached fid and one after a new look-up; a second ENOENT is final.
  EXPECT_EQ(log().Count(FileCall(ReaddirProc)), 2u);
}

using BatchedRemovalTest = test::ClusterTest;

TEST_F(BatchedRemovalTest, RemovesALargeTreePageByPage) {
#ifdef __SANITIZE_THREAD__
  constexpr int kEntries = 8'000;  // Each request is many times slower there.
#else
  constexpr int kEntries = 40'000;
#endif
  MakeTreeWithExits(files());
  for (int i = 0; i < kEntries; ++i) files().MakeFile("/top/f" + std::to_string(i));
  log().SetEnabled(false);
  // Atomic, so that the count holds even if requests are served on several threads.
  std::atomic<int> pages = 0;
  faults().Add(FileCall(ReaddirProc), [&](const standin::Request&) {
    ++pages;
    return Fault();
  });

  ASSERT_OK(Removal(client()).RmdirsBatched(*files().Find("/"), "top"));
  ExpectOnlyTheTreeGone(files());
  // One listing each for "/top", "/top/dir" and "/top/far" makes three, so a higher count means
  // that some directory took more than one page.
  EXPECT_GT(pages, 3);  // The tree has three directories.
}

TEST_F(BatchedRemovalTest, GoesOnAfterAFailureAndStillReportsIt) {
  for (const char* path : {"/top/a", "/top/sub/b", "/top/sub/c", "/top/z"}) files().MakeFile(path);
  // "a" vanishes just before its Unlink is served, yet the status reported below is the EPERM of
  // "b", not an ENOENT.
  faults().Add(UnlinkOf("a"), Fault().Before([&] { files().Remove("/top/a"); }));
  faults().Add(UnlinkOf("b"), Fault().Answer(EPERM), standin::kAlways);

  Removal removal(client());
  EXPECT_EQ(removal.RmdirsBatched(*files().Find("/top"), std::nullopt), EPERM);
  EXPECT_THAT(files().List("/top"), ElementsAre("sub"));
  EXPECT_THAT(files().List("/top/sub"), ElementsAre("b"));
  // Now "top" itself is to go as well, and as "b" still keeps it from being empty, the answer is
  // ENOTEMPTY.
  EXPECT_EQ(removal.RmdirsBatched(*files().Find("/"), "top"), ENOTEMPTY);
}

}  // namespace
}  // namespace vorn::fs
