#pragma once

#include "cldb/cid_cache.h"
#include "support/cluster_test.h"

namespace vorn::test {

// Adds the simplest query and the simplest update, both about the root directory.
class ClientTest : public ClusterTest {
 protected:
  using ClusterTest::ClusterTest;

  fs::Fid Root() { return {cluster_.root_volume().root_cid, 16, 2}; }

  fs::Status Getattr(const fs::RequestOptions& options = {}) { return Getattr(client(), options); }

  fs::Status Getattr(fs::VorClient& through, const fs::RequestOptions& options = {});
  fs::Status Mkdir(const std::string& name);

  static standin::Match GetattrCall();
  static standin::Match ContainerLookupCall();

  const standin::Match getattr_ = GetattrCall();
  const standin::Match lookup_ = ContainerLookupCall();
};

}  // namespace vorn::test
