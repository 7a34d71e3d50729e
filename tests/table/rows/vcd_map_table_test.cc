// The reader of a VCD map table that direct tiered reads use, against a table of the stand-in.

#include "table/rows/vcd_map_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/net/fault.h"
#include "table/rows/rows_fixture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using standin::TableCall;
using testing::IsEmpty;

// A 16-byte key as the map's rows have them: two big-endian words.
std::string MapKey(uint64_t cycle, uint64_t sequence) {
  std::string key(16, '\0');
  StoreBE<uint64_t>(key.data(), cycle);
  StoreBE<uint64_t>(key.data() + 8, sequence);
  return key;
}

class VcdMapTableTest : public test::RowsTest {};

TEST_F(VcdMapTableTest, EachKeyGetsItsRowsFirstCellOrNothingFromOneBatchedGet) {
  Open();
  std::vector<std::string> keys;
  for (uint64_t i = 0; i < 99; ++i) {
    keys.push_back(MapKey(7, i));
    const std::string value = "entry-" + std::to_string(i);
    Put(keys.back(), {{.family = 2, .qualifier = "z", .value = "later family"},
                      {.family = 1, .qualifier = "b", .value = "later column"},
                      {.family = 1, .qualifier = "a", .value = value}});
  }
  keys.insert(keys.begin() + 50, MapKey(7, 1000));  // Without a row.

  ASSERT_OK_AND_ASSIGN(std::unique_ptr<VcdMapReader> map, OpenVcdMapTable(client(), "/t"));
  table_ = {};  // The reader keeps no open of its own.
  log().Clear();
  ASSERT_OK_AND_ASSIGN(std::vector<VcdMapReader::Row> rows, map->GetRows(keys));
  ASSERT_EQ(rows.size(), 100u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rows[i].answered);
    if (i == 50) {
      EXPECT_FALSE(rows[i].first_cell.has_value());
      continue;
    }
    ASSERT_TRUE(rows[i].first_cell.has_value());
    ASSERT_OK(rows[i].first_cell->status());
    EXPECT_EQ(**rows[i].first_cell, "entry-" + std::to_string(i < 50 ? i : i - 1));
  }
  const std::vector<GetRequest> gets = log().Messages<GetRequest>(TableCall(GetProc));
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].rows_size(), 100);
  // The table that the last batch released was still known, with its attributes and schema.
  EXPECT_EQ(log().Count(FileCall(GetattrProc)), 0u);
  EXPECT_EQ(log().Count(TableCall(ColumnFamilyScanProc)), 0u);

  ASSERT_OK_AND_ASSIGN(rows, map->GetRows({}));
  EXPECT_THAT(rows, IsEmpty());
}

TEST_F(VcdMapTableTest, AFailedOpenOrGetIsTheReadersFailure) {
  Open();
  EXPECT_THAT(OpenVcdMapTable(client(), "/missing"), test::StatusIs(ENOENT));

  ASSERT_OK_AND_ASSIGN(std::unique_ptr<VcdMapReader> map, OpenVcdMapTable(client(), "/t"));
  faults().Add(TableCall(GetProc), Fault().Answer(EACCES));
  EXPECT_THAT(map->GetRows({MapKey(1, 1)}), test::StatusIs(EACCES));
  ASSERT_OK_AND_ASSIGN(const std::vector<VcdMapReader::Row> rows, map->GetRows({MapKey(1, 1)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].answered);
  EXPECT_FALSE(rows[0].first_cell.has_value());
}

}  // namespace
}  // namespace vorn::fs
