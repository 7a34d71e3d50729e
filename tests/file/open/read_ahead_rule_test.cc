/*
 * Feeds page positions to ReadAheadRule and records the window starts that it offers to its
 * callback. The callback's result matters: true reports a window as queued, false that it found no
 * pages. Table positions are in KiB and are scaled on the way in and out.
 */
#include "file/open/read_ahead_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::fs {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr ReadAheadSizes kSizes = {.enabled = true, .window = 256 * kKiB};

// All in KiB.
struct Stretch {
  uint64_t from;
  // Exclusive: {1344, 1352} is the single 8 KiB page at 1344.
  uint64_t to;
};

struct Case {
  const char* name;
  uint64_t chunk_size;
  std::vector<Stretch> reads;
  std::vector<uint64_t> windows;
};

TEST(ReadAheadRuleTest, QueuesTheWindowsThatAreDue) {
  // Windows start one and two window sizes past the page: 1536 gives 1792 and 2048 in a file
  // without chunks. With chunks of 2048, neither is offered, as the first would end exactly at the
  // chunk's end.
  const Case cases[] = {
      {"nothing early in a chunk", 4096, {{0, 512}, {4096, 4608}}, {}},
      {"two windows, and two more at the second", 4096, {{0, 1032}}, {768, 1024, 1280, 1536}},
      {"only at a multiple of the fill", 4096, {{520, 576}}, {}},
      {"no window that ends with its chunk", 2048, {{1344, 1352}}, {1600}},
      {"nor one beyond it", 2048, {{1536, 2048}}, {}},
      {"a file without chunks", 0, {{1536, 1544}}, {1792, 2048}},
      {"a steady reader is followed back",
       0,
       {{4096, 4200}, {1024, 1032}},
       {4352, 4608, 1280, 1536}},
      {"also from afar",
       0,
       {{3 << 20, (3 << 20) + 104}, {512, 520}},
       {(3 << 20) + 256, (3 << 20) + 512, 768, 1024}},
      {"a jumpy one is not", 0, {{4096, 4104}, {1024, 1032}}, {4352, 4608}},
  };

  for (const Case& test : cases) {
    ReadAheadRule rule(kSizes, test.chunk_size * kKiB);
    std::vector<uint64_t> windows;
    for (const Stretch& read : test.reads) {
      for (uint64_t position = read.from; position < read.to; position += 8) {
        rule.OnPage(position * kKiB, [&](uint64_t start) {
          windows.push_back(start / kKiB);
          return true;
        });
      }
    }
    EXPECT_EQ(windows, test.windows) << test.name;
  }
}

TEST(ReadAheadRuleTest, TriesAgainAfterWindowsThatFoundNoPages) {
  ReadAheadRule rule(kSizes, 0);
  int offers = 0;
  for (const uint64_t position : {512 * kKiB, 576 * kKiB}) {
    // `++offers < 0` is false each time, so nothing counts as queued. Four offers from two
    // positions show that the second page offers windows again.
    rule.OnPage(position, [&](uint64_t) { return ++offers < 0; });
  }
  EXPECT_EQ(offers, 4);
}

}  // namespace
}  // namespace vorn::fs
