// The table client against the stand-in's own table service.

#include <thread>

#include "file/inode/inode.h"
#include "file/names/parent_fid.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/index_names.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;

class StandinTablesTest : public test::ClusterTest {
 protected:
  TableClient& tables() { return client().Attached<TableClient>(); }

  Result<InodeRef> Open(std::string_view path) { return tables().opener().OpenTable(path); }

  // The tablet that holds the key, by its place in the table.
  int PlaceOf(Table& table, std::string_view key) {
    const auto entry = tables().locator().GetTabletEntry(table, key);
    if (!entry.ok()) return -1;
    const auto tablets = cluster_.tables().Tablets(table.fid());
    for (size_t i = 0; i < tablets.size(); ++i) {
      if (tablets[i].fid == (*entry)->fid) return static_cast<int>(i);
    }
    return -2;
  }
};

TEST_F(StandinTablesTest, ATableSplitAtKeysIsMadeInStepsAndItsTabletsAreFoundOnceEach) {
  const Result<VorClntFileAttr> parent = GetParentFid(client(), "/t");
  ASSERT_OK(parent.status());
  const std::vector<std::string> keys = {"g", "n", "t"};
  const Result<Fid> made = tables().creator().CreatePreSplitTableRPC(
      {.name = "t", .parent = parent->fid, .mode = 0644}, keys);
  ASSERT_OK(made.status());

  // Three split keys mean four tablets. The create call makes the first one, which ends at "g",
  // and three further calls add the rest, in this order.
  EXPECT_THAT(log().Procedures(TableCall()),
              ElementsAre(TableCreateProc, TabletCraftProc, TabletCraftProc, TabletCraftProc));
  EXPECT_EQ(log().Count(standin::FileCall(DirConnectProc)), 1u);
  const auto create = log().Last(TableCall(TableCreateProc)).As<TableCreateRequest>();
  EXPECT_FALSE(create.has_name());
  EXPECT_EQ(create.endkeyforinitialtablet(), "g");

  Result<InodeRef> opened = Open("/t");
  ASSERT_OK(opened.status());
  EXPECT_EQ(Fid((*opened)->fid()), *made);
  Table& table = (*opened)->Attached<Table>();
  // Drops the calls made while creating and opening, so the counts below cover the lookups of
  // PlaceOf alone.
  log().Clear();
  // The tablets run from the start to "g", "g" to "n", "n" to "t" and "t" to the end. The empty
  // key stands for the start of the table, and an end key is exclusive, which is why "g" belongs
  // to place 1.
  EXPECT_EQ(PlaceOf(table, ""), 0);
  EXPECT_EQ(PlaceOf(table, "a"), 0);
  EXPECT_EQ(PlaceOf(table, "g"), 1);
  EXPECT_EQ(PlaceOf(table, "z"), 3);
  // Four questions cost three lookups, because "a" falls in the tablet already fetched for the
  // empty key.
  EXPECT_EQ(log().Count(TableCall(TabletLookupProc)), 3u);
  // Neither key was asked for before, but both lie in tablets the locator already holds, so the
  // count stays at three.
  EXPECT_EQ(PlaceOf(table, "b"), 0);
  EXPECT_EQ(PlaceOf(table, "zz"), 3);
  EXPECT_EQ(log().Count(TableCall(TabletLookupProc)), 3u);
}

TEST_F(StandinTablesTest, OnlyTablesOpenAndAPathFindsTheTableMadeAgainUnderIt) {
  files().MakeDirectory("/d");
  files().MakeFile("/f", "x");
  EXPECT_EQ(Open("/d").status(), Status(EINVAL));
  EXPECT_EQ(Open("/f").status(), Status(EINVAL));

  const Fid primary = cluster_.tables().MakeTable("/t");
  cluster_.tables().MakeTable("/t.i", {.index_of = primary, .index_name = "byname"});
  // An index table opens by its own path just as a primary one does.
  ASSERT_OK(Open("/t.i").status());
  // Leaves the client with attributes of the first table under this path, which the later open
  // must not go on using once that table is replaced.
  ASSERT_OK(Open("/t").status());

  files().Remove("/t");
  const Fid again = cluster_.tables().MakeTable("/t");
  clock_.Advance(Seconds(11));  // The attributes cached of the old one are stale now.
  Result<InodeRef> reopened = Open("/t");
  ASSERT_OK(reopened.status());
  EXPECT_EQ(Fid((*reopened)->fid()), again);

  const std::string directory = "/" + std::string(150, 'd');
  // Each component stays under 255 characters, while the whole path has 151 + 1 + 148 = 300. The
  // table's name is the path cut to its first 254 characters.
  const std::string long_path = directory + "/" + std::string(148, 'n');
  files().MakeDirectory(directory);
  cluster_.tables().MakeTable(long_path);
  Result<InodeRef> long_one = Open(long_path);
  ASSERT_OK(long_one.status());
  EXPECT_EQ((*long_one)->Attached<Table>().name(), long_path.substr(0, 254));
}

