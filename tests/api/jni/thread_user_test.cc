#include "api/jni/fs/java_user.h"
#include "proto/security.pb.h"
#include "support/cluster_test.h"

namespace vorn::test {
namespace {

using ThreadUserFromCredentials = ClusterTest;

TEST_F(ThreadUserFromCredentials, InstallsTheUserAndGroupsOfTheMessage) {
  fs::CredentialsMsg creds;
  creds.set_uid(54001);
  creds.add_gids(70);
  creds.add_gids(71);
  EXPECT_TRUE(fs::jni::SetThreadUser(client(), &creds).ok());
  EXPECT_EQ(client().credentials().GetThreadLocalUserId(), 54001u);

  fs::CredentialsMsg mine;
  client().credentials().AddCredentials(&mine).IgnoreError();
  EXPECT_EQ(mine.uid(), 54001u);
  EXPECT_THAT(mine.gids(), testing::Contains(71u));

  EXPECT_EQ(fs::jni::SetThreadUser(client(), nullptr), fs::Status(fs::jni::kUnusableUserObject));
  EXPECT_EQ(fs::jni::UserFailureResult(fs::jni::SetThreadUser(client(), nullptr)), -1);
}

}  // namespace
}  // namespace vorn::test
