/*
 * Runs the FileChecks methods in a JVM and compares the cluster's files with what creation,
 * truncation and removal should leave. The tree under /j is built anew for each test before its
 * JVM starts, so one test may remove a file that another reads.
 */
#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

class FileNatives : public JavaTest {
 protected:
  FileNatives() {
    files().MakeDirectory("/j");
    files().MakeFile("/j/kept", "four");
    files().MakeFile("/j/emptied", "old content");
    files().MakeFile("/j/ten", "abcdefghij");
    files().MakeFile("/j/tree/inner", "stays");
    files().MakeSymlink("/j/link", "/j/tree");
    files().MakeSymlink("/j/away", "/vorn/other/x");
  }

  standin::FileView& files() { return cluster_.files(); }
};

TEST_F(FileNatives, CreateReuseAndOpen) {
  EXPECT_TRUE(RunJava("FileChecks.createAndOpen"));
  EXPECT_TRUE(files().Exists("/j/a/b/new"));
  EXPECT_EQ(files().Contents("/j/kept"), "four");
  EXPECT_EQ(files().Contents("/j/emptied"), "");
}

TEST_F(FileNatives, ACreationThatCannotEmptyTheFileFails) {
  // Both procedures answer EACCES, so that truncation fails whichever of the two the client sends.
  for (const int procedure : {fs::SetattrProc, fs::SetattrSUProc}) {
    cluster_.faults().Add(standin::FileCall(procedure), standin::Fault().Answer(EACCES));
  }
  EXPECT_TRUE(RunJava("FileChecks.failedTruncation"));
  EXPECT_EQ(files().Contents("/j/emptied"), "old content");
}

TEST_F(FileNatives, APathThatLeavesTheClusterGivesItsTrail) {
  EXPECT_TRUE(RunJava("FileChecks.crossCluster"));
}

TEST_F(FileNatives, TruncateOnlyShortensAndRemoveLeavesALinksTarget) {
  EXPECT_TRUE(RunJava("FileChecks.truncateAndRemove"));
  EXPECT_FALSE(files().Exists("/j/link"));
  EXPECT_EQ(files().Contents("/j/tree/inner"), "stays");
  EXPECT_FALSE(files().Exists("/j/ten"));
}

TEST_F(FileNatives, AClosedFileLetsTheThreadsLinesOut) {
  // The directory is declared before the variable and so outlives it. The same path goes to the
  // JVM twice, through the environment for the log and as an argument for the check.
  const TempDir logs;
  const ScopedEnv path{"VORN_GTRACE_DEFAULT_PATH", logs.Path("trace.log")};
  EXPECT_TRUE(RunJava("FileChecks.closeWritesTheLogOut", {logs.Path("trace.log")}));
}

TEST_F(FileNatives, RefuseNullsAndUnknownHandles) {
  EXPECT_TRUE(RunJava("FileChecks.refusals"));
  // The refusals do not leave the tree untouched: this run is also expected to take /j/kept away.
  EXPECT_FALSE(files().Exists("/j/kept"));
}

}  // namespace
}  // namespace vorn::test
