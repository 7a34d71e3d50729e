/*
 * Runs a tablet locator against a fake table server and checks which tablet a key leads to and how
 * many lookups that took. The fixture builds its answers from a list of split keys, which tests
 * change midway to act out a merge. A test asks for a tablet, a range or the full map, then counts
 * the logged lookups: an unchanged count means the answer came from memory. Some tests hold
 * replies back or edit them, to fix the order of concurrent lookups or to make an answer faulty.
 * Tests with threads make the table first, since the fixture creates it on first use without a
 * lock.
 */
#include "table/core/tablet_locator.h"

#include <atomic>
#include <thread>

#include "cldb/cid_cache.h"
#include "client/process_settings.h"
#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/wait_group.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"
#include "table/core/tablet_cache.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::Match;
using testing::ElementsAre;

class TabletLocatorTest : public test::ClusterTest {
 protected:
  TabletLocatorTest() {
    server_.service().Add(
        TabletLookupProc,
        [this](standin::Call&, const TabletLookupRequest& request, TabletLookupResponse* reply) {
          Answer(request, reply);
          return Status::Ok();
        });
    server_.service().Add(
        GetPartitionSplitsProc,
        [](standin::Call&, const GetPartitionSplitsRequest&, GetPartitionSplitsResponse* reply) {
          // The same two partition keys come back whatever tablet is asked about.
          reply->set_status(0);
          reply->add_splitkeys("p1");
          reply->add_splitkeys("p2");
          return Status::Ok();
        });
  }

  // The tablets between the split keys, from the one that holds the request's key.
  void Answer(const TabletLookupRequest& request, TabletLookupResponse* reply) {
    // The members are read as each request is answered, so a test that changes splits_ or moved_
    // affects only later lookups, not what is already cached.
    reply->set_status(0);
    reply->set_tabletmapversion(map_version_);
    // N split keys bound N + 1 tablets: g, n and t give four, from the one that starts at the
    // empty key to the one that ends at it.
    reply->set_totaltablets(static_cast<uint32_t>(splits_.size() + 1));
    test::AddTabletsBetween(splits_, server_.cid(), request, reply);
    for (TabletDesc& desc : *reply->mutable_tablets()) {
      desc.mutable_fid()->set_cinum(desc.fid().cinum() + moved_);
    }
  }

  // Creates the table's inode on the first call and returns the same Table afterwards, so its
  // tablet cache lasts for the whole test. The check of ref_ takes no lock, so a test must call
  // this once before it starts threads.
  Table& table() {
    if (!ref_) {
      VorClntFileAttr attr;
      attr.type = FTKvstore;
      attr.subtype = FSTKvTable;
      ref_ = *client().Attached<InodeTab>().CreateOrUpdate(server_.table(), attr);
      ref_->Attached<Table>().SetName("/t");
    }
    return ref_->Attached<Table>();
  }

  TabletLocator& locator() { return client().Attached<TableClient>().locator(); }

  // Returns the tablet's position among the split keys, because the server numbers its tablets
  // from 1000: key h lies in [g, n), inode number 1001, so the result is 1. With moved_ at 100 the
  // same tablet gives 101. A failed lookup gives 9999, which no test expects as a position.
  uint32_t HolderOf(std::string_view key, bool with_partitions = false) {
    const auto entry = locator().GetTabletEntry(table(), key, with_partitions);
    return entry.ok() ? (*entry)->fid.cinum - 1000 : 9999;
  }

  // Matches tablet lookups alone, so requests for partition splits do not disturb the counts.
  static Match Lookups() { return {35, TabletLookupProc}; }

  // Makes count - 1 split keys, hence count tablets. The zero padding keeps the byte order of the
  // keys equal to their numeric order up to six digits.
  void MakeTablets(size_t count) {
    splits_.clear();
    for (size_t i = 1; i < count; ++i) {
      char key[32];
      snprintf(key, sizeof key, "k%06zu", i);
      // The explicit length keeps the leading NUL byte; built from a plain C string, the prefix
      // would be empty.
      splits_.push_back(std::string("\0", 1) + key);
    }
  }

  test::TableServer server_{cluster_};
  std::vector<std::string> splits_ = {"g", "n", "t"};
  uint64_t map_version_ = 4;
  uint32_t moved_ = 0;  // Added to every tablet's inode number: they have all moved.
  InodeRef ref_;
};

