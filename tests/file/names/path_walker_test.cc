/*
 * Resolves paths against a simulated cluster and checks both the answer and the walks it took to
 * get there. A walk starts from the longest part of the path that a cache knows, sends the
 * remaining names, and goes on from wherever the server stopped: at a link, a volume or another
 * container. Many cases therefore resolve a path twice, or change the tree in between, to compare
 * a cached answer with a fresh one. Others spoil the replies or the CLDB's answers, or change the
 * user, to show when a walk has to fail.
 */
#include "base/status_codes.h"
#include "cldb/cache_settings.h"
#include "cldb/cid_cache.h"
#include "file/names/readlink.h"
#include "file/names/roots.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "walk_test.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

using PathWalkerTest = test::WalkTest;

TEST_F(PathWalkerTest, SendsOnlyTheNamesThatNoCacheKnows) {
  const Fid file = files().MakeFile("/a/b/f");
  const Fid sibling = files().MakeFile("/a/b/g");

  EXPECT_THAT(Resolve("//a//b/f/"), IsOkAndHolds(file));
  EXPECT_THAT(Resolve("/a/b/f"), IsOkAndHolds(file));
  EXPECT_THAT(Resolve("b/f", FidOf("/a")), IsOkAndHolds(file));
  EXPECT_THAT(Resolve("/a/b/g"), IsOkAndHolds(sibling));
  EXPECT_THAT(Resolve(""), IsOkAndHolds(FidOf("/")));
  // The first path goes out whole and without its spare slashes. The next two lookups come from
  // the cache, /a/b/g needs only its last name because the parent is known, and the empty path is
  // sent as ".".
  EXPECT_THAT(TakeWalks(), ElementsAre("a/b/f", "g", "."));

  // The fid comes from the cache, but attributes do not, so one getattr is still sent.
  const WalkResult cached = walker().LookupFid("/a/b/f", {.want_attr = true});
  EXPECT_TRUE(cached.from_cache);
  EXPECT_TRUE(cached.attr.IsRegular());
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(GetattrProc));

  // Skipping the cache sends the full path again, even though each part of it is known.
  EXPECT_FALSE(walker().LookupFid("/a/b/f", {.want_attr = true, .skip_cache = true}).from_cache);
  EXPECT_THAT(TakeWalks(), ElementsAre("a/b/f"));
}

TEST_F(PathWalkerTest, CrossesVolumesContainersAndLinks) {
  files().MountVolume("/v", "outer");
  files().MountVolume("/v/w", "inner");
  files().MakeDirectory("/v/w/box", {.own_container = true});
  files().MakeSymlink("/v/w/box/abs", "/v/w/x/y");
  // Read from /v/w/x/y, the three steps up lead to /v/w/x, /v/w and /v, so the target is /v/there.
  // One step too many would end at the decoy /there.
  files().MakeSymlink("/v/w/x/y/rel", "../../../there");
  const Fid file = files().MakeFile("/v/there/f");
  files().MakeFile("/there/f", "a decoy");

  EXPECT_THAT(Resolve("/v/w/box/abs/rel/f"), IsOkAndHolds(file));
  // Repeated so that the same links and volumes are now crossed with the caches filled.
  EXPECT_THAT(Resolve("/v/w/box/abs/rel/f"), IsOkAndHolds(file));
  for (const auto& [start, path] : {std::pair{"/v", "w/box/abs/rel/f"},
                                    {"/v/w/box", "abs/rel/f"},
                                    {"/v/w/x/y", "rel/f"},
                                    {"/v/w", "x/./y/../y/rel/f"}}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(Resolve(path, FidOf(start)), IsOkAndHolds(file));
    // Forgets the names but not the links' tree, so the next resolve has to find its way across
    // the same borders afresh.
    ExpireNameCaches();
    EXPECT_THAT(Resolve(path, FidOf(start)), IsOkAndHolds(file));
  }
  // Nothing called f is in the root. An "f" left over after a link must not have been remembered
  // as the whole path /f.
  EXPECT_THAT(Resolve("/f"), StatusIs(ENOENT));
}

