#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

class UnusableUserClass : public JavaTest {
 protected:
  UnusableUserClass() { foreign_user_class_ = true; }
};

TEST_F(UnusableUserClass, FailsEveryNativeBeforeAnythingIsSent) {
  const fs::Fid dir = cluster_.files().MakeDirectory("/u");
  cluster_.files().MakeFile("/u/ghost", "kept");
  ASSERT_TRUE(RunJava("UserChecks.unusableUser", {dir.ToString()}));
  for (const standin::Request& request : cluster_.log().Requests(standin::FileCall())) {
    EXPECT_EQ(request.body.find("ghost"), std::string::npos) << request.procedure;
  }
  EXPECT_EQ(cluster_.files().Contents("/u/ghost"), "kept");
}

}  // namespace
}  // namespace vorn::test
