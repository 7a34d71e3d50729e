#pragma once

#include <string>

#include "objectstore/account_admin.h"
#include "objectstore/bucket_admin.h"
#include "standin/objectstore/command_service.h"
#include "support/cluster_test.h"

namespace vorn::test {

// A cluster whose CLDB nodes also run volume commands, and the texts that the operations leave.
class ObjectStoreTest : public ClusterTest {
 protected:
  explicit ObjectStoreTest(size_t cldbs = 1, bool secure = false)
      : ClusterTest({.secure = secure, .cldbs = cldbs}), commands_(cluster_) {}

  fs::BucketAdmin& buckets() { return fs::BucketAdmin::Of(client()); }
  fs::AccountAdmin& accounts() { return fs::AccountAdmin::Of(client()); }
  fs::AdminTexts texts() { return {.command = &command_, .error = &error_}; }

  standin::ObjectStoreService& objectstore() { return cluster_.objectstore(); }

  // Every request that the cluster or its command service has received.
  size_t requests() { return log().Count(); }

  standin::CommandService commands_;
  std::string command_;
  std::string error_;
};

}  // namespace vorn::test