TEST_F(PathWalkerTest, ReadsEveryFormOfTarget) {
  const std::string local = "/vorn/" + cluster_.name();
  files().MakeFile("/t");
  files().MakeFile("/a/t");
  files().MakeFile("/a/b/t");
  // Each link lies in /a/b, so "../t" is /a/t and "../../t" is /t. "../../../t" goes one step
  // above the root and still ends at /t. The cluster's own prefix stands for the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"t", "/a/b/t"},         {".//t", "/a/b/t"},   {"../t", "/a/t"},
      {"../../t", "/t"},       {"../../../t", "/t"}, {"..", "/a"},
      {"../b/../t", "/a/t"},   {"/", "/"},           {local, "/"},
      {local + "/a/t", "/a/t"}};
  int number = 0;
  for (const auto& [target, file] : cases) {
    const std::string link = "/a/b/" + std::to_string(++number);
    files().MakeSymlink(link, target);
    EXPECT_THAT(Resolve(link), IsOkAndHolds(FidOf(file))) << target;
  }

  // Four steps up from /a/b go two above the root, one more than is let through.
  files().MakeSymlink("/a/b/high", "../../../../t");
  EXPECT_THAT(Resolve("/a/b/high"), StatusIs(EINVAL));
  // The target has 1022 + 1 = 1023 bytes, the longest one accepted; the 1024 bytes of /long are
  // too many. Its slashes collapse to "/a", so the rest of the path leads to /a/b/t.
  files().MakeSymlink("/longest", std::string(1022, '/') + "a");
  EXPECT_THAT(Resolve("/longest/b/t"), IsOkAndHolds(FidOf("/a/b/t")));
  files().MakeSymlink("/long", std::string(1023, '/') + "t");
  EXPECT_THAT(Resolve("/long"), StatusIs(ENAMETOOLONG));
}

TEST_F(PathWalkerTest, NeverConfusesALinkWithItsTarget) {
  const Fid file = files().MakeFile("/d/f");
  const Fid link = files().MakeSymlink("/l", "d/f");
  // In the second round both answers may come from the cache, which must keep the link's fid and
  // its target's apart.
  for (int round = 0; round < 2; ++round) {
    EXPECT_THAT(Resolve("/l"), IsOkAndHolds(file));
    const WalkResult itself = walker().LookupFid("/l", {.want_attr = true});
    EXPECT_EQ(itself.fid, link);
    EXPECT_TRUE(itself.attr.IsSymlink());
  }
}

TEST_F(PathWalkerTest, Follows31SymbolicLinksAlsoDeepInVolumes) {
  files().MountVolume("/v", "outer");
  files().MountVolume("/v/w", "inner");
  const Fid file = files().MakeFile("/v/w/d/0");
  // Link i leads to i - 1 and 0 is the file, so link 31 takes 31 hops and link 32 takes one too
  // many. The odd ones go up to the volume's root and back down, so that steps across the volume
  // are part of the chain.
  for (int i = 1; i <= 32; ++i) {
    files().MakeSymlink("/v/w/d/" + std::to_string(i),
                        (i % 2 ? "../d/" : "") + std::to_string(i - 1));
  }
  EXPECT_THAT(Resolve("/v/w/d/31"), IsOkAndHolds(file));
  EXPECT_THAT(Resolve("/v/w/d/32"), StatusIs(ELOOP));
}

TEST_F(PathWalkerTest, Crosses31VolumeLinksCachedOrNot) {
  const Fid root = files().MountVolume("/v", "loop");
  // The volume holds a link to itself, so each further "/v" crosses a volume link and lands on the
  // same root again.
  files().MakeVolumeLink("/v/v", "loop", VolLinkAttrTypeDefault);
  std::string path;
  for (int i = 0; i < 31; ++i) path += "/v";
  // The limit must count links found in the cache as well as those the server reports, so both
  // ways give the same result at 31 and at 32.
  for (const bool skip_cache : {true, false}) {
    EXPECT_EQ(walker().LookupFid(path, {.skip_cache = skip_cache}).fid, root);
    EXPECT_EQ(walker().LookupFid(path + "/v", {.skip_cache = skip_cache}).status, ELOOP);
  }
}

