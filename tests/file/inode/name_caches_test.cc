/*
 * Checks the caches that lead from names to fids and back: whole paths, directory entries, mount
 * paths, volume names and policies. Most are reached through the client they are attached to,
 * while the directory entries sit in a cache of the fixture that each test fills by hand. The
 * tests cover how long an entry lives, which user it serves, what is dropped when room runs out,
 * and what a removal takes along. Time passes only when a test moves the clock.
 */
#include "file/inode/name_caches.h"

#include "file/inode/inode_test.h"
#include "file/inode/policy_caches.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;
using test::IsOkAndHolds;

constexpr Fid kRoot = {1, 16, 2};
constexpr Fid kA = {1, 20, 1};
constexpr Fid kB = {1, 21, 1};
constexpr Fid kC = {1, 22, 1};

class NameCachesTest : public test::InodeTest {
 protected:
  NameCaches& caches() { return client().Attached<NameCaches>(); }

  // Where the directory-entry cache gets to, and what is left.
  std::string Walk(std::string_view path, std::optional<uint32_t> uid = {}) {
    // Fid and leftover are joined by a space even if nothing is left over, so a fully resolved
    // path ends in a blank, as in "1.21.1 ".
    const auto progress = dirents_.LookupPath(kRoot, path, uid);
    return progress ? progress->fid.ToString() + " " + std::string(progress->leftover) : "nothing";
  }

  LookupCache dirents_{false};
};

TEST_F(NameCachesTest, APathLivesFromItsLastUseAndServesOneUser) {
  FidCache& fids = caches().fids;
  fids.CreateFidCacheEntry("/a", kA, 100);
  // The three steps add up to six seconds, twice what an unused entry lives, so each hit must have
  // renewed it.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(2s);
    EXPECT_EQ(fids.GetFidFromCache("/a", 100), kA);
  }
  clock_.Advance(3s);
  EXPECT_FALSE(fids.GetFidFromCache("/a", 100));

  fids.CreateFidCacheEntry("/a", kA, 100);
  // Replaces the fid stored for the path. Without a user, as in the next line, the entry matches
  // whoever created it.
  fids.CreateFidCacheEntry("/a", kB, 100);
  EXPECT_EQ(fids.GetFidFromCache("/a", std::nullopt), kB);
  // A question from the wrong user does not just miss, it removes the entry, so user 100 finds
  // nothing afterwards either.
  EXPECT_FALSE(fids.GetFidFromCache("/a", 200));
  EXPECT_FALSE(fids.GetFidFromCache("/a", 100));

  fids.CreateFidCacheEntry("/a", kA, 100);
  EXPECT_EQ(fids.DeleteFidCacheEntry("/a"), kA);
  EXPECT_FALSE(fids.DeleteFidCacheEntry("/a"));
}

TEST_F(NameCachesTest, AFullCacheDropsThePathUsedLongestAgo) {
  FidCache& fids = caches().fids;
  for (size_t i = 0; i < FidCache::kCapacity; ++i) {
    fids.CreateFidCacheEntry(std::to_string(i), kA, {});
  }
  // This use makes "1" the oldest entry, and that is the one which has to give way to the new
  // path.
  EXPECT_TRUE(fids.GetFidFromCache("0", {}));
  fids.CreateFidCacheEntry("one more", kA, {});
  EXPECT_FALSE(fids.GetFidFromCache("1", {}));
  EXPECT_TRUE(fids.GetFidFromCache("0", {}));
  EXPECT_TRUE(fids.GetFidFromCache("2", {}));
}

TEST_F(NameCachesTest, APurgeGoesByBytesAndDropsReleasedInodes) {
  FidCache& fids = caches().fids;
  // The reference is dropped at once, which leaves a cached table for the purge to remove along
  // with the paths.
  ASSERT_OK(inodes().CreateOrUpdate(kA, VorClntFileAttr{.type = FTKvstore, .subtype = FSTKvTable}));
  for (const char* path : {"/", "/a", "/a/b", "/ab", "/b", "/c/d"}) {
    fids.CreateFidCacheEntry(path, kA, {});
  }

  // Prefixes are compared byte by byte and not by component, so "/a" takes "/ab" with it. "/c" has
  // no entry of its own but still removes "/c/d".
  fids.PurgeFidCacheEntries({"/a", "/c"});
  for (const char* path : {"/a", "/a/b", "/ab", "/c/d"}) {
    EXPECT_FALSE(fids.GetFidFromCache(path, {})) << path;
  }
  for (const char* path : {"/", "/b"}) EXPECT_TRUE(fids.GetFidFromCache(path, {})) << path;
  EXPECT_EQ(inodes().counts().cached, 0u);
}

