/*
 * Ties an admin handle to the life of a test. SetUp creates it once the base fixture is ready, and
 * TearDown releases the descriptors and the handle before the base. A test may call DestroyAdmin
 * early, since a null admin_ makes the later call return at once.
 */
#include "api/table/admin_fixture.h"

namespace vorn::test {
namespace {

void OnAdmin(int32_t status, hb_admin_t /*admin*/, void* called) {
  static_cast<Called*>(called)->Set(status);
}

}  // namespace

void AdminTest::SetUp() {
  TableCTest::SetUp();
  ASSERT_EQ(hb_admin_create(connection_, &admin_), 0);
}

void AdminTest::DestroyAdmin() {
  if (admin_ == nullptr) return;
  // The call-back writes to this local, so the wait must finish before returning.
  Called destroyed;
  ASSERT_EQ(hb_admin_destroy(admin_, OnAdmin, &destroyed), 0);
  EXPECT_EQ(destroyed.Wait(), 0);
  admin_ = nullptr;
}

void AdminTest::TearDown() {
  for (hb_columndesc descriptor : descriptors_) EXPECT_EQ(hb_coldesc_destroy(descriptor), 0);
  DestroyAdmin();
  TableCTest::TearDown();
}

std::vector<hb_columndesc> AdminTest::Families(const std::vector<std::string>& names) {
  std::vector<hb_columndesc> made;
  for (const std::string& name : names) {
    hb_columndesc descriptor = nullptr;
    EXPECT_EQ(
        hb_coldesc_create(reinterpret_cast<const byte_t*>(name.data()), name.size(), &descriptor),
        0);
    made.push_back(descriptor);
    descriptors_.push_back(descriptor);
  }
  return made;
}

}  // namespace vorn::test
