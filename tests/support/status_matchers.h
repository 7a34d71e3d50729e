#pragma once

// Assertions about a Status or a Result.
//
//   ASSERT_OK(Open(path));
//   ASSERT_OK_AND_ASSIGN(auto file, Open(path));
//   EXPECT_THAT(Open("nothing"), StatusIs(ENOENT));

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "base/error_text.h"
#include "base/fid.h"
#include "base/status.h"

#define ASSERT_OK(...) ASSERT_EQ(::vorn::fs::StatusOf(__VA_ARGS__), ::vorn::fs::Status::Ok())
#define EXPECT_OK(...) EXPECT_EQ(::vorn::fs::StatusOf(__VA_ARGS__), ::vorn::fs::Status::Ok())

#define ASSERT_OK_AND_ASSIGN(target, ...) \
  ASSERT_OK_AND_ASSIGN_VIA(VORN_CONCAT(vorn_result_, __LINE__), target, __VA_ARGS__)

#define ASSERT_OK_AND_ASSIGN_VIA(result, target, ...) \
  auto result = (__VA_ARGS__);                        \
  ASSERT_OK(result) << #__VA_ARGS__;                  \
  target = *std::move(result)

namespace vorn::fs {

inline void PrintTo(Status status, std::ostream* out) {
  *out << ErrorText(status) << '(' << status.code() << ')';
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  *out << (result.ok() ? testing::PrintToString(*result) : testing::PrintToString(result.status()));
}

inline void PrintTo(const Fid& fid, std::ostream* out) { *out << fid.ToString(); }

}  // namespace vorn::fs

namespace vorn::test {

MATCHER_P(StatusIs, code, "") { return fs::StatusOf(arg) == fs::Status(code); }

MATCHER_P(IsOkAndHolds, value, "") {
  return arg.ok() && testing::ExplainMatchResult(value, *arg, result_listener);
}

}  // namespace vorn::test
