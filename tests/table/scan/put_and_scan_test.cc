// Rows put through the buffers by many writers, read back with both forms of a scan while the
// cluster splits, merges and moves the table's tablets.

#include <atomic>
#include <thread>

#include "support/tablet_changes.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/put/test_row.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

using test::RowLog;
using test::TestRow;

class PutAndScanTest : public ScanTest {};

TEST_F(PutAndScanTest, EightWritersRowsComeBackInKeyOrderWhileTabletsChangeUnderTheScan) {
  clock_.SkipSleeps();
  const Fid fid = cluster_.tables().MakeTable(
      "/t", {.split_keys = {"w2", "w4", "w6"},
             .servers = {cluster_.server(0).id(), cluster_.server(1).id(), cluster_.server(2).id()},
             .families = {"f"}});
  Table& table = Open("/t");
  PutBuffers& buffers = table.inode().Attached<PutBuffers>();

  constexpr int kWriters = 8;
  constexpr int kRows = 25000;
  std::vector<RowLog> logs(kWriters * kRows);
  std::vector<std::string> expected;
  {
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kRows; ++i) {
          char key[16];
          std::snprintf(key, sizeof key, "w%d-%06d", w, i);
          TestRow* row =
              TestRow::Simple(key, std::string(40, 'v'), put_kind::kPutAsync, &logs[w * kRows + i]);
          ASSERT_OK(buffers.PutRow(row, EncodedSizeBound(*row)));
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  ASSERT_OK(buffers.FlushPutBuffers());
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRows; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "w%d-%06d", w, i);
      expected.emplace_back(key);
    }
  }
  for (const RowLog& log : logs) {
    ASSERT_EQ(log.callbacks, 1);
    ASSERT_EQ(log.status, 0);
  }

  // The tablets change under both scans.
  std::atomic<bool> stop = false;
  int changes = 0;
  std::thread changer(
      [&] { changes = test::ChangeTabletsWhile(cluster_.tables(), fid, [&] { return !stop; }); });
  const Read blocking = ReadAll(*Start(table), 1000);
  const Read callback = ReadAllAsync(*Start(table), 1000);
  stop = true;
  changer.join();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(blocking.err, 0);
  EXPECT_TRUE(blocking.keys == expected);
  EXPECT_EQ(callback.err, 0);
  EXPECT_TRUE(callback.keys == expected);
}

}  // namespace
}  // namespace vorn::fs
