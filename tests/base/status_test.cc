/*
 * Checks two corner cases of how a Result tells a value from a failure.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::fs {
namespace {

TEST(ResultTest, AnEmptyOptionalIsAValueAndNotItsAbsence) {
  const Result<std::optional<std::string>> none = std::nullopt;
  ASSERT_TRUE(none.ok());
  // The empty optional is the held value, so the fallback is not used.
  EXPECT_EQ(none.value_or("fallback"), std::nullopt);
  EXPECT_EQ(*none, std::nullopt);

  const Result<std::optional<std::string>> some = std::string("x");
  EXPECT_EQ(*some, "x");
}

TEST(ResultTest, AFailureThatClaimsSuccessBecomesEinval) {
  // A Result without a value must not report success.
  const Result<int> failed = Status::Ok();
  EXPECT_EQ(failed.code(), EINVAL);
  EXPECT_EQ(failed.value_or(7), 7);
}

}  // namespace
}  // namespace vorn::fs
