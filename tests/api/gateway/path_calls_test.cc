#include <cerrno>
#include <string>

#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "gateway_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "vorn/file_attr.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

struct Stat {
  int err = 0;
  uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  uint32_t type = 0;
  Fid fid = {};
};

class GatewayPathCallsTest : public test::ConnectedGatewayTest {
 protected:
  Stat StatOf(uint64_t fs, const char* path, Creds* creds = nullptr) {
    Stat stat;
    AsyncResult result;
    // The call returns 0 even for a missing path or bad credentials; those errors reach the caller
    // through the call-back.
    EXPECT_EQ(FileStat(fs, path, &stat.lblocks, &stat.nblocks, &stat.mtime, &stat.size, &stat.type,
                       &stat.fid, creds, AsyncResult::Callback, &result),
              0);
    stat.err = result.Wait();
    return stat;
  }

  // Gives UINT32_MAX when no walk was sent, a value none of the tests uses as a user id.
  uint32_t LastWalkUid() {
    const auto sent = log().Messages<PathWalkPlusRequest>(standin::FileCall(PathWalkPlusProc));
    return sent.empty() ? UINT32_MAX : sent.back().creds().uid();
  }
};

TEST_F(GatewayPathCallsTest, FileStatGivesTheAttributesAsTheGatewaysUser) {
  const Fid file = files().MakeFile("/bucket/object", "hello");
  Creds user{.uid = 4321, .ngids = 1, .gids = {77}};
  const Stat stat = StatOf(fs_, "/bucket/object", &user);
  ASSERT_EQ(stat.err, 0);
  EXPECT_EQ(stat.size, 5u);
  // The file type sits in the upper 16 bits, and the lower 16 are 0 for this file.
  EXPECT_EQ(stat.type, static_cast<uint32_t>(FTRegular) << 16);
  EXPECT_EQ(stat.fid, file);
  EXPECT_NE(stat.mtime, 0u);
  EXPECT_EQ(LastWalkUid(), 4321u);

  // Without a file id to fill, and without credentials.
  AsyncResult result;
  uint64_t ignored = 0;
  uint32_t type = 0;
  // One variable takes four of the results, since this step looks at the type alone.
  ASSERT_EQ(FileStat(fs_, "/bucket", &ignored, &ignored, &ignored, &ignored, &type, nullptr,
                     nullptr, AsyncResult::Callback, &result),
            0);
  EXPECT_EQ(result.Wait(), 0);
  EXPECT_EQ(type, static_cast<uint32_t>(FTDirectory) << 16);

  EXPECT_EQ(StatOf(fs_, "/bucket/none").err, ENOENT);
  // With a handle of 0 nothing but the path could name the cluster, and this path does not.
  EXPECT_EQ(StatOf(0, "/bucket/object").err, ENOENT);
  user.ngids = 17;
  EXPECT_EQ(StatOf(fs_, "/bucket/object", &user).err, EINVAL);
}

TEST_F(GatewayPathCallsTest, PathWalkFillsWhatItFoundEvenWhenItFails) {
  const Fid file = files().MakeFile("/a/b", "12345678");
  GniPathWalkResultWA found{};
  AsyncResult result;
  // An empty group list is valid, unlike the count of 20 further down.
  Creds user{.uid = 555, .ngids = 0, .gids = {}};
  ASSERT_EQ(PathWalk(fs_, "/a/b", 1, 0, 1, 0, &found, &user, AsyncResult::Callback, &result), 0);
  ASSERT_EQ(result.Wait(), 0);
  EXPECT_EQ((Fid{found.cid, found.cinum, found.uniq}), file);
  EXPECT_EQ(found.size, 8u);
  EXPECT_EQ(found.type, static_cast<uint32_t>(FTRegular) << 16);
  EXPECT_EQ(found.rest, nullptr);
  EXPECT_EQ(LastWalkUid(), 555u);

  GniPathWalkResultWA missing{};
  // Values set beforehand show what a failed walk touches: 7 survives, while 99 is overwritten
  // with 0. A caller that reuses a result must not take its old size as still present.
  missing.cid = 7;
  missing.size = 99;
  AsyncResult failed;
  ASSERT_EQ(PathWalk(fs_, "/a/none", 1, 0, 0, 0, &missing, nullptr, AsyncResult::Callback, &failed),
            0);
  EXPECT_EQ(failed.Wait(), ENOENT);
  EXPECT_EQ(missing.cid, 7u) << "no file id was reached";
  EXPECT_EQ(missing.size, 0u) << "the numbers are written all the same";

  user.ngids = 20;
  AsyncResult refused;
  ASSERT_EQ(PathWalk(fs_, "/a/b", 1, 0, 0, 0, &found, &user, AsyncResult::Callback, &refused), 0);
  // Looked at before Wait, which would hide whether the call-back came during the call or later.
  EXPECT_TRUE(refused.done()) << "called back on the caller's thread";
  EXPECT_EQ(refused.Wait(), EINVAL);
}