TEST_F(TabletLocatorTest, KeysFindTheirTabletsWithOneLookupEach) {
  EXPECT_EQ(HolderOf(""), 0u);
  EXPECT_EQ(HolderOf("a"), 0u);
  EXPECT_EQ(HolderOf("g"), 1u);
  EXPECT_EQ(HolderOf("z"), 3u);
  // The empty key, g and z each missed. Key a was served by the first tablet, [\"\", g), which the
  // empty key had brought in.
  EXPECT_EQ(log().Count(Lookups()), 3u);
  EXPECT_EQ(HolderOf(""), 0u);
  EXPECT_EQ(HolderOf("h"), 1u);
  EXPECT_EQ(log().Count(Lookups()), 3u);

  const auto request = log().Last(Lookups()).As<TabletLookupRequest>();
  EXPECT_EQ(request.key(), "z");
  // A lookup for a single key leaves the tablet count out of the request.
  EXPECT_FALSE(request.has_numtablets());
  EXPECT_TRUE(log().Last(Lookups()).creds.has_value());

  // The caller of a lookup and the cache hold one copy of the tablet, which later hits share.
  const auto looked_up = *locator().GetTabletEntry(table(), "p");
  EXPECT_EQ(log().Count(Lookups()), 4u);
  EXPECT_EQ(looked_up, *locator().GetTabletEntry(table(), "q"));
  // These compare the entries themselves, not their contents, so a copy made for the caller would
  // fail here.
  EXPECT_EQ(looked_up, table().tablets().Find("r"));
}

TEST_F(TabletLocatorTest, ALookupOfAMovedTabletReplacesTheCachedOne) {
  EXPECT_EQ(HolderOf("h"), 1u);
  const auto moved = *locator().GetTabletEntry(table(), "h");
  splits_ = {"g", "t"};  // Merged with the next.
  // The entry is dropped by the bounds it was cached with, [g, n), which still match at this
  // point.
  locator().InvalidateTabletEntry(table(), *moved);
  EXPECT_EQ(HolderOf("h"), 1u);
  // Key p was in the next tablet before the merge. It is now served by the cached [g, t) without a
  // third lookup.
  EXPECT_EQ((*locator().GetTabletEntry(table(), "p"))->end, "t");
  EXPECT_EQ(log().Count(Lookups()), 2u);
}

TEST_F(TabletLocatorTest, AStaleTabletIsForgottenWhateverBoundsItWasCachedWith) {
  EXPECT_EQ(HolderOf("a"), 0u);
  const auto before_merge = *locator().GetTabletEntry(table(), "h");
  splits_ = {"g", "t"};  // Merged with the next, under its own file id.
  locator().InvalidateTabletEntry(table(), *before_merge);
  EXPECT_EQ((*locator().GetTabletEntry(table(), "h"))->end, "t");

  moved_ = 100;
  // The cache now holds [g, t) while this entry says [g, n), so invalidating by bounds removes
  // nothing. Forgetting by file id, below, works whatever the bounds are.
  locator().InvalidateTabletEntry(table(), *before_merge);
  EXPECT_EQ(HolderOf("h"), 1u);  // Those bounds are no longer cached.
  locator().ForgetStaleTablet(table(), before_merge->fid);
  EXPECT_EQ(HolderOf("h"), 101u);
  // A new lookup would have given 100, so 0 shows that the old entry was used.
  EXPECT_EQ(HolderOf("a"), 0u);  // Another file id's entry stays.
  EXPECT_EQ(log().Count(Lookups()), 4u);
}

TEST_F(TabletLocatorTest, ALookupAskedBeforeATabletWasForgottenIsNeitherSharedNorCached) {
  table();
  const auto held = faults().Hold(Lookups());
  uint32_t early = 9999;
  std::thread before([&] { early = HolderOf("h"); });
  ASSERT_TRUE(held->Await(1));  // Answered with the tablet where it was.
  moved_ = 100;
  // Nothing is cached for h yet, as its only lookup is still held. Forgetting must therefore also
  // mark the answer under way as out of date.
  locator().ForgetStaleTablet(table(), Fid{server_.cid(), 1001, 1});
  std::atomic<uint32_t> late = 9999;
  std::thread after([&] { late = HolderOf("h"); });
  // The second thread finishes while the first reply is still held, which it could not do if it
  // had joined that lookup.
  EXPECT_TRUE(test::Eventually([&] { return late == 101u; }));
  held->Release();
  before.join();
  after.join();
  EXPECT_EQ(early, 1u);
  // The old answer arrived last, yet it did not replace the newer entry. Its own caller still got
  // it.
  EXPECT_EQ(HolderOf("h"), 101u);
  EXPECT_EQ(log().Count(Lookups()), 2u);
}

TEST_F(TabletLocatorTest, TheBulkLoadersLookupBringsPartitionKeys) {
  EXPECT_EQ(HolderOf("h"), 1u);
  // The cached entry has no partition keys, so it does not satisfy this call: a second lookup goes
  // out, followed by the request for the splits. The third call finds both in the cache.
  const auto entry = locator().GetTabletEntry(table(), "h", /*with_partitions=*/true);
  ASSERT_OK(entry.status());
  EXPECT_THAT((*entry)->partitions, ElementsAre("p1", "p2"));
  EXPECT_EQ(log().Count({35, GetPartitionSplitsProc}), 1u);
  EXPECT_EQ(log().Count(Lookups()), 2u);
  EXPECT_TRUE((*locator().GetTabletEntry(table(), "h", true))->has_partitions);
  EXPECT_EQ(log().Count(Lookups()), 2u);
}

