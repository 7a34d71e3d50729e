/*
 * Runs the checks of block ranges and links against a 2 MiB file and a link whose target has 1,023
 * characters, then reads back a link made from Java.
 */
#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using LinkNatives = JavaTest;

TEST_F(LinkNatives, BlocksOfARangeAndSymbolicLinks) {
  cluster_.files().MakeFile("/b/big", std::string(2 << 20, 'x'), {.chunk_size = 256u << 20});
  cluster_.files().MakeSymlink("/b/long", "/" + std::string(1022, 't'));
  EXPECT_TRUE(RunJava("LinkChecks.blocksAndLinks"));
  EXPECT_EQ(cluster_.files().Contents("/b/new/link"), "../big");
}

}  // namespace
}  // namespace vorn::test
