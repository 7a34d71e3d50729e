/*
 * Checks how DirectoryMaker makes one directory with Mkdir and a whole chain with
 * TraverseAndCreateDirs. The tests change the tree behind the client's back through files() and
 * plant answers or actions with faults(). They then compare the returned status and file id with
 * what the servers hold, what log() recorded and what the path cache kept. MakeChain allows
 * missing parents and reports into `trail_path_`, which keeps its text from one call to the next.
 */
#include "file/names/directory_maker.h"

#include "base/status_codes.h"
#include "file/inode/attributes.h"
#include "proto/fileserver.pb.h"
#include "walk_test.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::ElementsAre;
using testing::IsEmpty;

class DirectoryMakerTest : public test::WalkTest {
 protected:
  DirectoryMaker& maker() { return client().Attached<DirectoryMaker>(); }

  // Without a `child`, `parent` itself names the last directory of the chain. With a `start`, the
  // path is taken from there and not from the root: "/a" and "b" from "/x" make "/x/a/b".
  Result<Fid> MakeChain(std::string_view parent, std::optional<std::string_view> child,
                        std::optional<Fid> start = {}) {
    return maker().TraverseAndCreateDirs(parent, child,
                                         {.directory = {.mode = 0755},
                                          .create_parents = true,
                                          .start = start,
                                          .trail_path = &trail_path_});
  }

  const Fid root_ = FidOf("/");
  std::string trail_path_;
};

TEST_F(DirectoryMakerTest, SendsWhatTheMaskNames) {
  // Compression and chunk size are set here but not named in the mask, so the first request must
  // leave them out.
  MkdirOptions options = {.mode = 0750, .compress = true, .chunk_size = 131072};
  EXPECT_EQ(maker().Mkdir(root_, "a", options).attr.mode, 0750);
  options.mask = kSetCompressed | kSetChunkSize;
  options.bucket_dir = true;
  EXPECT_EQ(maker().Mkdir(root_, "b", options).attr.subtype, FSTDirS3Bucket);

  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(MkdirSUProc, S3CreateBucketDirProc));
  const auto sent = log().Messages<MkdirRequest>(FileCall());
  EXPECT_FALSE(sent[0].sattr().has_compression() || sent[0].sattr().has_chunksize());
  EXPECT_TRUE(sent[1].sattr().has_compression());
  EXPECT_EQ(sent[1].sattr().chunksize(), 131072);
}

TEST_F(DirectoryMakerTest, FallsBackToTheOlderProceduresForGood) {
  // Only one request is rejected, yet the second Mkdir goes straight to MkdirProc and SetAttr,
  // which was never refused, uses its older procedure too. The client keeps one finding for both
  // operations.
  faults().Add(FileCall(MkdirSUProc), Fault().Reject());
  EXPECT_OK(maker().Mkdir(root_, "a", {.mode = 0755}).status);
  EXPECT_OK(maker().Mkdir(root_, "b", {.mode = 0755}).status);
  EXPECT_OK(client().Attached<Attributes>().SetAttr(FidOf("/b"), {.mask = kSetMode, .mode = 0700}));
  EXPECT_THAT(log().Procedures(FileCall()),
              ElementsAre(MkdirSUProc, MkdirProc, MkdirProc, SetattrProc));
}

TEST_F(DirectoryMakerTest, TellsWhatHasTheName) {
  const Fid directory = files().MakeDirectory("/d");
  const Fid volume = files().MountVolume("/v", "data");
  const Fid link = files().MakeSymlink("/l", "d");
  files().MakeSymlink("/dangling", "none");
  files().MakeFile("/f");

  const auto outcome = [&](const char* name) {
    const MkdirResult result = maker().Mkdir(root_, name, {.mode = 0755});
    return std::pair(result.status.code(), result.fid.value_or(Fid()));
  };
  // A directory that has the name is EEXIST together with its id. A volume or a link to a
  // directory counts as success and gives the id of what it leads to, while a file gives EEXIST
  // and no id.
  EXPECT_EQ(outcome("d"), std::pair(EEXIST, directory));
  EXPECT_EQ(outcome("v"), std::pair(0, volume));
  EXPECT_EQ(outcome("l"), std::pair(0, directory));
  EXPECT_EQ(outcome("dangling"), std::pair(ENOENT, Fid()));
  EXPECT_EQ(outcome("f"), std::pair(EEXIST, Fid()));

  // A bare status, be it success or EEXIST, names no directory the caller could use, so both
  // become EINVAL.
  faults().Add(FileCall(MkdirSUProc), Fault().Answer(0));
  EXPECT_EQ(outcome("new"), std::pair(EINVAL, Fid()));
  faults().Add(FileCall(MkdirSUProc), Fault().Answer(EEXIST));
  EXPECT_EQ(outcome("d"), std::pair(EINVAL, Fid()));

  // With the owner check skipped, the link is no longer followed: the result is EEXIST with the
  // link's own id.
  client().Attached<Attributes>().set_skipOwnerAccessCheck(true);
  EXPECT_EQ(outcome("l"), std::pair(EEXIST, link));
}

