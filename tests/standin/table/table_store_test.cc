#include "standin/table/table_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "standin/table/tablet_changes.h"

namespace vorn::standin::table {
namespace {

// A table of container 1 whose tablets are in container 2, one for each start key.
TableRecord MakeTable(uint32_t cinum, const std::vector<std::string>& starts) {
  TableRecord table{.fid = {1, cinum, 7}};
  for (size_t i = 0; i < starts.size(); ++i) {
    const std::string end = i + 1 < starts.size() ? starts[i + 1] : std::string();
    const Fid tablet{2, cinum * 100 + static_cast<uint32_t>(i), 7};
    table.tablets.emplace(starts[i], Tablet{.fid = tablet, .start = starts[i], .end = end});
  }
  return table;
}

// The table that the store finds for a tablet, by its inode number, or ESTALE as -1.
int64_t OwnerOf(TableStore& store, const Fid& tablet) {
  int64_t owner = -1;
  (void)store.WithTablet(tablet, [&](TableRecord& table, Tablet&) {
    owner = table.fid.cinum;
    return fs::Status::Ok();
  });
  return owner;
}

// Each table's tablets lead to it alone, through a change of one table's tablets, its being made
// anew and its removal, among many tables.
TEST(TableStoreTest, TabletsLeadToTheirOwnTableThroughChangesOfOthers) {
  TableStore store;
  for (uint32_t table = 1; table <= 50; ++table) store.Add(MakeTable(table, {"", "m"}));

  // Table 3 gets a third tablet; its first two stay where they were.
  ASSERT_TRUE(store
                  .With({1, 3, 0},
                        [](TableRecord& table) {
                          table.tablets.emplace("t", Tablet{.fid = {2, 399, 7}, .start = "t"});
                          table.tablets.at("m").end = "t";
                          ++table.tablet_map_version;
                          return fs::Status::Ok();
                        })
                  .ok());
  EXPECT_EQ(OwnerOf(store, {2, 300, 7}), 3);
  EXPECT_EQ(OwnerOf(store, {2, 399, 7}), 3);

  // Table 4 made anew with other tablets: its old ones are gone, the new ones are its own.
  store.Add(MakeTable(4, {""}));
  TableRecord again = MakeTable(4, {""});
  again.tablets.begin()->second.fid = {2, 450, 7};
  store.Add(again);
  EXPECT_EQ(OwnerOf(store, {2, 400, 7}), -1);
  EXPECT_EQ(OwnerOf(store, {2, 401, 7}), -1);
  EXPECT_EQ(OwnerOf(store, {2, 450, 7}), 4);

  store.Remove({1, 3, 0});
  EXPECT_EQ(OwnerOf(store, {2, 300, 7}), -1);
  EXPECT_EQ(OwnerOf(store, {2, 399, 7}), -1);

  for (uint32_t table = 1; table <= 50; ++table) {
    if (table == 3 || table == 4) continue;
    EXPECT_EQ(OwnerOf(store, {2, table * 100, 7}), table);
    EXPECT_EQ(OwnerOf(store, {2, table * 100 + 1, 7}), table);
  }
}

// Changes one table's tablets as a split, a merge, a move, a change that fails half way, a
// removal of a table that is not there and a name used again do, among tables that keep theirs.
TEST(TableStoreTest, EachChangeOfTabletsLeadsTheirFileIdsToTheirTableAlone) {
  struct Case {
    const char* change;
    std::function<void(TableStore&)> apply;
    std::vector<Fid> gone;                     // Tablets that answer ESTALE.
    std::vector<std::pair<Fid, int64_t>> led;  // Tablets and the tables they lead to.
  };
  // Runs `change` on table 5, as a procedure of the table service does.
  const auto on_table_5 = [](std::function<fs::Status(TableRecord&)> change) {
    return [change](TableStore& store) { (void)store.With({1, 5, 0}, change); };
  };
  const Case cases[] = {
      {"split",
       on_table_5([](TableRecord& table) {
         Tablet& lower = table.tablets.at("m");
         table.tablets.emplace("t", Tablet{.fid = {2, 590, 7}, .start = "t", .end = lower.end});
         lower.end = "t";
         ++table.tablet_map_version;
         return fs::Status::Ok();
       }),
       {},
       {{{2, 500, 0}, 5}, {{2, 501, 0}, 5}, {{2, 590, 0}, 5}}},
      {"merge",
       on_table_5([](TableRecord& table) { return MergeTablet(table, table.tablets.at("")); }),
       {{2, 501, 0}},
       {{{2, 500, 0}, 5}}},
      {"move",
       on_table_5([](TableRecord& table) {
         table.tablets.at("m").fid = {3, 591, 7};
         ++table.tablet_map_version;
         return fs::Status::Ok();
       }),
       {{2, 501, 0}},
       {{{2, 500, 0}, 5}, {{3, 591, 0}, 5}}},
      {"a change that fails after its new tablet went in",
       on_table_5([](TableRecord& table) {
         table.tablets.at("m").end = "t";
         table.tablets.emplace("t", Tablet{.fid = {2, 592, 7}, .start = "t"});
         ++table.tablet_map_version;
         return fs::Status(EIO);
       }),
       {},
       {{{2, 500, 0}, 5}, {{2, 501, 0}, 5}, {{2, 592, 0}, 5}}},
      {"a removal of a table that is not there",
       [](TableStore& store) {
         store.Remove({1, 99, 0});
       },
       {},
       {{{2, 500, 0}, 5}, {{2, 501, 0}, 5}}},
      {"a name used again",
       [](TableStore& store) {
         store.Remove({1, 5, 0});
         TableRecord again = MakeTable(5, {""});
         again.tablets.begin()->second.fid = {2, 593, 8};
         store.Add(std::move(again));
       },
       {{2, 500, 0}, {2, 501, 0}},
       {{{2, 593, 0}, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TableStore store;
    for (uint32_t table = 1; table <= 9; ++table) store.Add(MakeTable(table, {"", "m"}));
    c.apply(store);
    for (const Fid& tablet : c.gone) EXPECT_EQ(OwnerOf(store, tablet), -1) << tablet.cinum;
    for (const auto& [tablet, table] : c.led) {
      EXPECT_EQ(OwnerOf(store, tablet), table) << tablet.cinum;
    }
    for (uint32_t table = 1; table <= 9; ++table) {
      if (table == 5) continue;
      EXPECT_EQ(OwnerOf(store, {2, table * 100, 0}), table);
      EXPECT_EQ(OwnerOf(store, {2, table * 100 + 1, 0}), table);
    }
  }
}

}  // namespace
}  // namespace vorn::standin::table
