#include <array>

#include "base/status_codes.h"
#include "either_form.h"
#include "file/inode/inode_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "vorn/async/create.h"
#include "vorn/async/open.h"
#include "vorn/async/walk.h"
#include "walk_test.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::AsyncResult;
using testing::ElementsAre;

// Calls an entry as the current identity, and returns what it calls back with.
template <typename Entry, typename... Arguments>
int Await(Entry entry, const Arguments&... arguments) {
  return test::Await(entry, arguments..., nullptr).code();
}

class WalkAsyncTest : public test::WalkTest {
 protected:
  const FidMsg root_ = FidOf("/").ToMsg();
  const VorClntFileAttr new_file_ = {.mode = 0644};
};

TEST_F(WalkAsyncTest, WalksDeliverTheirOutputs) {
  const Fid bucket = files().MakeBucket("/bkt");
  files().MakeSymlink("/a/l", "vornfs://other/x");
  FidMsg fid;
  VorClntFileAttr attr;
  bool from_cache = false;
  std::string trail;
  PathWalkPlusResponse reply;
  const async::WalkOutputs out = {&fid, &attr, &from_cache, &trail, &reply};
  const auto walk = [&](auto entry, async::WalkInputs in) {
    return Await(entry, &client(), in, out);
  };

  const char* path = "/a/l/b/c";
  EXPECT_EQ(walk(async::PathWalk, {.path = path}), kErrCrossCluster);
  EXPECT_EQ(trail, "vornfs://other/x/b/c");
  EXPECT_EQ(reply.pstatus(), WalkAbortedAtSymlink);

  EXPECT_EQ(walk(async::DoPathWalk, {.path = path, .path_end = path + 1}), 0);
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(walk(async::LookupFid, {.path = "a", .start = &root_}), 0);
  EXPECT_TRUE(from_cache && attr.IsDirectory());
  EXPECT_EQ(Fid::From(fid), FidOf("/a"));

  EXPECT_EQ(walk(async::LookupFid, {.path = "/bkt/obj/part", .abort_at_s3_bucket = true}),
            kErrS3Bucket);
  EXPECT_EQ(std::pair(Fid::From(fid), trail), std::pair(bucket, std::string("/obj/part")));
  EXPECT_EQ(walk(async::LookupFid, {}), EINVAL);
}

TEST_F(WalkAsyncTest, AHostCanDriveAWalkItself) {
  files().MountVolume("/d/v", "data");
  const Fid file = files().MakeFile("/d/v/f");
  files().MakeSymlink("/a/l", "../d/v");
  PathWalkPlusRequest request;
  *request.mutable_parent() = root_;
  for (const char* name : {"a", "l", "f"}) request.add_components(name);
  PathWalkPlusResponse reply;
  const auto send = [&] {
    return client().Call(PathWalkPlusProc, Fid::From(request.parent()), request, &reply, {});
  };

  ASSERT_OK(send());
  EXPECT_EQ(Await(async::ProcessVolLinkInResponse, &client(), &request, &reply, nullptr), EINVAL);
  EXPECT_EQ(Await(async::ProcessSymlinkInResponse, &client(), &request, &reply, nullptr), 0);
  ASSERT_OK(send());
  EXPECT_EQ(Await(async::ProcessVolLinkInResponse, &client(), &request, &reply, nullptr), 0);
  ASSERT_OK(send());
  EXPECT_EQ(Fid::From(reply.results(0).node()), file);
}

TEST_F(WalkAsyncTest, ReadlinkTerminatesDirectlyAfterWhatFits) {
  const FidMsg link = files().MakeSymlink("/l", "abcdef").ToMsg();
  std::string buffer(10, '#');
  EXPECT_EQ(Await(async::Readlink, &client(), &link, buffer.data(), 4), 0);
  EXPECT_EQ(buffer, std::string("abc\0######", 10));
  EXPECT_EQ(Await(async::Readlink, &client(), &link, buffer.data(), 10), 0);
  EXPECT_EQ(buffer, std::string("abcdef\0###", 10));
}

TEST_F(WalkAsyncTest, FindsVolumeRoots) {
  const Fid root = files().MountVolume("/v", "data");
  const async::VolumeLink link = {.volume = "data", .type = VolLinkAttrTypeWritable};
  FidMsg fid;
  EXPECT_EQ(Await(async::GetVolumeRootFidAndAttr, &client(), link, &fid, nullptr), 0);
  EXPECT_EQ(Fid::From(fid), root);
  EXPECT_EQ(log().Count(FileCall()), 0);

  VorClntFileAttr attr;
  EXPECT_EQ(Await(async::GetVolumeRootFidAndAttr, &client(), link, &fid, &attr), 0);
  EXPECT_TRUE(attr.IsDirectory());

  uint32_t cid = 0;
  bool from_cache = false;
  EXPECT_EQ(Await(async::GetCidForVolume, &client(), link, &cid, &from_cache), 0);
  EXPECT_EQ(std::pair(cid, from_cache), std::pair(root.cid, true));
  const async::VolumeLink unknown = {.volume = "none", .type = VolLinkAttrTypeWritable};
  EXPECT_EQ(Await(async::GetCidForVolume, &client(), unknown, &cid, nullptr), ENOENT);
}