TEST_F(GatewayPathCallsTest, AFileIdLeadsBackToItsPath) {
  Fid file = files().MakeFile("/x/y/z");
  // Done copies the path into a string within the call-back and signals `done` last, so the test
  // can read `path` once Wait returns. The null check is needed because a std::string cannot be
  // built from a null pointer.
  struct Seen {
    static void Done(void* seen, int err) {
      auto* self = static_cast<Seen*>(seen);
      self->path = self->result.path != nullptr ? self->result.path : "(null)";
      self->done.Callback(&self->done, err);
    }
    GniGetPathFromFidWA result{};
    std::string path;
    AsyncResult done;
  } seen;
  ASSERT_EQ(GetPathFromFid(fs_, &file, &seen.result, Seen::Done, &seen), 0);
  EXPECT_EQ(seen.done.Wait(), 0);
  EXPECT_EQ(seen.path, "/x/y/z");

  Seen none;
  Fid gone{file.cid, 999, 1};
  ASSERT_EQ(GetPathFromFid(fs_, &gone, &none.result, Seen::Done, &none), 0);
  EXPECT_NE(none.done.Wait(), 0);
  EXPECT_EQ(none.path, "(null)");
}

TEST_F(GatewayPathCallsTest, ForgottenNamesAreAskedForAgain) {
  const Fid bucket = files().MakeDirectory("/bkt");
  const Fid object = files().MakeDirectory("/bkt/obj");
  for (const char* made : {"/bkt/obj/x", "/bkt/obj/olt", "/bkt/obj/odt", "/bkt/keep"}) {
    files().MakeDirectory(made);
  }
  // Returns how many walk requests this one lookup sent to the server. 0 means that the client's
  // caches answered it.
  const auto walks = [&](const char* path) {
    const size_t before = log().Count(standin::FileCall(PathWalkPlusProc));
    GniPathWalkResultWA found{};
    AsyncResult result;
    EXPECT_EQ(PathWalk(fs_, path, 1, 0, 0, 0, &found, nullptr, AsyncResult::Callback, &result), 0);
    EXPECT_EQ(result.Wait(), 0) << path;
    return log().Count(standin::FileCall(PathWalkPlusProc)) - before;
  };
  const char* const dropped[] = {"/bkt/obj/x", "/bkt/obj/olt", "/bkt/obj/odt"};
  const char* const kept[] = {"/bkt/obj", "/bkt/keep"};
  // These first walks fill the caches, so their counts are not looked at.
  for (const char* path : dropped) walks(path);
  for (const char* path : kept) walks(path);

  // The handle the gateway gives out is the address of the client object, which lets the test look
  // into its caches directly.
  CachedPaths& caches = reinterpret_cast<VorClient*>(fs_)->Attached<CachedPaths>();
  const auto entered = [&](const Fid& directory, const char* name) {
    return caches.LookupDirentCache(directory, name).has_value();
  };
  for (const char* path : dropped) EXPECT_EQ(walks(path), 0u) << path << " is cached";
  for (const char* name : {"olt", "odt"}) EXPECT_TRUE(entered(object, name)) << name;
  EXPECT_TRUE(entered(bucket, "obj"));

  // The whole path, and only its first eight bytes before the two directories.
  InvalClntCaches(fs_, "obj", 99, "/bkt/obj/x", 8, &object, &bucket);
  // The first eight bytes of "/bkt/obj/x" spell "/bkt/obj". These checks must come before the
  // walks below, which would enter the names again.
  for (const char* name : {"olt", "odt"}) EXPECT_FALSE(entered(object, name)) << name;
  EXPECT_FALSE(entered(bucket, "obj"));
  // In the directory /bkt only the entry for "obj" is dropped; its neighbour stays, so the
  // directory is not cleared as a whole.
  EXPECT_TRUE(entered(bucket, "keep"));

  // More than zero is enough, since the number of requests needed for one path is not what is
  // tested.
  for (const char* path : dropped) EXPECT_GT(walks(path), 0u) << path << " is asked for";
  EXPECT_EQ(walks("/bkt/keep"), 0u) << "still cached";
}

}  // namespace
}  // namespace vorn::fs
