#pragma once

#include <atomic>
#include <string>

#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "vorn/table.h"
#include "vorn/table_extras.h"

namespace vorn::test {

// One call-back that must come exactly once, with its status.
class Called {
 public:
  static constexpr int kNever = -1000000;

  void Set(int status) {
    const int before = status_.exchange(status);
    EXPECT_EQ(before, kNever) << "called back twice";
  }
  bool done() const { return status_ != kNever; }
  int Wait() const {
    EXPECT_TRUE(Eventually([this] { return done(); })) << "never called back";
    return status_;
  }

  static void OnClient(int32_t status, hb_client_t /*client*/, void* self) {
    static_cast<Called*>(self)->Set(status);
  }

 private:
  std::atomic<int> status_ = kNever;
};

// A stand-in cluster with the table "/t" of the families cf1 and cf2, and a connection and a
// client of the table C interface on it. Settings that the process reads once go in Configure.
class TableCTest : public ClusterTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual void Configure() {}

  // Destroys the client and waits for its call-back.
  void DestroyClient();

  hb_connection_t connection_ = nullptr;
  hb_client_t client_ = nullptr;
};

}  // namespace vorn::test
