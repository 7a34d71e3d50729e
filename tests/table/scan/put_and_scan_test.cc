// Rows put through the buffers by many writers, and read back with both forms of a scan, while the
// cluster splits, merges and moves the table's tablets.

#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/tablet_changes.h"
#include "table/put/many_writers.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/put/test_row.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

using test::RowLog;
using test::TestRow;
using testing::ElementsAre;
using testing::Pair;

class PutAndScanTest : public ScanTest {};

TEST_F(PutAndScanTest,
       EightWritersRowsComeBackInKeyOrderWhileTabletsChangeUnderThePutsAndTheScans) {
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
  // The tablets split, merge and move under the writers and the flushes that their buffers start,
  // and again under both scans. They hold still for the flush in between: no put lands while a
  // tablet moves faster than a request goes to its server and back, and a sanitizer's run of this
  // test is that slow.
  const int changed_under_writers =
      test::PutFromManyWriters(buffers, kWriters, kRows, logs, [&](const auto& writing) {
        return test::ChangeTabletsWhile(cluster_.tables(), fid, writing);
      });
  EXPECT_GT(changed_under_writers, 0);
  ASSERT_OK(buffers.FlushPutBuffers());
  std::vector<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRows; ++i) expected.push_back(test::WriterKey(w, i));
  }
  std::map<int, int> statuses;  // How many rows were called back with each status.
  for (const RowLog& log : logs) ++statuses[log.status];
  EXPECT_THAT(statuses, ElementsAre(Pair(0, kWriters * kRows)));
  for (const RowLog& log : logs) ASSERT_EQ(log.callbacks, 1);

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
