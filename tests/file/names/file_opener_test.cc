/*
 * Opens files by path, by fid and by parent and name, and checks which requests each way costs and
 * what the resulting inode says. Opens of one file share a single reference-counted inode, so
 * several cases look at the count of held inodes once the references are gone. Paths go through
 * the same name cache as the walker's, which is why many cases first resolve a path to fill it,
 * then change the tree behind the client's back. The last cases cover closing, with and without a
 * flush, and many threads opening at once.
 */
#include "file/names/file_opener.h"

#include <thread>

#include "base/status_codes.h"
#include "cldb/container_cache.h"
#include "file/inode/inode_test.h"
#include "file/names/close.h"
#include "support/log_capture.h"
#include "walk_test.h"

namespace vorn::fs {
namespace {

using standin::FileCall;
using test::StatusIs;
using testing::ElementsAre;
using testing::IsEmpty;

class FileOpenerTest : public test::WalkTest {
 protected:
  FileOpener& opener() { return client().Attached<FileOpener>(); }

  // A failed open yields an empty Fid, so it shows up as a mismatch in the caller's comparison.
  // The reference is dropped on return.
  Fid OpenedFid(std::string_view path, const OpenOptions& options = {}) {
    const Result<InodeRef> inode = opener().Open(path, options);
    return inode.ok() ? (*inode)->fid() : Fid();
  }
};

TEST_F(FileOpenerTest, BelowACachedParentWalksOneName) {
  const Fid file = files().MakeFile("/a/d/f", "hello");
  // Puts the parent in the cache; the log is then cleared so that only the open's own requests are
  // seen.
  ASSERT_OK(Resolve("/a/d"));
  log().Clear();

  ASSERT_OK_AND_ASSIGN(const InodeRef inode, opener().Open("/a/d/f"));
  EXPECT_EQ(inode->fileSize(), 5);
  EXPECT_EQ(inode->name(), "/a/d/f");
  EXPECT_EQ(cache().GetFidFromCache("/a/d/f"), file);
  EXPECT_THAT(TakeWalks(), ElementsAre("f"));

  // While the first reference is held, a second open finds the same inode and needs no request at
  // all.
  ASSERT_OK_AND_ASSIGN(const InodeRef again, opener().Open("/a/d/f"));
  EXPECT_EQ(again.get(), inode.get());
  EXPECT_EQ(inode->ref(), 2);
  EXPECT_EQ(log().Count(FileCall()), 0);
}

TEST_F(FileOpenerTest, FollowsLinksBelowACachedParent) {
  files().MountVolume("/a/v", "data");
  const Fid file = files().MakeFile("/a/f");
  const Fid link = files().MakeSymlink("/a/v/l", "../f");
  files().MakeSymlink("/a/v/away", "/vorn/other/x");
  ASSERT_OK(Resolve("/a/v"));

  // "../f" is read from the volume's root at /a/v, so it climbs out of the volume to /a/f. The
  // lookup after it must still see the link itself, not the file the open arrived at.
  EXPECT_EQ(OpenedFid("/a/v/l"), file);
  EXPECT_EQ(walker().LookupFid("/a/v/l").fid, link);

  std::string trail_path;
  EXPECT_THAT(opener().Open("/a/v/away", {.trail_path = &trail_path}), StatusIs(kErrCrossCluster));
  EXPECT_EQ(trail_path, "/vorn/other/x");
}

TEST_F(FileOpenerTest, GetsOverStaleEntries) {
  files().MakeFile("/d/f");
  ASSERT_OK(Resolve("/d"));
  ASSERT_OK(Resolve("/d/f"));
  // In both rounds the cached fid of /d belongs to a removed directory. /d/g meets only that stale
  // parent, while /d/f also has a stale entry of its own from before the loop.
  for (const char* path : {"/d/g", "/d/f"}) {
    files().Remove("/d");
    const Fid file = files().MakeFile(path);
    EXPECT_EQ(OpenedFid(path), file);
  }
}

TEST_F(FileOpenerTest, FromAStartLeavesWholePathsAlone) {
  const Fid outer = files().MakeFile("/d/f");
  const Fid inner = files().MakeFile("/x/d/f");
  ASSERT_OK(Resolve("/d"));
  // With a start, even a path with a leading slash is read below it: "/d/f" from /x is /x/d/f. The
  // cached /d must not be used for it, nor may its result be cached as the whole path /d/f, which
  // the next open would then return.
  EXPECT_EQ(OpenedFid("/d/f", {.start = FidOf("/x")}), inner);
  EXPECT_EQ(OpenedFid("/d/f"), outer);
}

TEST_F(FileOpenerTest, ChecksTheType) {
  const Fid directory = files().MakeDirectory("/d");
  const Fid link = files().MakeSymlink("/d/l", "f");
  files().MakeFile("/d/f");
  client();
  const test::LogCapture trace;

  EXPECT_OK(opener().Open("/d"));
  EXPECT_THAT(opener().Open("/d", {.file_only = true}), StatusIs(EINVAL));
  EXPECT_TRUE(trace.Contains("Open failed for file /d, attempt to open a directory"));
  EXPECT_THAT(opener().Open(directory, /*file_only=*/true), StatusIs(EINVAL));
  // Opened by fid, a symbolic link passes `file_only`; opened by name below its parent, as in the
  // next line, it is refused.
  EXPECT_OK(opener().Open(link, /*file_only=*/true));
  EXPECT_THAT(opener().OpenFid(directory, "l", {}), StatusIs(EINVAL));
  EXPECT_THAT(opener().OpenFid(directory, "none", {}), StatusIs(ENOENT));
  EXPECT_OK(opener().OpenFid(directory, "f", {}));
  EXPECT_EQ(inodes().counts().held, 0);
}

TEST_F(FileOpenerTest, ByIdAlwaysAsksAndCompletesTheId) {
  const Fid file = files().MakeFile("/f", "12");
  ASSERT_OK_AND_ASSIGN(const InodeRef inode, opener().Open(file, /*file_only=*/true));
  // No path is known here, so the text of the fid serves as the name.
  EXPECT_EQ(inode->name(), file.ToString());

  files().Write("/f", 2, "34");
  // The last part of the fid is 0, yet the open arrives at the inode already held. Its size goes
  // from 2 to 4, which shows that the server was asked although the inode was in memory.
  ASSERT_OK_AND_ASSIGN(const InodeRef again, opener().Open(Fid{file.cid, file.cinum, 0}, true));
  EXPECT_EQ(again.get(), inode.get());
  EXPECT_EQ(inode->fileSize(), 4);
}

TEST_F(FileOpenerTest, TakesTheCallersWordForSizesAndServers) {
  files().MountVolume("/v", "data");
  const Fid file = files().MakeFile("/v/f", "12345");
  const standin::Endpoint master = cluster_.MasterOf(file.cid).endpoint();
  const ServerAddress servers[] = {{IpAddr::FromNumeric(master.address), master.port}};
  // Asked for before the log is cleared, so that whatever its first use sends is not counted
  // below.
  client();
  log().Clear();

  ASSERT_OK_AND_ASSIGN(const InodeRef inode, opener().OpenFidWithParams(file, servers, 65536, 99));
  // The inode is already held, so the size 7 and the empty server list of this second call change
  // nothing; 99 stays.
  ASSERT_OK(opener().OpenFidWithParams(file, {}, 0, 7));
  EXPECT_TRUE(inode->directOpen());
  EXPECT_EQ(inode->fileSize(), 99);
  EXPECT_THAT(log().Procedures(), IsEmpty());

  // An open by name does ask the server, and the true size of 5 replaces the caller's 99. The
  // container was found through the servers handed in, without the CLDB.
  ASSERT_OK(opener().OpenFid(FidOf("/v"), "f", {}));
  EXPECT_EQ(inode->fileSize(), 5);
  EXPECT_EQ(log().Count(standin::CldbCall()), 0);
}

TEST_F(FileOpenerTest, CloseReleasesWhateverTheFlushSays) {
  const Fid file = files().MakeFile("/f");
  ASSERT_OK_AND_ASSIGN(InodeRef first, opener().Open("/f"));
  ASSERT_OK_AND_ASSIGN(InodeRef second, opener().Open("/f"));
  // Both references share one inode, so the attachment outlives the close of `first` and can still
  // be inspected.
  auto& writes = first->Attached<test::FakeAttachment>();
  writes.on_flush = [] { return Status(ENOSPC); };

  EXPECT_OK(Close(std::move(first), /*flush=*/false));
  EXPECT_THAT(writes.flushed_upto, IsEmpty());
  LocalTruncate(client(), file, 3);
  EXPECT_EQ(second->fileSize(), 3);
  // The flush error is returned, but the reference is released all the same, or the count below
  // would stay at 1.
  EXPECT_THAT(Close(std::move(second), /*flush=*/true), StatusIs(ENOSPC));
  EXPECT_EQ(inodes().counts().held, 0);
}

TEST_F(FileOpenerTest, EightThreadsLeaveNothingOpen) {
  constexpr int kThreads = 8;
  constexpr int kFiles = 50'000;
  log().SetEnabled(false);
  const auto path_of = [](int number) { return "/d/" + std::to_string(number); };
  for (int i = 0; i < kFiles; ++i) files().MakeFile(path_of(i));
  files().MakeFile("/shared");

  // Fetched once before the threads start, so all of them work with the same opener.
  FileOpener& shared_opener = opener();
  std::vector<std::jthread> threads;
  for (int first = 0; first < kThreads; ++first) {
    threads.emplace_back([&, first] {
      // Each thread takes each eighth file from its own number on, 6250 apiece, so no two share a
      // file of their own. Only /shared is opened by several at once, and that reference ends with
      // its statement.
      for (int i = first; i < kFiles; i += kThreads) {
        ASSERT_OK_AND_ASSIGN(InodeRef own, shared_opener.Open(path_of(i)));
        if (i % 7 == 0) {
          ASSERT_OK(shared_opener.Open("/shared"));
        }
        // A failed ASSERT here leaves only this thread's lambda; the other threads go on.
        ASSERT_OK(Close(std::move(own), /*flush=*/true));
      }
    });
  }
  // Destroying a jthread joins it, so the counts below are read after the last close.
  threads.clear();
  EXPECT_EQ(inodes().counts().held, 0);
  EXPECT_EQ(inodes().counts().cached, 0);
}

}  // namespace
}  // namespace vorn::fs
