/*
 * Drives FileCreator against a simulated file server and compares what it returns with the
 * server's own tree, the name cache and the request log. Faults are queued before the call they
 * are meant for: some drop a reply, others edit or replace it, which shows how a creation ends
 * when the server's answer is lost, incomplete or an error. The clock matters too, because a
 * creator that retries must tell an entry it has just made from one that was there before.
 */
#include "file/names/file_creator.h"

#include "proto/fileserver.pb.h"
#include "walk_test.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::IsEmpty;

class FileCreatorTest : public test::WalkTest {
 protected:
  FileCreator& creator() { return client().Attached<FileCreator>(); }

  // The whole path is built as "/" plus the name, so this fits only direct children of the root.
  CreateResult Create(const std::string& name) {
    return creator().Create(root_, name, {.mode = 0640}, {.path = "/" + name});
  }

  Result<VorClntFileAttr> CreateDevice(std::string_view name) {
    return creator().CreateDevice(root_, name,
                                  {.mode = 0600, .subtype = FSTDevChar, .major = 4, .minor = 9});
  }

  // The connection breaks after the server has done the work but before it answers, so the retry
  // meets an entry that the first attempt made.
  void LoseNextReply(int procedure) {
    faults().Add(FileCall(procedure), Fault().Reset(standin::When::kBeforeReply));
  }

  const Fid root_ = FidOf("/");
};

TEST_F(FileCreatorTest, MakesAnOpenFileOfTheCallers) {
  const ScopedIdentity user(User(7001));
  // The reply is made to report 3 pages, which must come out through `size` as 3 * 8192 = 24576
  // bytes.
  faults().Add(FileCall(CreateProc),
               Fault().Edit<CreateResponse>([](auto& reply) { reply.set_pagecount(3); }));
  uint64_t size = 0;
  const CreateResult made =
      creator().Create(root_, "f", {.mask = kSetChunkSize, .chunkSize = 131072, .mode = 0640},
                       {.path = "/f", .size = &size});

  ASSERT_OK(made.status);
  EXPECT_EQ(made.inode->fid(), FidOf("/f"));
  EXPECT_EQ(made.inode->name(), "f");
  // The request names no owner, so 7001 and 7002 can come only from the identity set on this
  // thread.
  EXPECT_EQ(std::tuple(made.attr.mode, made.attr.uid, made.attr.gid, made.attr.chunkSize),
            std::tuple(0640, 7001, 7002, 131072));
  EXPECT_EQ(size, 3 * 8192);
  EXPECT_EQ(cache().GetFidFromCache("/f"), FidOf("/f"));
  EXPECT_THAT(Resolve("f", root_), IsOkAndHolds(FidOf("/f")));
  // The creation left the path in the cache, so resolving it sent no walk.
  EXPECT_THAT(TakeWalks(), IsEmpty());
}

TEST_F(FileCreatorTest, KnowsItsOwnEntryAfterALostReply) {
  LoseNextReply(CreateProc);
  EXPECT_OK(Create("f").status);
  // One request lost its reply and the other is the retry, yet the caller sees a plain success.
  EXPECT_EQ(log().Count(FileCall(CreateProc)), 2);

  LoseNextReply(CreateDevProc);
  ASSERT_OK_AND_ASSIGN(const VorClntFileAttr device, CreateDevice("tty"));
  EXPECT_EQ(std::tuple(device.fid, device.subtype, device.major, device.minor),
            std::tuple(FidOf("/tty"), FSTDevChar, 4, 9));

  // Once time has passed, the entries count as older ones, and the same two calls must now report
  // EEXIST.
  clock_.Advance(Micros(100));
  EXPECT_THAT(Create("f").status, StatusIs(EEXIST));
  EXPECT_THAT(CreateDevice("tty"), StatusIs(EEXIST));
}