TEST_F(PathWalkerTest, HandsBackAPathThatLeavesTheCluster) {
  int number = 0;
  // The last target begins with this cluster's name but has a "2" after it, so the name has to be
  // compared as a whole. In each case the unread "/b/c" is added to the target, giving the caller
  // a path to use elsewhere.
  for (const std::string& target : {std::string("/vorn/other/x"), std::string("vornfs://other/x"),
                                    "/vorn/" + cluster_.name() + "2/x"}) {
    const std::string link = "/a/" + std::to_string(++number);
    files().MakeSymlink(link, target);
    for (const WalkResult& result :
         {walker().LookupFid(link + "/b/c"), walker().LookupParent(link + "/b/c")}) {
      EXPECT_EQ(result.status, kErrCrossCluster);
      EXPECT_EQ(result.trail_path, target + "/b/c");
    }
  }
}

TEST_F(PathWalkerTest, StopsAtABucketIfAsked) {
  files().MountVolume("/v", "buckets");
  const Fid bucket = files().MakeBucket("/v/bkt");
  const Fid part = files().MakeFile("/v/bkt/obj/part");
  const auto expect_stop = [&] {
    const WalkResult result = walker().LookupFid("/v/bkt/obj/part", {.abort_at_s3_bucket = true});
    EXPECT_EQ(result.status, kErrS3Bucket);
    EXPECT_EQ(result.fid, bucket);
    EXPECT_EQ(result.trail_path, "/obj/part");
  };
  expect_stop();
  EXPECT_THAT(Resolve("/v/bkt/obj/part"), IsOkAndHolds(part));
  // The full path is in the cache by now, and that entry must not carry the lookup past the
  // bucket.
  expect_stop();
}

TEST_F(PathWalkerTest, DescribesAFinalVolumeLink) {
  const Fid root = files().MountVolume("/v", "data");
  const Fid link = files().MakeVolumeLink("/d/l", "data", VolLinkAttrTypeWritable);
  files().MakeFile("/v/f");

  // The fid and attributes are those of the volume's root, while `volAttr` tells of the link that
  // led there. The last check shows that a volume crossed on the way to a file is not reported.
  const WalkResult result = walker().LookupFid("/d/l", {.want_attr = true});
  EXPECT_EQ(result.fid, root);
  EXPECT_TRUE(result.attr.IsDirectory());
  EXPECT_EQ(result.attr.volAttr, (VolLinkAttr{"data", VolLinkAttrTypeWritable, link}));
  EXPECT_FALSE(walker().LookupFid("/v/f", {.want_attr = true}).attr.volAttr);
}

TEST_F(PathWalkerTest, LearnsWhereASnapshotIsServed) {
  const Fid root = files().MountVolume("/v", "data");
  files().MakeFile("/v/f");
  const Fid snapshot = files().MakeSnapshot("data", "s");
  EXPECT_THAT(Resolve("/v/.snapshot/s/f"), IsOkAndHolds(FidOf("/v/.snapshot/s/f")));
  // The walk into the snapshot has to teach the client which writable container belongs to the
  // snapshot's, here that of the volume's root.
  EXPECT_EQ(client().cid_cache().snapshots().GetRWCid(snapshot.cid), root.cid);
}

TEST_F(PathWalkerTest, FindsAVolumeThatWasMadeAnew) {
  files().MountVolume("/v", "data");
  ASSERT_OK(Resolve("/v"));
  // With expired names, only the remembered root of the volume is out of date; otherwise the
  // cached /v is stale as well. The second round uses a new name, because /v/f was cached by the
  // first and could be answered without a walk.
  for (const bool expired : {true, false}) {
    files().RecreateVolume("data");
    const std::string path = expired ? "/v/f" : "/v/g";
    const Fid file = files().MakeFile(path);
    if (expired) ExpireNameCaches();
    EXPECT_THAT(Resolve(path), IsOkAndHolds(file));
  }
}

