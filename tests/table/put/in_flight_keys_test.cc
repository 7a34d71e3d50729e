// The counted hashes of the keys in flight: each answer against a plain count of the same adds and
// removals, through growing, shrinking and the moves that fill the hole a removal leaves.

#include "table/put/in_flight_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace vorn::fs {
namespace {

std::vector<KeyHash> Keys(std::initializer_list<uint64_t> hashes) {
  std::vector<KeyHash> keys;
  for (const uint64_t hash : hashes) keys.push_back({.hash = hash, .row = keys.size()});
  return keys;
}

TEST(InFlightKeysTest, AHashIsHeldTwiceOnlyWhileTwoBuffersHoldIt) {
  InFlightKeys keys;
  const std::vector<KeyHash> first = Keys({0, 7, 1ull << 63});
  const std::vector<KeyHash> second = Keys({8, 1ull << 63});
  EXPECT_FALSE(keys.AnyHeldTwice(first));
  keys.Add(first);
  EXPECT_FALSE(keys.AnyHeldTwice(first));
  keys.Add(second);
  EXPECT_TRUE(keys.AnyHeldTwice(first));
  EXPECT_TRUE(keys.AnyHeldTwice(second));
  EXPECT_FALSE(keys.AnyHeldTwice(Keys({7, 8})));
  keys.Remove(first);
  EXPECT_FALSE(keys.AnyHeldTwice(second));
  EXPECT_EQ(keys.size(), 2u);
  keys.Remove(second);
  EXPECT_EQ(keys.size(), 0u);
  // 0 and 1 share a slot's value: one of each reads as twice, never as none.
  keys.Add(Keys({0}));
  keys.Add(Keys({1}));
  EXPECT_TRUE(keys.AnyHeldTwice(Keys({0})));
}

// Hashes from a small range come back often and crowd into runs of slots, so that removals move
// entries back over the holes and the table grows and shrinks as buffers come and go.
TEST(InFlightKeysTest, EveryAnswerMatchesACountOfTheSameAddsAndRemovals) {
  for (const uint64_t range : {64ull, 5000ull, 1ull << 40}) {
    SCOPED_TRACE(range);
    std::mt19937_64 random(range);
    InFlightKeys keys;
    std::map<uint64_t, int> count;
    std::vector<std::vector<KeyHash>> buffers;
    size_t held = 0;
    for (int step = 0; step < 400; ++step) {
      if (buffers.empty() || random() % 3 != 0) {
        std::vector<KeyHash> buffer;
        const size_t rows = 1 + random() % 600;
        for (size_t row = 0; row < rows; ++row) buffer.push_back({1 + random() % range, row});
        keys.Add(buffer);
        for (const KeyHash& key : buffer) ++count[key.hash];
        held += buffer.size();
        buffers.push_back(std::move(buffer));
      } else {
        const size_t gone = random() % buffers.size();
        keys.Remove(buffers[gone]);
        for (const KeyHash& key : buffers[gone]) --count[key.hash];
        held -= buffers[gone].size();
        buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(gone));
      }
      ASSERT_EQ(keys.size(), held);
      for (size_t probe = 0; probe < 50; ++probe) {
        const uint64_t hash = probe < 25 || buffers.empty()
                                  ? 1 + random() % range
                                  : buffers[random() % buffers.size()][0].hash;
        const auto found = count.find(hash);
        ASSERT_EQ(keys.AnyHeldTwice(Keys({hash})), found != count.end() && found->second >= 2)
            << "step " << step << " hash " << hash;
      }
    }
    // Emptied again buffer by buffer, the table shrinks under the entries left.
    while (!buffers.empty()) {
      keys.Remove(buffers.back());
      for (const KeyHash& key : buffers.back()) --count[key.hash];
      buffers.pop_back();
      for (const std::vector<KeyHash>& buffer : buffers) {
        const uint64_t hash = buffer[random() % buffer.size()].hash;
        ASSERT_EQ(keys.AnyHeldTwice(Keys({hash})), count[hash] >= 2) << "hash " << hash;
      }
    }
    EXPECT_EQ(keys.size(), 0u);
  }
}

}  // namespace
}  // namespace vorn::fs
