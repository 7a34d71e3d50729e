#include "standin/table/table_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace vorn::standin::table
