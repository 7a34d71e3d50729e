#pragma once

#include <memory>
#include <string>

#include "stream_fixture.h"
#include "streams/core/quorel_admin.h"

namespace vorn::test {

// The stream fixture with an administration handle of the process's user.
class AdminTest : public StreamTest {
 protected:
  using StreamTest::StreamTest;

  fs::QuorelAdmin& admin() {
    if (!admin_) {
      fs::Status err;
      admin_ = fs::QuorelAdmin::GetAdmin(nullptr, fs::IdentitySource(), &err);
      EXPECT_OK(err);
    }
    return *admin_;
  }

  // The entry of the topic /stream:topic as the handle reads it.
  fs::QuorelTopicMetaEntry Read(const std::string& full_name) {
    fs::QuorelTopicMetaEntry entry;
    EXPECT_OK(admin().GetTopicMetaEntry(full_name, &entry));
    return entry;
  }

 private:
  std::unique_ptr<fs::QuorelAdmin> admin_;
};

}  // namespace vorn::test
