// A long magnitude converted by halves gives the digits that dividing by 10^9 gives.

#include "rowfmt/doc/decimal_digits.h"

#include <gmock/gmock.h>

#include <random>

namespace vorn::fs {
namespace {

// 10^(9 * groups) in base 2^32: every group but the highest is zero.
std::vector<uint32_t> PowerOfTenToTheNine(size_t groups) {
  std::vector<uint32_t> words = {1};
  for (size_t g = 0; g < groups; ++g) {
    uint64_t carry = 0;
    for (uint32_t& word : words) {
      carry += uint64_t{word} * 1000000000u;
      word = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) words.push_back(static_cast<uint32_t>(carry));
  }
  return words;
}

TEST(DecimalDigitsTest, ByHalvesAsByDivisionAcrossEverySplit) {
  std::mt19937 random(7);
  // Lengths at and around the splits, the products' own splits, and words of all ones.
  for (const size_t length : {0, 1, 2, 63, 64, 65, 127, 128, 129, 200, 257, 700, 1500}) {
    std::vector<uint32_t> words(length);
    for (uint32_t& word : words) word = static_cast<uint32_t>(random());
    EXPECT_EQ(DecimalGroups(words), SweepDecimalGroups(words)) << length;
    std::vector<uint32_t> ones(length, 0xffffffffu);
    EXPECT_EQ(DecimalGroups(ones), SweepDecimalGroups(ones)) << length;
  }
  // Leading zero words change nothing.
  EXPECT_EQ(DecimalGroups(std::vector<uint32_t>(300, 0)), DecimalLimbs{});
  std::vector<uint32_t> padded(200, 0);
  padded[0] = 42;
  EXPECT_EQ(DecimalGroups(padded), DecimalLimbs{42});
}

TEST(DecimalDigitsTest, InnerGroupsOfZerosStay) {
  for (const size_t groups : {1, 70, 140, 600}) {
    DecimalLimbs expected(groups + 1, 0);
    expected.back() = 1;
    EXPECT_EQ(DecimalGroups(PowerOfTenToTheNine(groups)), expected) << groups;
  }
}

}  // namespace
}  // namespace vorn::fs
