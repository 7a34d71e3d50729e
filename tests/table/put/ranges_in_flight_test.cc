// The ranges of buffers on their way: each search against a walk of every kept range, over tablets
// that split, merge and repeat, so that ranges lie both in the index and apart.

#include "table/put/ranges_in_flight.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorn::fs {
namespace {

struct Range {
  std::string start;
  std::string end;
};

TEST(RangesInFlightTest, SameAndMeetingRangesAreFoundInTheOrderAdded) {
  // Bounds that outlive their items, as a buffer's tablet entry does.
  const std::vector<Range> ranges = {{"", "g"}, {"g", "p"}, {"p", ""}, {"g", "k"}, {"", "g"}};
  RangesInFlight<int> kept;
  for (int item = 0; item < 5; ++item) kept.Add(ranges[item].start, ranges[item].end, item);
  EXPECT_EQ(kept.Meeting("", ""), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(kept.Meeting("a", "b"), (std::vector<int>{0, 4}));
  // An end is not in its range; the key just past it is.
  EXPECT_EQ(kept.Meeting("g", std::string("g\0", 2)), (std::vector<int>{1, 3}));
  EXPECT_EQ(kept.Meeting("f", "g"), (std::vector<int>{0, 4}));
  EXPECT_EQ(kept.Meeting("k", "p"), (std::vector<int>{1}));
  EXPECT_EQ(kept.Meeting("z", ""), (std::vector<int>{2}));
  kept.Remove("g", "p", 1);
  EXPECT_EQ(kept.Meeting("h", "z"), (std::vector<int>{2, 3}));
  kept.Remove("", "g", 0);
  kept.Remove("g", "k", 3);
  EXPECT_EQ(kept.Meeting("", ""), (std::vector<int>{2, 4}));
  EXPECT_EQ(kept.size(), 2u);
}

TEST(RangesInFlightTest, EverySearchFindsWhatAWalkOfAllFinds) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Bounds from a few letters, so that ranges repeat, nest and cross; an empty one is open.
    const auto key = [&] {
      const unsigned pick = random() % 12;
      return pick == 0 ? std::string() : std::string(1, char('a' + pick));
    };
    std::vector<Range> bounds(400);
    for (Range& range : bounds) {
      do {
        range = {key(), key()};
      } while (!range.end.empty() && range.end <= range.start);
    }
    RangesInFlight<int> kept;
    std::vector<int> in;  // In the order added.
    for (int step = 0; step < 2000; ++step) {
      if (in.size() < 200 && (in.empty() || random() % 2 == 0)) {
        const int item = static_cast<int>(random() % bounds.size());
        if (std::ranges::find(in, item) != in.end()) continue;
        kept.Add(bounds[item].start, bounds[item].end, item);
        in.push_back(item);
      } else {
        const auto at = in.begin() + static_cast<long>(random() % in.size());
        kept.Remove(bounds[*at].start, bounds[*at].end, *at);
        in.erase(at);
      }
      const Range& asked = bounds[random() % bounds.size()];
      std::vector<int> walked;
      for (const int item : in) {
        if (RangesInFlight<int>::Meet(asked.start, asked.end, bounds[item].start,
                                      bounds[item].end)) {
          walked.push_back(item);
        }
      }
      ASSERT_EQ(kept.Meeting(asked.start, asked.end), walked);
      ASSERT_EQ(kept.size(), in.size());
    }
  }
}

}  // namespace
}  // namespace vorn::fs