TEST_F(PathWalkerTest, DoubtsARememberedVolumeOnce) {
  files().MountVolume("/v", "data");
  ASSERT_OK(Resolve("/v"));
  ExpireNameCaches();
  log().Clear();
  EXPECT_THAT(Resolve("/v/none"), StatusIs(ENOENT));
  EXPECT_EQ(log().Count(standin::CldbCall()), 1);
  // "v/none" stops at the volume, and "none" is then missing below its remembered root. That root
  // might be out of date, so the CLDB is asked once and the path walked again; the second ENOENT
  // is believed.
  EXPECT_THAT(TakeWalks(), ElementsAre("v/none", "none", "v/none", "none"));
}

TEST_F(PathWalkerTest, WalksAgainWhenACachedAnswerIsStale) {
  files().MakeFile("/a/b/f");
  ASSERT_OK(Resolve("/a/b/f"));
  files().Remove("/a/b");
  const Fid other = files().MakeFile("/a/b/g");
  log().Clear();
  EXPECT_THAT(Resolve("/a/b/g"), IsOkAndHolds(other));
  const std::vector<std::string> walks = TakeWalks();
  // The first try starts at the cached /a/b, which is gone, and the last one sends the whole path.
  // What comes between is left open.
  EXPECT_EQ(walks.front(), "g");
  EXPECT_EQ(walks.back(), "a/b/g");

  const Fid file = files().MakeFile("/a/b/f");
  // A cached fid alone would be returned unchecked, so the lookup with attributes comes first: its
  // request exposes the old fid of /a/b/f, and the plain resolve after it finds the corrected
  // entry.
  EXPECT_EQ(walker().LookupFid("/a/b/f", {.want_attr = true}).fid, file);
  EXPECT_THAT(Resolve("/a/b/f"), IsOkAndHolds(file));
}

TEST_F(PathWalkerTest, RefusesRepliesThatDoNotFitTheRequest) {
  using Reply = PathWalkPlusResponse;
  files().MakeFile("/a/f");
  // In turn: no results, one too many, one too few, an error status beside complete results, and a
  // stop at a link that no result describes.
  const std::vector<std::function<void(Reply&)>> edits = {
      [](Reply& reply) { reply.clear_results(); }, [](Reply& reply) { reply.add_results(); },
      [](Reply& reply) { reply.mutable_results()->RemoveLast(); },
      [](Reply& reply) { reply.set_pstatus(WalkAbortedOnError); },
      [](Reply& reply) {
        reply.set_pstatus(WalkAbortedAtSymlink);
        reply.clear_results();
      }};
  for (const auto& edit : edits) {
    faults().Add(Walks(), Fault().Edit<Reply>(edit));
    EXPECT_THAT(Resolve("/a/f"), StatusIs(EINVAL));
  }

  const auto endless = [](Reply& reply) { reply.set_pstatus(WalkAbortedAtContainer); };
  // Each reply now claims to have stopped at a container border. The walk must give up at some
  // point instead of following such replies without end.
  faults().Add(Walks(), Fault().Edit<Reply>(endless), standin::kAlways);
  EXPECT_THAT(Resolve("/a/f"), StatusIs(EINVAL));
}

TEST_F(PathWalkerTest, AnswersNobodyFromAnotherUsersRights) {
  files().MakeDirectory("/private", {.mode = 0700, .uid = 7001});
  files().MakeFile("/private/f");
  files().MakeSymlink("/private/l", "f");
  // Marks the link so that reading it is followed by an access time update, one more request whose
  // user can be checked.
  files().Edit("/private/l", [](AttrMsg& attr) { attr.set_atimeupdateneeded(true); });
  CredentialsMsg owner;
  owner.set_uid(7001);
  owner.add_gids(7002);
  CredentialsMsg stranger = owner;
  stranger.set_uid(8001);

  // The thread belongs to the stranger, so a request that took its user from the thread instead of
  // `creds` would carry 8001.
  const ScopedIdentity thread_user(User(8001));
  const WalkOptions as_owner = {.follow_last_link = true, .want_attr = true, .creds = &owner};
  ASSERT_TRUE(walker().LookupFid("/private/f", as_owner).ok());
  ASSERT_TRUE(walker().LookupFid("/private/l", as_owner).ok());
  EXPECT_THAT(
      log().Procedures(FileCall()),
      ElementsAre(PathWalkPlusProc, PathWalkPlusProc, ReadlinkProc, UpdateAtimeProc, GetattrProc));
  for (const standin::Request& request : log().Requests(FileCall())) {
    EXPECT_EQ(request.creds->uid, 7001);
  }

  // The roles are swapped: the thread may read the directory, but the credentials passed in
  // decide, even for a path just resolved for the owner.
  const ScopedIdentity owning_thread(User(7001));
  EXPECT_EQ(walker().LookupFid("/private/f", {.creds = &stranger}).status, EACCES);
  EXPECT_EQ(walker().LookupFid("/private/f", {.user_name = "no such user"}).status, EINVAL);
}

