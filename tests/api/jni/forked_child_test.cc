#include <sys/wait.h>
#include <unistd.h>

#include "api/jni/fs/java_clients.h"
#include "support/cluster_test.h"

namespace vorn::test {
namespace {

using ForkedChildTest = ClusterTest;

// A child forked after the connect finds no client behind Java's handles, so that every native
// refuses at once as for a handle that Java does not hold.
TEST_F(ForkedChildTest, FindsNoClientBehindJavasHandles) {
  const jlong handle = fs::jni::HoldForJava(fs::ClientHandle(client()), std::nullopt);
  ASSERT_EQ(fs::jni::JavaClient(handle), &client());

  const pid_t child = fork();
  if (child == 0) _exit(fs::jni::JavaClient(handle) == nullptr ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(fs::jni::JavaClient(handle), &client()) << "the parent goes on";
  fs::jni::ReleaseForJava(handle);
}

}  // namespace
}  // namespace vorn::test