TEST_F(NameCachesTest, DisabledCachesStayEmpty) {
  // The second argument turns the cache off: storing is accepted without complaint and later finds
  // nothing.
  FidCache fids(inodes(), true);
  fids.CreateFidCacheEntry("/a", kA, {});
  EXPECT_FALSE(fids.GetFidFromCache("/a", {}));

  LookupCache dirents(true);
  dirents.Insert(kRoot, "a", {kA});
  EXPECT_FALSE(dirents.LookupPath(kRoot, "a", {}));
}

TEST_F(NameCachesTest, EntriesResolveLeadingComponentsUpToALink) {
  dirents_.Insert(kRoot, "a", {kA});
  dirents_.Insert(kA, "b", {kB});
  dirents_.Insert(kA, "sym", {kC, LinkType::kSymlink});
  // A volume link marked false is not crossed, so the walk stops before it, just as it does at a
  // symlink. The one below is marked true and leads back to the root.
  dirents_.Insert(kA, "shut", {kC, LinkType::kVolumeLink, false});
  dirents_.Insert(kRoot, "v", {kRoot, LinkType::kVolumeLink, true});

  // Doubled and trailing slashes are skipped.
  EXPECT_EQ(Walk("a//b/"), "1.21.1 ");
  EXPECT_EQ(Walk("a/b/c/d"), "1.21.1 c/d");
  // The link stays in the leftover and the fid is that of its directory, so the caller can go on
  // from there.
  EXPECT_EQ(Walk("a/sym/x"), "1.20.1 sym/x");
  EXPECT_EQ(Walk("a/shut"), "1.20.1 shut");
  EXPECT_EQ(Walk("b"), "nothing");
  EXPECT_EQ(Walk(""), "nothing");

  // The link leads to its own directory and can be repeated at will. 32 crossings are allowed;
  // with one more the whole lookup gives nothing, not even the part resolved so far.
  std::string links;
  for (int i = 0; i < 32; ++i) links += "v/";
  EXPECT_EQ(dirents_.LookupPath(kRoot, links, {})->vol_links_crossed, 32);
  EXPECT_EQ(Walk(links + "v"), "nothing");
}

TEST_F(NameCachesTest, AnEntryServesItsUserForFiveSeconds) {
  dirents_.Insert(kRoot, "a", {.child = kA, .uid = 100});
  dirents_.Insert(kRoot, "b", {.child = kB, .uid = 100});
  dirents_.Insert(kRoot, "c", {kC});
  clock_.Advance(4999ms);
  EXPECT_EQ(Walk("a", 100), "1.20.1 ");
  // As with whole paths, the wrong user's question removes the entry, which the next line shows.
  EXPECT_EQ(Walk("b", 200), "nothing");
  EXPECT_EQ(Walk("b", 100), "nothing");

  dirents_.Insert(kRoot, "young", {kC});
  // Exactly five seconds are up. The use of "a" a millisecond ago did not extend its life.
  clock_.Advance(1ms);
  EXPECT_EQ(Walk("a", 100), "nothing");
  // Only "young", one millisecond old, is left; "c" goes without having been looked up.
  dirents_.ScanStaleEntries();
  EXPECT_EQ(dirents_.size(), 1u);
}

TEST_F(NameCachesTest, RemovingAPathRemovesItsLastComponentToo) {
  dirents_.Insert(kRoot, "x", {kC});
  dirents_.Insert(kRoot, "a", {kA});
  dirents_.Insert(kA, "b", {kB});
  dirents_.Insert(kB, "c", {kC});

  dirents_.RemovePath(kRoot, "x");
  // Removes both a and b, whatever the number of slashes. The entry c below b remains until it is
  // removed by its own directory.
  dirents_.RemovePath(kRoot, "/a//b");
  EXPECT_EQ(dirents_.size(), 1u);
  dirents_.Remove(kB, "c");
  EXPECT_EQ(dirents_.size(), 0u);
}

TEST_F(NameCachesTest, MountPathsOfAnyLengthLastAQuarterOfAnHour) {
  PathCache& paths = caches().paths;
  const std::string long_path(5000, 'p');
  paths.CreatePathCacheEntry(kA, "/old");
  // Replaces "/old", since a fid has one path here, and is far longer than usual paths.
  paths.CreatePathCacheEntry(kA, long_path);
  paths.CreatePathCacheEntry(kB, "/b");
  clock_.Advance(899s);
  EXPECT_EQ(paths.GetPathFromCache(kA), long_path);
  // 899 + 1 = 900 seconds, the quarter of an hour after which kB is no longer found.
  clock_.Advance(1s);
  EXPECT_FALSE(paths.GetPathFromCache(kB));
  EXPECT_TRUE(paths.DeletePathCacheEntry(kA));
  EXPECT_FALSE(paths.GetPathFromCache(kA));
}