TEST_F(TabletLocatorTest, AnAnswerWithoutATabletThatHoldsTheKeyGivesEioAndCachesNothing) {
  struct Case {
    const char* what;
    std::function<void(TabletLookupResponse&)> edit;
  };
  // Each edit spoils the first tablet, [\"\", g), for key a. End keys are exclusive, so a tablet
  // that ends at a does not hold it, and [a, a) holds nothing.
  const Case cases[] = {
      {"no tablet", [](TabletLookupResponse& r) { r.clear_tablets(); }},
      {"a tablet after the key",
       [](TabletLookupResponse& r) { r.mutable_tablets(0)->set_startkey("b"); }},
      {"a tablet before the key",
       [](TabletLookupResponse& r) { r.mutable_tablets(0)->set_endkey("a"); }},
      {"a range of no keys",
       [](TabletLookupResponse& r) {
         r.mutable_tablets(0)->set_startkey("a");
         r.mutable_tablets(0)->set_endkey("a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault applies to one lookup, so each case starts with a sound server and an empty cache.
    faults().Add(Lookups(), Fault().Edit<TabletLookupResponse>(c.edit), 1);
    EXPECT_EQ(locator().GetTabletEntry(table(), "a").status(), Status(EIO));
    EXPECT_EQ(table().tablets().size(), 0u);
  }
  EXPECT_EQ(HolderOf("a"), 0u);  // The first tablet, once the answer is sound.
}

TEST_F(TabletLocatorTest, ConcurrentMissesOnOneKeyShareOneLookup) {
  // Operations of one queue, whose one thread runs a task only while each of them waits: for a
  // lookup of its own, or for one that it shares.
  constexpr CpuQid kQueue = kFirstFileQueue;
  const auto begun_on_queue = [](const int& begun) {
    int seen = 0;
    Event read;
    // Reading on the queue's own thread avoids a race on the counter. It also shows that the
    // waiting operations have given the thread up, or this task could not run.
    GlobalDispatch::ExecuteAt(kQueue, [&] {
      seen = begun;
      read.Set();
    });
    read.Wait();
    return seen;
  };

  const auto held = faults().Hold(Lookups());
  table();        // The client and the table are made once, before the misses share them.
  int begun = 0;  // On the queue's thread.
  WaitGroup misses;
  for (int i = 0; i < 4; ++i) {
    misses.Add();
    StartOperation(
        {.pool = "test", .queue = kQueue},
        [&] {
          ++begun;
          EXPECT_EQ(HolderOf("q"), 2u);
          return Status::Ok();
        },
        [&](Status) { misses.Done(); });
  }
  EXPECT_TRUE(held->Await(1));
  // Once four are seen, all have reached their wait for key q, so releasing the reply cannot let a
  // late one hit the cache instead.
  EXPECT_TRUE(test::Eventually([&] { return begun_on_queue(begun) == 4; }));
  held->Release();
  misses.Wait();
  EXPECT_EQ(log().Count(Lookups()), 1u);
}

TEST_F(TabletLocatorTest, TheFullMapIsFetchedOnceByPagesAndServedFromMemory) {
  MakeTablets(2500);
  const auto held = faults().Hold(Lookups());
  std::vector<TabletLookupResponse> replies(2);
  TabletLocator& tablets = locator();
  Table& shared = table();  // Made once, before the threads share it.
  std::vector<std::jthread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&] { EXPECT_OK(tablets.GetFullTabletMap(shared, "", "", &reply)); });
  }
  ASSERT_TRUE(held->Await(1));
  held->ReleaseNewestFirst();
  // Destroying the jthreads joins them, so both replies are complete before they are read.
  threads.clear();

  // Three pages cover all 2500 tablets, and the two callers share them.
  EXPECT_EQ(log().Count(Lookups()), 3u);
  for (const auto& reply : replies) {
    ASSERT_EQ(reply.tablets_size(), 2500);
    EXPECT_EQ(reply.tablets(0).startkey(), "");
    EXPECT_EQ(reply.tablets(2499).endkey(), "");
    EXPECT_EQ(reply.totaltablets(), 2500u);
  }
  EXPECT_GT(client().Attached<TableClient>().cache_bytes()->total(), 0u);

  clock_.Advance(Seconds(59 * 60));
  TabletLookupResponse some;
  // The start key lies inside the tablet that begins at splits_[9], and the end key is the first
  // key of the one at splits_[11]. Both ends count, which gives tablets 9, 10 and 11.
  ASSERT_OK(locator().GetFullTabletMap(table(), splits_[9] + "x", splits_[11], &some));
  ASSERT_EQ(some.tablets_size(), 3);
  EXPECT_EQ(some.tablets(0).startkey(), splits_[9]);
  EXPECT_EQ(some.tablets(2).startkey(), splits_[11]);
  EXPECT_EQ(log().Count(Lookups()), 3u);

  const auto count = locator().GetNumTabletsInRange(table(), splits_[0], splits_[99]);
  // The tablets that begin at splits_[0] to splits_[99], including the one that holds the end key.
  EXPECT_EQ(*count, 100);
  EXPECT_EQ(*locator().GetNumTabletsInRange(table(), "", ""), 2500);
}