TEST_F(WalkAsyncTest, HandsOutAnInodeOnlyWhereOneIsWanted) {
  Inode* created = nullptr;
  const auto create = [&](const char* name, Inode** inode) {
    return Await(async::Create, &client(), &root_, name, &new_file_, nullptr,
                 async::CreateOutputs{.inode = inode});
  };
  faults().Add(FileCall(CreateProc), Fault().Reset(standin::When::kBeforeReply));
  ASSERT_EQ(create("f", nullptr), 0);
  const FidMsg file = FidOf("/f").ToMsg();
  EXPECT_EQ(Await(async::Open, &client(), &file, true, nullptr), 0);
  EXPECT_EQ(Await(async::Open, &client(), &root_, true, nullptr), EINVAL);
  EXPECT_EQ(inodes().counts().held, 0);

  files().Write("/f", 0, "data");
  Inode* opened = nullptr;
  ASSERT_EQ(create("f", &created), EEXIST);
  ASSERT_EQ(Await(async::Open, &client(), &file, true, &opened), 0);
  ASSERT_EQ(opened, created);

  auto& writes = opened->Attached<test::FakeAttachment>();
  writes.on_flush = [] { return Status(EDQUOT); };
  AsyncResult flushed;
  async::FlushBuffers(&client(), &file, nullptr, AsyncResult::Callback, &flushed);
  EXPECT_EQ(flushed.Wait(), EDQUOT);
  EXPECT_EQ(Await(async::FlushAndInvalidateReadPages, &client(), &file, 2), EDQUOT);
  EXPECT_EQ(Await(async::ReleaseInode, created), 0);
  EXPECT_THAT(writes.flushed_upto, ElementsAre(0, 2));
  EXPECT_EQ(Await(async::Close, opened, true), EDQUOT);
  EXPECT_EQ(inodes().counts().held, 0);
}

TEST_F(WalkAsyncTest, MakesDirectoriesAndDevicesOnAnOlderServer) {
  faults().Add(FileCall(MkdirSUProc), Fault().Reject());
  FidMsg fid;
  for (const int expected : {0, EEXIST}) {
    fid.Clear();
    EXPECT_EQ(Await(async::Mkdir, &client(), &root_, "d", async::MkdirInputs{.mode = 0755},
                    async::MkdirOutputs{.fid = &fid}),
              expected);
    EXPECT_EQ(Fid::From(fid), FidOf("/d"));
  }
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(MkdirSUProc, MkdirProc, MkdirProc));

  const VorClntFileAttr pipe = {.mode = 0600, .subtype = FSTDevPipe};
  VorClntFileAttr made;
  EXPECT_EQ(Await(async::CreateDevice, &client(), &fid, "p", &pipe, "/d/p", &made), 0);
  EXPECT_EQ(made.fid, FidOf("/d/p"));
  EXPECT_EQ(cache().GetFidFromCache("/d/p"), made.fid);
}

TEST_F(WalkAsyncTest, OneHeldReplyStopsNobodyAndEachRequestIsItsCallers) {
  constexpr size_t kOperations = 1000;
  const auto create = [&](uint32_t uid, const std::string& name, AsyncResult* result) {
    CredentialsMsg creds;
    creds.set_uid(uid);
    creds.add_gids(100);
    async::Create(&client(), &root_, name.c_str(), &new_file_, nullptr, {}, &creds,
                  AsyncResult::Callback, result);
  };
  const auto held = faults().Hold(FileCall(CreateProc), 1);
  AsyncResult slow;
  create(7000, "slow", &slow);
  ASSERT_TRUE(held->Await(1));

  std::array<AsyncResult, kOperations> results;
  for (size_t i = 0; i < kOperations; ++i) create(7000 + i % 2, std::to_string(i), &results[i]);
  for (size_t i = 0; i < kOperations; ++i) {
    ASSERT_EQ(results[i].Wait(), 0);
    EXPECT_EQ(files().Attributes("/" + std::to_string(i)).uid(), 7000 + i % 2);
  }
  for (const auto& request : log().Messages<CreateRequest>(FileCall(CreateProc))) {
    EXPECT_EQ(request.creds().uid(), request.sattr().uid());
  }

  EXPECT_FALSE(slow.done());
  held->Release();
  EXPECT_EQ(slow.Wait(), 0);
}

}  // namespace
}  // namespace vorn::fs
