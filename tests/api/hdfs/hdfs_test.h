#pragma once

#include <cerrno>
#include <string>

#include "support/cluster_test.h"
#include "vorn/hdfs.h"

namespace vorn::test {

// A result of the C interface: the value, and errno if the call failed.
struct CResult {
  long long value;
  int error;
};

// Runs a call of the C interface and notes errno if it failed. A failure is -1 or, for a pointer,
// 0.
template <typename Call>
CResult CCall(Call call) {
  errno = 0;
  const auto value = call();
  const int error = errno;
  if constexpr (std::is_pointer_v<decltype(value)>) {
    return {value == nullptr ? -1 : 0, value == nullptr ? error : 0};
  } else {
    return {static_cast<long long>(value), value < 0 ? error : 0};
  }
}

MATCHER_P(FailsWith, error, "") { return arg.value == -1 && arg.error == error; }
MATCHER_P(Gives, value, "") { return arg.value == value; }

// A stand-in cluster, with the C interface connected to it as "default".
class HdfsTest : public ClusterTest {
 protected:
  explicit HdfsTest(standin::ClusterOptions options = {}) : ClusterTest(std::move(options)) {}

  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr);
  }

  void TearDown() override {
    if (fs_ != nullptr) {
      EXPECT_EQ(hdfsDisconnect(fs_), 0);
    }
  }

  // The whole file, written by one open for writing.
  int WriteFile(const char* path, const std::string& contents, int flags = O_WRONLY) {
    hdfsFile file = hdfsOpenFile(fs_, path, flags, 0, 0, 0);
    if (file == nullptr) return -1;
    const int written = hdfsWrite(fs_, file, contents.data(), static_cast<tSize>(contents.size()));
    const int closed = hdfsCloseFile(fs_, file);
    return written == static_cast<int>(contents.size()) ? closed : -1;
  }

  hdfsFS fs_ = nullptr;
};

}  // namespace vorn::test