TEST_F(DirectoryMakerTest, MakesAChainInAVolumeAndCachesWholePaths) {
  files().MountVolume("/vol", "data");
  ChainOptions options = {.directory = {.mode = 0444}};
  EXPECT_THAT(maker().TraverseAndCreateDirs("/vol/a/b", "c", options), StatusIs(ENOENT));
  options.create_parents = true;
  ASSERT_OK_AND_ASSIGN(const Fid made, maker().TraverseAndCreateDirs("/vol/a/b", "c", options));

  EXPECT_EQ(made, FidOf("/vol/a/b/c"));
  // The parents get the asked mode plus write and search for the owner, 0444 | 0300 = 0744, so
  // that the next level can be made in them. Only the last directory has exactly 0444.
  for (const auto& [path, mode] :
       {std::pair{"/vol/a", 0744}, {"/vol/a/b", 0744}, {"/vol/a/b/c", 0444}}) {
    EXPECT_EQ(files().Attributes(path).mode(), mode) << path;
    EXPECT_EQ(cache().GetFidFromCache(path), FidOf(path));
  }
  EXPECT_THAT(Resolve("/a"), StatusIs(ENOENT));

  log().Clear();
  EXPECT_THAT(MakeChain("/vol/a/b", "c"), IsOkAndHolds(made));
  EXPECT_THAT(MakeChain("/vol/a/b/c", std::nullopt), IsOkAndHolds(made));
  EXPECT_THAT(TakeWalks(), IsEmpty());
}

TEST_F(DirectoryMakerTest, CachesNoPathFromAStartOrOfALink) {
  const Fid outer = files().MakeDirectory("/a");
  const Fid start = files().MakeDirectory("/x");
  const Fid link = files().MakeSymlink("/l", "x");
  // Puts the outer "/a" in the cache first. If the chain below cached its relative path as a whole
  // one, "/a" would then lead to "/x/a".
  ASSERT_OK(Resolve("/a"));

  ASSERT_OK(MakeChain("/a", "b", start));
  EXPECT_TRUE(files().Exists("/x/a/b"));
  EXPECT_THAT(Resolve("/a"), IsOkAndHolds(outer));
  EXPECT_THAT(Resolve("/a/b"), StatusIs(ENOENT));

  EXPECT_THAT(MakeChain("/", "l"), IsOkAndHolds(start));
  EXPECT_THAT(MakeChain("/l", std::nullopt), IsOkAndHolds(start));
  ASSERT_OK(MakeChain("/l/c/d", "e"));
  EXPECT_TRUE(files().Exists("/x/c/d/e"));
  // The chains went through the link, but its path must still give the link's own id and not that
  // of "/x".
  EXPECT_EQ(walker().LookupFid("/l").fid, link);
}

TEST_F(DirectoryMakerTest, AFileInTheWayFailsTheChain) {
  const Fid file = files().MakeFile("/d/f");
  for (const bool skip_owner_check : {false, true}) {
    client().Attached<Attributes>().set_skipOwnerAccessCheck(skip_owner_check);
    EXPECT_THAT(MakeChain("/d", "f"), StatusIs(EEXIST));
    EXPECT_THAT(Resolve("/d/f"), IsOkAndHolds(file));
  }
  EXPECT_THAT(MakeChain("/d/f/x", "y"), StatusIs(ENOTDIR));
}

TEST_F(DirectoryMakerTest, CopesWithWhatOthersMakeMeanwhile) {
  const auto before_mkdir = [&](std::function<void()> action) {
    // The action runs when the mkdir request arrives, after the client has found the name missing,
    // so it plays another client that gets there first.
    faults().Add(FileCall(MkdirSUProc), Fault().Before(std::move(action)));
  };
  before_mkdir([&] { files().MakeDirectory("/a/b"); });
  EXPECT_OK(MakeChain("/a/b", "c"));

  before_mkdir([&] { files().MakeFile("/f"); });
  EXPECT_THAT(MakeChain("/f/b", "c"), StatusIs(EEXIST));
  EXPECT_FALSE(files().Exists("/b"));

  before_mkdir([&] { files().MakeSymlink("/l", "/vorn/other/x"); });
  // The first round meets the link through its failed mkdir, the second by an ordinary walk, as
  // the link now exists. Emptying `trail_path_` after each round makes the second one write it
  // again. The trail is the link's target plus the rest of the parent, without the child "c".
  for (int round = 0; round < 2; ++round) {
    EXPECT_THAT(MakeChain("/l/b", "c"), StatusIs(kErrCrossCluster));
    EXPECT_EQ(std::exchange(trail_path_, ""), "/vorn/other/x/b");
  }
}

TEST_F(DirectoryMakerTest, WalksAgainForAStaleParent) {
  ASSERT_OK(MakeChain("/a/b", "c"));
  files().Remove("/a");
  EXPECT_OK(MakeChain("/a/b", "d"));
  // The old "c" went with the removed tree, so "d" alone shows that "/a/b" was made anew.
  EXPECT_THAT(files().List("/a/b"), ElementsAre("d"));
}

TEST_F(DirectoryMakerTest, RefusesAPathOf1024Bytes) {
  // The joining slash counts too: 1000 + 1 + 23 = 1024 is refused before any request is sent,
  // while a child of 22 bytes gives 1023 and passes.
  const std::string parent(1000, '/');
  EXPECT_THAT(MakeChain(parent, std::string(23, 'c')), StatusIs(EINVAL));
  EXPECT_EQ(log().Count(FileCall()), 0);
  EXPECT_OK(MakeChain(parent, std::string(22, 'c')));
}

}  // namespace
}  // namespace vorn::fs
