// The table's map of put-buffer ranges: its ranges keep their own keys, whatever the caller made
// them from, and each holds one buffer per user.

#include "table/put/put_buffer_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

namespace vorn::fs {
namespace {

// Stand-ins for buffers, which the map keeps and hands back but never looks into.
std::shared_ptr<PutBuffer> Buffer(int n) {
  static std::array<char, 16> places;
  return {std::shared_ptr<void>(), reinterpret_cast<PutBuffer*>(&places[n])};
}

// Bounds whose keys live only as long as the map keeps them.
SharedKeyRange Bounds(const char* start, const char* end) {
  return SharedKeyRange(std::string(start) + std::string(20, '-'),
                        *end == '\0' ? std::string() : std::string(end) + std::string(20, '-'));
}

TEST(PutBufferMapTest, RangesKeepTheirKeysAndOneBufferForEachUser) {
  PutBufferMap map;
  {
    // Made and dropped here: the ranges share these keys and must keep them.
    const SharedKeyRange middle = Bounds("m", "t");
    ASSERT_EQ(map.Insert(middle, Buffer(0), 7), 0);
    ASSERT_EQ(map.Insert(Bounds("t", ""), Buffer(1), 3), 0);
    ASSERT_EQ(map.Insert(Bounds("", "m"), Buffer(2), 3), 0);
    ASSERT_EQ(map.Insert(middle, Buffer(3), 3), 0);
    ASSERT_EQ(map.Insert(middle, Buffer(4), 5), 0);
  }
  EXPECT_EQ(map.Insert(Bounds("m", "t"), Buffer(5), 5), EEXIST);  // The user has one there.
  EXPECT_EQ(map.Insert(Bounds("p", "x"), Buffer(5), 9), EEXIST);  // Overlaps two ranges.
  EXPECT_EQ(map.GetNumPutBuffers(), 5u);

  const std::string key = "n" + std::string(20, '-');
  EXPECT_EQ(map.Lookup(key, 3), Buffer(3));
  EXPECT_EQ(map.Lookup(key, 5), Buffer(4));
  EXPECT_EQ(map.Lookup(key, 7), Buffer(0));
  EXPECT_EQ(map.Lookup(key, 4), nullptr);
  EXPECT_EQ(map.Lookup("a", 3), Buffer(2));
  EXPECT_EQ(map.Lookup("z", 3), Buffer(1));

  // The range's users in order of id, as they are flushed.
  const std::shared_ptr<KeyRange> range = map.FindFirstInRange(key, key);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->start(), "m" + std::string(20, '-'));
  std::vector<uint32_t> users;
  for (const auto& [uid, buffer] : range->buffers) users.push_back(uid);
  EXPECT_EQ(users, (std::vector<uint32_t>{3, 5, 7}));

  EXPECT_TRUE(map.Remove(key, 5));
  EXPECT_FALSE(map.Remove(key, 5));
  EXPECT_EQ(map.Lookup(key, 5), nullptr);
  EXPECT_EQ(map.Lookup(key, 7), Buffer(0));

  map.RemoveRange(*range);
  EXPECT_EQ(map.FindFirstInRange(key, key), nullptr);
  EXPECT_EQ(map.Find(key)->first, "t" + std::string(20, '-'));
  EXPECT_EQ(map.GetNumPutBuffers(), 2u);
  EXPECT_EQ(range->buffers.size(), 2u);  // Its holder still reads it.
}

}  // namespace
}  // namespace vorn::fs