TEST_F(TabletLocatorTest, AListingThatEndsWhereItBeganEndsEveryWalkWithEio) {
  // Every listing claims to end at g, so the walk from g would be sent again and again.
  const Fault stuck = Fault().Edit<TabletLookupResponse>([](TabletLookupResponse& reply) {
    reply.mutable_tablets(reply.tablets_size() - 1)->set_endkey("g");
  });
  faults().Add(Lookups(), stuck, 5);
  EXPECT_EQ(locator().GetNumTabletsInRange(table(), "", "").status(), Status(EIO));
  // The first listing moves the walk from the empty key to g. The second starts at g and ends at
  // g, so the walk stops there, though the fault would serve three more.
  EXPECT_EQ(log().Count(Lookups()), 2u);

  faults().Clear();
  faults().Add(Lookups(), stuck, 5);
  TabletLookupResponse reply;
  EXPECT_EQ(locator().GetFullTabletMap(table(), "", "", &reply), Status(EIO));
  EXPECT_EQ(log().Count(Lookups()), 4u);
  EXPECT_EQ(table().tablet_map(), nullptr);
}

TEST_F(TabletLocatorTest, AStaleMapGoesWithTheNextSchemaAndAFailedFetchDropsIt) {
  TabletLookupResponse reply;
  ASSERT_OK(locator().GetFullTabletMap(table(), "", "", &reply));
  ASSERT_NE(table().tablet_map(), nullptr);

  ColumnFamilyScanResponse listing;
  listing.set_schemaversion(1);
  listing.set_tabletmapversion(4);
  table().InstallSchema(listing, 0);
  // The schema names the map version that the server answered with, 4, so the map stays. Version 5
  // makes it stale and gives back its cache bytes.
  EXPECT_NE(table().tablet_map(), nullptr);
  listing.set_tabletmapversion(5);
  table().InstallSchema(listing, 0);
  EXPECT_EQ(table().tablet_map(), nullptr);
  EXPECT_EQ(client().Attached<TableClient>().cache_bytes()->total(), 0u);

  faults().Add(Lookups(), Fault().Answer(EACCES));
  EXPECT_EQ(locator().GetFullTabletMap(table(), "", "", &reply), Status(EACCES));
  // The reply still held the tablets of the first fetch; a failure must not leave them there for
  // the caller to use.
  EXPECT_EQ(reply.tablets_size(), 0);
}

TEST_F(TabletLocatorTest, AListingRecordsSnapshotPairsUpToTheFirstTabletWithoutOne) {
  constexpr uint32_t kSnapshotCid = 256000100;
  // Tablets 0, 2 and 3 lie in snapshot containers; tablet 1 names no read-write container.
  faults().Add(Lookups(), Fault().Edit<TabletLookupResponse>([](TabletLookupResponse& reply) {
    for (int i = 0; i < reply.tablets_size(); ++i) {
      TabletDesc* desc = reply.mutable_tablets(i);
      desc->mutable_fid()->set_cid(kSnapshotCid + i);
      if (i != 1) desc->set_rwcid(700 + i);
    }
  }));
  TabletLookupResponse reply;
  ASSERT_OK(locator().GetTabletsRPC(table(), "", 1000, &reply, nullptr));
  ASSERT_EQ(reply.tablets_size(), 4);
  const SnapshotMap& snapshots = client().cid_cache().snapshots();
  EXPECT_EQ(snapshots.GetRWCid(kSnapshotCid), 700u);
  EXPECT_EQ(snapshots.GetRWCid(kSnapshotCid + 1), 0u);
  // Tablet 2 does name a container, 702, but recording stopped at tablet 1, so tablets 2 and 3
  // have no pair either.
  EXPECT_EQ(snapshots.GetRWCid(kSnapshotCid + 2), 0u);
  EXPECT_EQ(snapshots.GetRWCid(kSnapshotCid + 3), 0u);
}

}  // namespace
}  // namespace vorn::fs
