/*
 * Runs the page checks in a JVM, whose outcome alone decides the test.
 */
#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using PageNatives = JavaTest;

TEST_F(PageNatives, PagesComeFromTheSharedPoolWhenItHasOne) {
  EXPECT_TRUE(RunJava("PageChecks.pages"));
}

}  // namespace
}  // namespace vorn::test
