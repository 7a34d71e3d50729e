/*
 * Adds two policies to the cluster and has Java check names, ids and data masks against the ids it
 * is given.
 */
#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using MaskNatives = JavaTest;

TEST_F(MaskNatives, PolicyNamesIdsAndDataMasks) {
  const uint32_t pii = cluster_.policy().Add({.name = "pii"});
  const uint32_t pci = cluster_.policy().Add({.name = "pci"});
  EXPECT_TRUE(RunJava("MaskChecks.masksAndNames", {std::to_string(pii), std::to_string(pci)}));
}

}  // namespace
}  // namespace vorn::test
