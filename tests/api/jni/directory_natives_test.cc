#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using DirectoryNatives = JavaTest;

TEST_F(DirectoryNatives, MakeRenameAndLink) {
  cluster_.files().MakeFile("/m/file", "text");
  cluster_.files().MakeFile("/m/target", "other");
  cluster_.files().MakeSymlink("/m/link", "target");
  EXPECT_TRUE(RunJava("DirectoryChecks.directories"));
  EXPECT_EQ(cluster_.files().Contents("/m/a/renamed"), "text");
  EXPECT_EQ(cluster_.files().Contents("/m/hard"), "text");
  EXPECT_EQ(cluster_.files().Contents("/m/a/link2"), "target");  // The link itself moved.
  EXPECT_EQ(cluster_.files().Contents("/m/target"), "other");
}

}  // namespace
}  // namespace vorn::test
