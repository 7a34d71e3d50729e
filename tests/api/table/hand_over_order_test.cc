// The order in which the pool's workers hand rows of one key to the put buffers.

#include "api/table/hand_over_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::db {
namespace {

// A row taken later waits until every earlier row of its key is handed over, and no longer; rows
// of other keys, and earlier rows of its own run, hold nothing up.
TEST(HandOverOrderTest, ARowWaitsOnlyForEarlierRowsOfItsKeyOutsideItsRun) {
  HandOverOrder& order = HandOverOrder::Get();
  const vorn::fs::Fid table{.cid = 2049, .cinum = 17, .uniq = 3};
  const uint64_t key = HandOverOrder::KeyOf(table, "row");
  const uint64_t other = HandOverOrder::KeyOf(table, "another row");
  const uint64_t first = order.Take(key);
  const uint64_t second = order.Take(key);
  const uint64_t unrelated = order.Take(other);

  order.WaitForEarlier(key, first);
  order.WaitForEarlier(other, unrelated);
  order.WaitForEarlier(key, first);  // The second row, in a run that begins with the first.

  std::atomic<bool> handed = false;
  std::thread later([&] {
    order.WaitForEarlier(key, second);
    handed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(handed);
  order.GiveBack(other, unrelated);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(handed);
  order.GiveBack(key, first);
  later.join();
  EXPECT_TRUE(handed);

  order.GiveBack(key, first);  // Once more changes nothing.
  order.GiveBack(key, second);
  const uint64_t next = order.Take(key);
  order.WaitForEarlier(key, next);
  order.GiveBack(key, next);
}

}  // namespace
}  // namespace vorn::db
