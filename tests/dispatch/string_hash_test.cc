/*
 * Pins the string hash to one exact 64-bit result for "abc".
 */
#include "dispatch/string_hash.h"

#include <gtest/gtest.h>

namespace vorn::fs {
namespace {

TEST(StringHashTest, MatchesTheKnownValue) { EXPECT_EQ(hash_t()("abc"), 0x65bb8ac465726100u); }

}  // namespace
}  // namespace vorn::fs
