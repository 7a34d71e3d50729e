#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "standin/cluster.h"

namespace vorn::test {

// A stand-in cluster for a real JVM to use. A test prepares the cluster, runs one method of the
// classes under java/, which asserts on the Java side, and then looks at what the cluster saw.
class JavaTest : public testing::Test {
 protected:
  explicit JavaTest(standin::ClusterOptions options = {});

  // Runs a static method, "Class.method", under -Xcheck:jni. Fails with the JVM's output if the
  // method throws or the JVM warns. In Java the arguments are Check.arg(n), and Check.CLUSTER is
  // the cluster's name.
  testing::AssertionResult RunJava(const std::string& method,
                                   const std::vector<std::string>& arguments = {});

  // The messages of the natives' split lines in the last run's output, which come as INFO entries
  // "<number>:<text>", numbered one after the other.
  std::vector<std::string> SplitMessages() const;

  standin::Cluster cluster_;
  bool foreign_user_class_ = false;  // The JVM finds a VornUserInfo that the library cannot use.
  std::string output_;               // Of the last run: standard output and standard error.
};

}  // namespace vorn::test
