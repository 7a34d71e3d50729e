#pragma once

#include "support/async_result.h"
#include "support/cluster_test.h"
#include "vorn/gateway.h"

namespace vorn::test {

// A process that has set itself up as the gateway, with a file-system handle of the stand-in.
class GatewayTest : public ClusterTest {
 protected:
  GatewayTest() = default;

  // Connects in gateway mode. A test that configures start-up first calls this itself.
  void ConnectGateway() {
    EXPECT_EQ(fs::fsAsyncInit(4), 0);
    AsyncResult connected;
    EXPECT_EQ(fs::GetFileSystem(nullptr, /*pelk=*/true, &fs_, AsyncResult::Callback, &connected),
              0);
    EXPECT_EQ(connected.Wait(), 0);
  }

  uint64_t fs_ = 0;
};

// The same, connected from the start.
class ConnectedGatewayTest : public GatewayTest {
 protected:
  ConnectedGatewayTest() { ConnectGateway(); }
};

}  // namespace vorn::test
