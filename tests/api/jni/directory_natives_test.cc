/*
 * Checks making, renaming, linking and removing directory entries through the Java natives. Java
 * makes the calls and judges their results, and the tests then look at the names and contents left
 * in the cluster.
 */
#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using DirectoryNatives = JavaTest;

TEST_F(DirectoryNatives, MakeRenameAndLink) {
  cluster_.files().MakeFile("/m/file", "text");
  cluster_.files().MakeFile("/m/target", "other");
  cluster_.files().MakeSymlink("/m/link", "target");
  EXPECT_TRUE(RunJava("DirectoryChecks.directories"));
  EXPECT_EQ(cluster_.files().Contents("/m/a/renamed"), "text");
  // The hard link still reads the text although the file's other name was changed to /m/a/renamed.
  EXPECT_EQ(cluster_.files().Contents("/m/hard"), "text");
  EXPECT_EQ(cluster_.files().Contents("/m/a/link2"), "target");  // The link itself moved.
  EXPECT_EQ(cluster_.files().Contents("/m/target"), "other");
}

TEST_F(DirectoryNatives, ARenameOrRemoveThatWasCarriedOutCountsAsDone) {
  cluster_.files().MakeFile("/m/file", "text");
  cluster_.files().MakeFile("/m/target", "other");
  // Edit changes only the reply: the server has already done the rename when the status becomes
  // ESTALE. The caller must find out that the work is done and report success; the unlink below is
  // treated in the same way.
  cluster_.faults().Add(standin::FileCall(fs::RenameProc),
                        standin::Fault().Edit<fs::RenameResponse>(
                            [](fs::RenameResponse& reply) { reply.set_status(ESTALE); }));
  cluster_.faults().Add(standin::FileCall(fs::UnlinkProc),
                        standin::Fault().Edit<fs::UnlinkResponse>(
                            [](fs::UnlinkResponse& reply) { reply.set_status(ESTALE); }));
  EXPECT_TRUE(RunJava("DirectoryChecks.lostReplies"));
  EXPECT_EQ(cluster_.files().Contents("/m/moved"), "text");
  EXPECT_FALSE(cluster_.files().Exists("/m/target"));
}

}  // namespace
}  // namespace vorn::test
