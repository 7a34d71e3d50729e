#include "standin/table/tablet_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vorn::standin::table {
namespace {

// What the rows hold, key by key: the number of blocks each row has.
std::map<std::string, size_t> Walk(const TabletRows& rows) {
  std::map<std::string, size_t> walked;
  for (TabletRows::Cursor row = rows.From({}); row.Valid(); row.Next()) {
    EXPECT_TRUE(walked.emplace(row.key(), row.row().blocks.size()).second) << row.key();
  }
  return walked;
}

std::string Key(int salt, int number) {
  char key[32];
  std::snprintf(key, sizeof key, "%02d%08d", salt, number);
  return key;
}

class TabletRowsTest : public ::testing::Test {
 protected:
  void Put(const std::string& key) {
    rows_.Own(TabletRows::MakeEntry(key)).blocks.push_back({.cfid = 1, .bytes = key});
    ++model_[key];
  }

  TabletRows rows_;
  std::map<std::string, size_t> model_;
};

// Keys in ascending sequences interleaved (more of them than rows are remembered), descending,
// at random and again, mixed with deletes, splits and merges: each put finds its key's row or
// makes it in its place.
TEST_F(TabletRowsTest, RowsPutInAnyOrderComeOutInKeyOrderOnceEach) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const int salts = 1 + round % 3 * 40;  // 1, 41 or 81 sequences.
    const int shape = round % 4;
    for (int n = 0; n < 400; ++n) {
      const int salt = n % salts;
      switch (shape) {
        case 0:
          Put(Key(salt, round * 1000 + n));
          break;
        case 1:
          Put(Key(salt, 1000000 - round * 1000 - n));
          break;
        case 2:
          Put(Key(salt, static_cast<int>(random() % 2000)));
          break;
        default:
          Put(Key(static_cast<int>(random() % 100), static_cast<int>(random() % 50000)));
      }
      if (random() % 50 == 0) {
        const std::string key = Key(salt, round * 1000 + n - 1);
        rows_.Erase(key);
        model_.erase(key);
      }
      if (random() % 90 == 0) {
        rows_.Own(Key(salt, 7)).blocks.push_back({.cfid = 1});
        ++model_[Key(salt, 7)];
      }
    }
    if (round % 5 == 4) {
      TabletRows upper = rows_.SplitOff(Key(salts / 2, 0));
      Put(Key(0, -round));  // Below the split.
      upper.Own(TabletRows::MakeEntry(Key(99, round))).blocks.push_back({.cfid = 1});
      ++model_[Key(99, round)];
      rows_.Absorb(std::move(upper));
    }
    ASSERT_EQ(Walk(rows_), model_) << "round " << round;
  }
}

// A copy of the rows, as a table's record is copied, puts into its own rows.
TEST_F(TabletRowsTest, ACopyPutsIntoItsOwnRows) {
  for (int n = 0; n < 100; ++n) Put(Key(n % 4, n));
  TabletRows copy = rows_;
  std::map<std::string, size_t> copied = model_;
  for (int n = 100; n < 200; ++n) {
    Put(Key(n % 4, n));
    copy.Own(TabletRows::MakeEntry(Key(n % 4, -n))).blocks.push_back({.cfid = 1});
    ++copied[Key(n % 4, -n)];
  }
  EXPECT_EQ(Walk(rows_), model_);
  EXPECT_EQ(Walk(copy), copied);
  TabletRows moved = std::move(copy);
  moved.Own(TabletRows::MakeEntry(Key(1, 1))).blocks.push_back({.cfid = 1});
  ++copied[Key(1, 1)];
  EXPECT_EQ(Walk(moved), copied);
}

}  // namespace
}  // namespace vorn::standin::table
