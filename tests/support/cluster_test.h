#pragma once

#include <gmock/gmock.h>

#include "client/client_handle.h"
#include "client/vor_client.h"
#include "standin/cluster.h"
#include "support/status_matchers.h"
#include "support/test_clock.h"

namespace vorn::test {

// A stand-in cluster that the test's process is pointed at, and a client of it. Time stands still,
// and back-offs are recorded instead of slept.
//
// The client connects when it is first asked for, and the first connection settles the process's
// parameters, so set properties and environment variables before that.
class ClusterTest : public testing::Test {
 protected:
  explicit ClusterTest(standin::ClusterOptions options = {});

  fs::VorClient& client();

  standin::FaultScript& faults() { return cluster_.faults(); }
  standin::RequestLog& log() { return cluster_.log(); }
  standin::FileView& files() { return cluster_.files(); }

  void SetProperty(const std::string& key, const std::string& value) {
    cluster_.home().SetProperty(key, value);
  }
  void UseSoftMount() { SetProperty("fs.vorn.hardmount", "false"); }

  TestClock clock_;
  standin::Cluster cluster_;

 private:
  fs::ClientHandle client_;
};

}  // namespace vorn::test