TEST_F(StandinTablesTest, AnIndexTablesPathEndsInItsName) {
  const Fid primary = cluster_.tables().MakeTable("/t");
  const Fid index =
      cluster_.tables().MakeTable("/t.i", {.index_of = primary, .index_name = "byname"});
  std::string path;
  ASSERT_OK(PathOfFid(client(), index, &path));
  // The path is built from the primary table's path, a colon and the index name. The index's own
  // file name, "t.i", does not appear.
  EXPECT_EQ(path, "/t:byname");
  EXPECT_EQ(*GetSiNameFromFids(client(), primary, index), "byname");
  // The next inode number in the same container belongs to no index of this table, so the name
  // search ends in ENOENT instead of giving an empty name.
  EXPECT_EQ(GetSiNameFromFids(client(), primary, {index.cid, index.cinum + 1, 1}).status(),
            Status(ENOENT));
  ASSERT_OK(PathOfFid(client(), primary, &path));
  EXPECT_EQ(path, "/t");
}

TEST_F(StandinTablesTest, TwoThreadsShareOneFetchOfAFullMap) {
  std::vector<std::string> keys;
  for (int i = 1; i < 2500; ++i) {
    char key[16];
    // The key starts with a zero byte, followed by five digits padded with zeros so that byte
    // order matches number order. Its length of 6 must be passed on the next line, since a string
    // built from the pointer alone would end at that first byte and come out empty.
    snprintf(key, sizeof key, "%c%05d", 0, i);
    keys.emplace_back(key, 6);
  }
  cluster_.tables().MakeTable("/t", {.split_keys = keys});
  Result<InodeRef> opened = Open("/t");
  ASSERT_OK(opened.status());
  Table& table = (*opened)->Attached<Table>();
  log().Clear();

  // Holding the lookups keeps the first fetch unfinished, which gives the second thread the chance
  // to ask for the same map meanwhile.
  const auto held = faults().Hold(TableCall(TabletLookupProc));
  std::vector<TabletLookupResponse> replies(2);
  std::vector<std::jthread> threads;
  for (auto& reply : replies) {
    threads.emplace_back(
        [&] { EXPECT_OK(tables().locator().GetFullTabletMap(table, "", "", &reply)); });
  }
  ASSERT_TRUE(held->Await(1));
  held->ReleaseNewestFirst();
  // Clearing the vector joins both threads, so the replies are complete before they are read.
  threads.clear();
  // One walk over the 2500 tablets takes three lookups. Two separate fetches would show six.
  EXPECT_EQ(log().Count(TableCall(TabletLookupProc)), 3u);
  for (const auto& reply : replies) EXPECT_EQ(reply.tablets_size(), 2500);

  // The first key starts tablet 1 and the thousandth starts tablet 1000, counting from 0. The
  // result of 1000 shows that the tablet holding the end key is counted too.
  const auto count = tables().locator().GetNumTabletsInRange(table, keys[0], keys[999]);
  EXPECT_EQ(*count, 1000);
}

TEST_F(StandinTablesTest, AContainerWithoutAMasterGivesNoTableAndNoSuccess) {
  UseSoftMount();
  const uint32_t volume = cluster_.root_volume().id;
  const uint32_t nowhere = cluster_.tables().AddContainerWithoutServers(volume, /*snapshot=*/true);
  bool no_server = false;
  const Result<Fid> made = tables().creator().CreateTableRPC(
      {.name = "t", .parent = {nowhere, 16, 2}, .no_server = &no_server});
  EXPECT_FALSE(made.ok());
  EXPECT_TRUE(no_server);
  EXPECT_EQ(made.status(), Status(ENODEV));
}

}  // namespace
}  // namespace vorn::fs
