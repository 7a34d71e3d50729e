#pragma once

#include <random>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/shmem.h"
#include "file/inode/inode_tab.h"
#include "support/cluster_test.h"
#include "support/scoped_env.h"

namespace vorn::test {

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * kKiB;

// Pages of text that compresses, with every fifth one random. No two places look alike.
inline std::string SampleBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    if (bytes.size() / (8 * kKiB) % 5 == 3) {
      const uint32_t word = random();
      bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    } else {
      fs::StrAppendFormat(&bytes, "sample %u has this line at %u\n", seed, bytes.size());
    }
  }
  bytes.resize(size);
  return bytes;
}

// For tests of reading and writing. The parameter says whether these run on the files' queues.
class DataPathTest : public ClusterTest, public testing::WithParamInterface<bool> {
 protected:
  explicit DataPathTest(standin::ClusterOptions options = {}) : ClusterTest(std::move(options)) {}

  bool on_queue() const { return GetParam(); }

  // Opens a stored file without a request.
  fs::InodeRef Open(const std::string& path);

  // Moves the root container to a server on this node, and shares a region with the servers.
  void ShareRegion();

 private:
  const ScopedEnv form_{"VORN_USE_ASYNC_DATA_PROCS", on_queue() ? "1" : "0"};
};

#define VORN_IN_BOTH_FORMS(Suite)                    \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::Bool(), \
                           [](const auto& form) { return form.param ? "OnQueue" : "Blocking"; })

}  // namespace vorn::test
