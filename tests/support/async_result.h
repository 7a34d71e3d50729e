#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "support/eventually.h"

namespace vorn::test {

// The end of one call-back entry, which must come exactly once:
//
//   AsyncResult result;
//   async::Unlink(..., AsyncResult::Callback, &result);
//   EXPECT_EQ(result.Wait(), 0);
class AsyncResult {
 public:
  static constexpr int kNeverCalled = -1000000;

  static void Callback(void* result, int err) {
    const int before = static_cast<AsyncResult*>(result)->err_.exchange(err);
    EXPECT_EQ(before, kNeverCalled) << "called back twice";
  }

  bool done() const { return err_ != kNeverCalled; }

  int Wait() const {
    EXPECT_TRUE(Eventually([this] { return done(); })) << "never called back";
    return err_;
  }

 private:
  std::atomic<int> err_ = kNeverCalled;
};

}  // namespace vorn::test
