#include "support/cluster_test.h"

#include <cstdio>
#include <cstdlib>

#include "base/check.h"
#include "client/connect.h"
#include "client/startup.h"

namespace vorn::test {

ClusterTest::ClusterTest(standin::ClusterOptions options) : cluster_(std::move(options)) {
  // The process settled on the cluster of its first connect, whose client every later connect
  // would share, and wait for ever once that cluster has gone. Better to stop here and say so.
  if (fs::ClusterTable() != nullptr) {
    std::fprintf(stderr,
                 "A test of the stand-in needs a process of its own, and this one has connected "
                 "before. Run the test program without VORN_TEST_ALONE and --gtest_repeat.\n");
    std::_Exit(1);
  }
  cluster_.home().Export();
  clock_.SkipSleeps();
}

fs::VorClient& ClusterTest::client() {
  if (!client_) {
    client_ = fs::connectCluster("default", /*port=*/0, /*new_instance=*/false).value_or({});
    VORN_CHECK(client_);
  }
  return *client_;
}

}  // namespace vorn::test