TEST_F(PathWalkerTest, AFailedAccessTimeUpdateDoesNotFailALinkRead) {
  const Fid link = files().MakeSymlink("/l", "target");
  files().Edit("/l", [](AttrMsg& attr) { attr.set_atimeupdateneeded(true); });
  faults().Add(FileCall(UpdateAtimeProc), Fault().Answer(EROFS));
  EXPECT_THAT(Readlink(client(), link), IsOkAndHolds("target"));
  // A directory has no target to read, which is EINVAL and not an empty string.
  EXPECT_THAT(Readlink(client(), FidOf("/")), StatusIs(EINVAL));
}

TEST_F(PathWalkerTest, KeepsTheRootUntilTheCldbNamesAnother) {
  Roots& roots = client().Attached<Roots>();
  const Fid old_root = FidOf("/");
  const Fid new_root = files().RecreateVolume(client().root_volume_name());
  // The root's volume has been made again, but the remembered root is still young enough to be
  // used without asking.
  EXPECT_THAT(roots.GetRootFid(), IsOkAndHolds(old_root));

  clock_.Advance(Seconds(expireCidCacheInSecs + 1));
  // The entry is now one second past its age limit, so the CLDB is asked. Its one failed answer
  // leaves the old root in place, and the next call asks again and learns the new one.
  faults().Add(standin::CldbCall(cldb::ContainerRootLookupProc), Fault().Answer(ENOENT));
  EXPECT_THAT(roots.GetRootFid(), IsOkAndHolds(old_root));
  EXPECT_THAT(roots.GetRootFid(), IsOkAndHolds(new_root));
}

TEST_F(PathWalkerTest, WithoutNameCachesAFailedRootLookupFailsTheWalk) {
  // Set before this test first asks for the client; the next line makes sure that it took effect.
  SetProperty("fs.vorn.disable.namecache", "true");
  ASSERT_TRUE(client().name_cache_disabled());
  faults().Add(standin::CldbCall(cldb::ContainerRootLookupProc), Fault().Answer(ENOENT));
  // With no remembered root to fall back on, the lookup's error ends the resolve before a walk is
  // sent. The fault is then used up, and the last resolve succeeds.
  EXPECT_THAT(Resolve("/"), StatusIs(ENOENT));
  EXPECT_THAT(TakeWalks(), IsEmpty());
  EXPECT_THAT(Resolve("/"), IsOkAndHolds(FidOf("/")));
}

TEST_F(PathWalkerTest, CachesAParentOfTwoBytesOrMore) {
  const Fid fid = {2049, 40, 1};
  // The parents are "", "d" and "/d", the last without its doubled slash. Only "/d" has two bytes,
  // so it is the only one stored.
  for (const char* path : {"/f", "d/f", "/d//f"}) cache().InsertParentFidCache(path, fid);
  EXPECT_EQ(cache().GetFidFromCache("/d"), fid);
  EXPECT_THAT((std::vector{cache().GetFidFromCache(""), cache().GetFidFromCache("d")}),
              Each(std::nullopt));
  // Any name below the parent will do to remove it; "/d/g" was never inserted.
  cache().RemoveParentFidCache("/d/g");
  EXPECT_FALSE(cache().GetFidFromCache("/d"));
}

}  // namespace
}  // namespace vorn::fs
