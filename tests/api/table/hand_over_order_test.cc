// The order in which the pool's workers hand rows of one key to the put buffers.

#include "api/table/hand_over_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::db {
namespace {

// A row of `key` taken as `ticket`, handed over on a thread of its own once it may be.
class LaterRow {
 public:
  LaterRow(HandOverOrder& order, uint64_t key, uint64_t ticket)
      : thread_([this, &order, key, ticket] {
          order.WaitForEarlier(key, ticket);
          handed_ = true;
        }) {}
  ~LaterRow() {
    if (thread_.joinable()) thread_.join();
  }

  // Whether it was handed over within 50 ms.
  bool HandedSoon() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return handed_;
  }
  bool HandedOnceDone() {
    thread_.join();
    return handed_;
  }

 private:
  std::atomic<bool> handed_ = false;
  std::thread thread_;
};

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

  {
    LaterRow later(order, key, second);
    EXPECT_FALSE(later.HandedSoon());
    order.GiveBack(other, unrelated);
    EXPECT_FALSE(later.HandedSoon());
    order.GiveBack(key, first);
    EXPECT_TRUE(later.HandedOnceDone());
  }

  order.GiveBack(key, first);  // Once more changes nothing.
  order.GiveBack(key, second);
  const uint64_t next = order.Take(key);
  order.WaitForEarlier(key, next);
  order.GiveBack(key, next);
}

// Keys whose hashes share the low bits are kept side by side: an earlier ticket of one holds the
// other up no more than a key kept apart does, and a ticket of one is given back alone.
TEST(HandOverOrderTest, KeysKeptSideBySideHoldEachOtherUpInNoWay) {
  HandOverOrder& order = HandOverOrder::Get();
  const uint64_t key = 5;
  const uint64_t neighbour = 5 + (uint64_t{1} << 20);
  const uint64_t earlier = order.Take(neighbour);
  const uint64_t first = order.Take(key);
  const uint64_t second = order.Take(key);
  order.WaitForEarlier(key, first);

  order.GiveBack(key, earlier);  // Not a ticket of this key: the neighbour's stays out.
  LaterRow later(order, neighbour, earlier + 1);
  EXPECT_FALSE(later.HandedSoon());
  order.GiveBack(key, first);
  order.GiveBack(key, second);
  EXPECT_FALSE(later.HandedSoon());
  order.GiveBack(neighbour, earlier);
  EXPECT_TRUE(later.HandedOnceDone());
}

}  // namespace
}  // namespace vorn::db