TEST_F(FileCreatorTest, OpensWhatHasTheNameUnlessItIsADirectory) {
  const Fid file = files().MakeFile("/f", "data");
  const Fid link = files().MakeSymlink("/l", "f");
  const Fid volume = files().MountVolume("/v", "data");
  files().MakeDirectory("/d");
  // Ages the entries, so that none can be taken for one that the calls below have just made.
  clock_.Advance(Seconds(1));

  // EEXIST still comes with an open inode and its attributes, here the 4 bytes of "data"; a
  // directory gives no inode.
  const CreateResult existing = Create("f");
  EXPECT_THAT(existing.status, StatusIs(EEXIST));
  EXPECT_EQ(existing.inode->fid(), file);
  EXPECT_EQ(existing.attr.fileSize, 4);

  const CreateResult directory = Create("d");
  EXPECT_THAT(directory.status, StatusIs(EISDIR));
  EXPECT_FALSE(directory.inode);

  // The link itself is opened, not its target. Resolving the path afterwards must still lead to
  // the file, so the creation may not leave the link's fid behind as the path's final answer.
  EXPECT_EQ(Create("l").inode->fid(), link);
  EXPECT_THAT(Resolve("/l"), IsOkAndHolds(file));
  EXPECT_THAT(Create("v").status, StatusIs(EEXIST));
  EXPECT_THAT(Resolve("/v"), IsOkAndHolds(volume));
}

TEST_F(FileCreatorTest, RefusesAReplyThatDescribesNothing) {
  const auto no_attributes = [](auto& reply) { reply.clear_postchildattr(); };
  const auto no_child = [](auto& reply) { reply.clear_child(); };
  // Faults on one procedure are used up in order: "a" and "adev" lose their attributes, "b" and
  // "bdev" their child.
  faults().Add(FileCall(CreateProc), Fault().Edit<CreateResponse>(no_attributes));
  faults().Add(FileCall(CreateProc), Fault().Edit<CreateResponse>(no_child));
  faults().Add(FileCall(CreateDevProc), Fault().Edit<CreateDevResponse>(no_attributes));
  faults().Add(FileCall(CreateDevProc), Fault().Edit<CreateDevResponse>(no_child));
  for (const std::string name : {"a", "b"}) {
    EXPECT_THAT(Create(name).status, StatusIs(EINVAL));
    EXPECT_THAT(CreateDevice(name + "dev"), StatusIs(EINVAL));
  }
  EXPECT_EQ(inodes().counts().held, 0);

  // A store that the reply does not name cannot be used, so its creation is no success.
  faults().Add(FileCall(CreateKvstoreProc), Fault().Edit<CreateKvstoreResponse>(no_child));
  // Filled with recognisable numbers to prove that a failed creation leaves the caller's fid
  // untouched.
  Fid store = {1, 2, 3};
  EXPECT_THAT(creator().CreateKvStore(root_, "kv", {.keytype = VarKey}, &store), StatusIs(EINVAL));
  EXPECT_EQ(store, (Fid{1, 2, 3}));
}

TEST_F(FileCreatorTest, SendsNothingForUnfitAttributes) {
  Fid fid;
  EXPECT_THAT(creator().Create(root_, "f", {.keytype = VarKey}).status, StatusIs(EINVAL));
  EXPECT_THAT(creator().CreateDevice(root_, "f", {.subtype = FSTKvSegMap}), StatusIs(EINVAL));
  EXPECT_THAT(creator().CreateKvStore(root_, "f", {.keytype = 4}, &fid), StatusIs(EINVAL));
  // All three calls fail on their attributes alone, before a request goes out.
  EXPECT_EQ(log().Count(FileCall()), 0);
}

TEST_F(FileCreatorTest, MakesAKeyValueStoreAndCarriesItsBatches) {
  Fid store;
  ASSERT_OK(creator().CreateKvStore(root_, "kv", {.mode = 0600, .keytype = VarKey}, &store));
  EXPECT_EQ(store, FidOf("/kv"));
  const SetattrMsg sent = log().Last(FileCall()).As<CreateKvstoreRequest>().sattr();
  EXPECT_EQ(std::tuple(sent.keytype(), sent.has_mtime(), sent.has_atime()),
            std::tuple(VarKey, true, false));

  // As with files, EEXIST also hands back the fid of what is already there.
  Fid existing;
  EXPECT_THAT(creator().CreateKvStore(root_, "kv", {.keytype = VarKey}, &existing),
              StatusIs(EEXIST));
  EXPECT_EQ(existing, store);

  // The server's status for a batch must reach the caller unchanged.
  faults().Add(FileCall(KvMultiopProc), Fault().Answer(ENOSPC));
  KvStoreMultiopRequest batch;
  KvStoreMultiopResponse reply;
  EXPECT_THAT(creator().SendKVStoreMultiOpRequest(store, batch, &reply), StatusIs(ENOSPC));
  EXPECT_EQ(log().Last(FileCall(KvMultiopProc)).body, "");
}

}  // namespace
}  // namespace vorn::fs
