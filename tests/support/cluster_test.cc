#include "support/cluster_test.h"

#include "base/check.h"
#include "client/connect.h"

namespace vorn::test {

ClusterTest::ClusterTest(standin::ClusterOptions options) : cluster_(std::move(options)) {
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
