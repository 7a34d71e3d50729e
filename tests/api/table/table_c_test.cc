#include "api/table/table_c_test.h"

namespace vorn::test {

void TableCTest::SetUp() {
  Configure();
  cluster_.tables().MakeTable("/t", {.families = {"cf1", "cf2"}});
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection_), 0);
  ASSERT_EQ(hb_client_create(connection_, &client_), 0);
}

void TableCTest::DestroyClient() {
  if (client_ == nullptr) return;
  Called destroyed;
  ASSERT_EQ(hb_client_destroy(client_, Called::OnClient, &destroyed), 0);
  EXPECT_EQ(destroyed.Wait(), 0);
  client_ = nullptr;
}

void TableCTest::TearDown() {
  DestroyClient();
  if (connection_ != nullptr) {
    EXPECT_EQ(hb_connection_destroy(connection_), 0);
  }
}

}  // namespace vorn::test
