#pragma once

#include <string>
#include <vector>

#include "api/table/table_c_test.h"

namespace vorn::test {

// A stand-in cluster with the table "/t", and an admin handle of the table C interface on it.
class AdminTest : public TableCTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Destroys the admin handle and waits for its call-back.
  void DestroyAdmin();

  // Column descriptors of these names, destroyed with the test.
  std::vector<hb_columndesc> Families(const std::vector<std::string>& names);

  hb_admin_t admin_ = nullptr;

 private:
  std::vector<hb_columndesc> descriptors_;
};

}  // namespace vorn::test
