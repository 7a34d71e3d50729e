#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/shmem.h"
#include "support/async_result.h"
#include "support/cluster_test.h"
#include "support/scoped_env.h"
#include "vorn/gateway.h"

namespace vorn::test {

// A process that has set itself up as the gateway, with a file-system handle of the stand-in.
class GatewayTest : public ClusterTest {
 protected:
  explicit GatewayTest(standin::ClusterOptions options = {}) : ClusterTest(std::move(options)) {}

  // Connects in gateway mode. A test that configures start-up first calls this itself.
  void ConnectGateway() {
    EXPECT_EQ(fs::fsAsyncInit(4), 0);
    AsyncResult connected;
    EXPECT_EQ(fs::GetFileSystem(nullptr, /*pelk=*/true, &fs_, AsyncResult::Callback, &connected),
              0);
    EXPECT_EQ(connected.Wait(), 0);
  }

  // The same with a shared region, when `pool_pages` is not 0, that has that many large pages of
  // 128 KiB behind the client's own.
  void ConnectGateway(int pool_pages) {
    constexpr int kClientPages = 2560;
    constexpr size_t kLargePage = 128 * 1024;
    std::optional<std::string> pool_bytes;
    if (pool_pages != 0) pool_bytes = std::to_string(pool_pages * kLargePage);
    const ScopedEnv additional("VORN_CLIENT_ADDITIONAL_SHMEM", pool_bytes);
    ConnectGateway();
    if (pool_pages == 0) return;
    static std::vector<uint8_t> bytes(kClientPages * fs::kPageSize + pool_pages * kLargePage);
    EXPECT_OK(fs::shmem.Attach(
        {.base = bytes.data(), .size = bytes.size(), .clientPages = kClientPages}));
  }

  uint64_t fs_ = 0;
};

// The same, connected from the start.
class ConnectedGatewayTest : public GatewayTest {
 protected:
  ConnectedGatewayTest() { ConnectGateway(); }
};

}  // namespace vorn::test
