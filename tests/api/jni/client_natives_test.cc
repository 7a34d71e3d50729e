/*
 * Runs the Java checks on how clients are opened: when they are shared, which CLDB lists are
 * refused and how library versions are compared. Nearly all the comparing is done in Java.
 */
#include "api/jni/java_test.h"
#include "support/scoped_env.h"

namespace vorn::test {
namespace {

using ClientNatives = JavaTest;

TEST_F(ClientNatives, OpensOfAKnownClusterShareOneClient) {
  EXPECT_TRUE(RunJava("ClientChecks.sharing"));
}

TEST_F(ClientNatives, AnUnlistedClusterGetsAClientOfItsOwnForEachOpen) {
  EXPECT_TRUE(
      RunJava("ClientChecks.unknownCluster", {std::to_string(cluster_.cldb_node().port())}));
}

TEST_F(ClientNatives, RefuseCldbListsThatDoNotFit) {
  EXPECT_TRUE(RunJava("ClientChecks.badCldbLists"));
  EXPECT_THAT(output_, testing::HasSubstr("Ipport info: Invalid cldb index=[0]"));
}

TEST_F(ClientNatives, RefuseDifferingVersionsUnlessTheCheckIsOff) {
  for (const char* value : {"TRUE", "false"}) {
    // Lives for one pass, so each run sees just its own value. Java gets no argument that tells
    // which one is set.
    const ScopedEnv disabled("DISABLE_LIB_MISMATCH", value);
    EXPECT_TRUE(RunJava("ClientChecks.mismatch")) << value;
  }
  const ScopedEnv disabled("DISABLE_LIB_MISMATCH", "true");
  EXPECT_TRUE(RunJava("ClientChecks.mismatch"));
}

}  // namespace
}  // namespace vorn::test