TEST_F(NameCachesTest, AVolumesNameIsAskedForOnceIfTheCacheIsUsed) {
  const Fid root = files().MountVolume("/d/v", "projects");
  const auto id = static_cast<uint32_t>(cluster_.catalog().containers.Find(root.cid)->volume_id);
  VorClient& connected = client();
  const auto requests = [&] {
    return log().Count(standin::CldbCall(cldb::VolumePropertiesLookupProc));
  };

  // Without the cache the name is asked for and not kept. The next call has to ask again and
  // stores it, and the third is answered from there, which makes two requests.
  EXPECT_THAT(GetVolumeName(connected, id, false), IsOkAndHolds("projects"));
  EXPECT_THAT(GetVolumeName(connected, id, true), IsOkAndHolds("projects"));
  EXPECT_THAT(GetVolumeName(connected, id, true), IsOkAndHolds("projects"));
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(caches().volumes.GetMountPathFromCache(id)->directory.cid, files().Find("/d")->cid);

  // A failed question leaves no entry behind, so there is nothing to delete.
  EXPECT_FALSE(GetVolumeName(connected, id + 1000, true).ok());
  EXPECT_FALSE(caches().volumes.DeleteVolCacheEntry(id + 1000));
}

TEST_F(NameCachesTest, PoliciesAreKeptInBothDirectionsAndListsKeepTheirOrder) {
  PolicyCaches& policies = client().Attached<PolicyCaches>();
  policies.AddPolicy("pii", 1);
  // The same name with a new id replaces the old one, so the size stays at 1.
  policies.AddPolicy("pii", 2);
  EXPECT_EQ(policies.name_to_id.Lookup("pii"), 2u);
  EXPECT_EQ(policies.name_to_id.size(), 1u);
  EXPECT_EQ(policies.id_to_name.Lookup(2), "pii");

  policies.AddComposite(70, {1, 2});
  EXPECT_EQ(policies.composite_to_ids.Lookup(70), (PolicyIds{1, 2}));
  EXPECT_EQ(policies.ids_to_composite.Lookup({1, 2}), 70u);
  // The order of the ids is part of the key: {2, 1} is not {1, 2}. An empty list is a key like any
  // other.
  EXPECT_FALSE(policies.ids_to_composite.Lookup({2, 1}));
  policies.AddComposite(71, {});
  EXPECT_EQ(policies.ids_to_composite.Lookup({}), 71u);
  EXPECT_EQ(policies.ids_to_composite.Lookup({1, 2}), 70u);
}

TEST_F(NameCachesTest, PolicyCachesAreSizedToAPrimeAndSayHowLarge) {
  // The result is the next prime that is not below the number of elements, except that 1 stays 1.
  // 49 = 7 * 7 and 121 = 11 * 11 have to be passed over, giving 53 and 127.
  for (const auto& [elements, buckets] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1, 1}, {2, 2}, {4, 5}, {8, 11}, {49, 53}, {120, 127}, {4096, 4099}, {65536, 65537}}) {
    EXPECT_EQ(PolicyCacheBuckets(elements), buckets) << elements;
  }
  // Must exist before the caches are built, because they log their sizes while being constructed.
  test::LogCapture log(Module::Policycache, TraceLevel::kInfo);
  PolicyCaches policies(client());
  EXPECT_TRUE(log.Contains("Init PolicyNameToIdCache with 4096 elements, 4099 buckets"));
  EXPECT_TRUE(log.Contains("Init PolicyIdToNameCache with 4096 elements, 4099 buckets"));
  EXPECT_TRUE(log.Contains("Init CompositeIdToPolicyIdCache with 65536 elements, 65537 buckets"));
  EXPECT_TRUE(log.Contains("Init PolicyIdToCompositeIdCache with 65536 elements, 65537 buckets"));

  policies.AddPolicy("pii", 1);
  policies.AddPolicy("audit", 2);
  // "audit" is listed first although it was added last.
  EXPECT_EQ(policies.name_to_id.Entries(),
            (std::vector<std::pair<std::string, uint32_t>>{{"audit", 2}, {"pii", 1}}));
}

}  // namespace
}  // namespace vorn::fs
