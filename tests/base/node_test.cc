/*
 * Checks helpers that depend on the machine and its files: atomic writes, memory figures, log
 * roll-over, the node's properties file and unique ids. The file tests build a small tree in a
 * temporary directory, call the helper, and then read the tree back, including what must not have
 * been touched or left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/guid.h"
#include "base/log_roll_over.h"
#include "base/node_properties.h"
#include "base/process_memory.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace vorn::fs {
namespace {

using test::StatusIs;
using testing::HasSubstr;

TEST(FilesTest, AnAtomicWriteReplacesALinkAndLeavesNothingBehind) {
  const test::TempDir dir;
  const std::string content(10000, 'x');
  std::filesystem::create_symlink(dir.Write("victim", "safe"), dir.Path("file"));
  // The link itself is replaced by a regular file. Writing through it would have changed `victim`.
  ASSERT_OK(WriteFileAtomically(dir.Path("file"), content, 0640));
  EXPECT_THAT(ReadWholeFile(dir.Path("file")), test::IsOkAndHolds(content));
  EXPECT_EQ(dir.Read("victim"), "safe");
  EXPECT_EQ(std::filesystem::status(dir.Path("file")).permissions(), std::filesystem::perms(0640));

  dir.Write("directory/inner", "");
  EXPECT_THAT(WriteFileAtomically(dir.Path("directory"), content), StatusIs(EISDIR));
  // The three entries are `victim`, `file` and `directory`; a temporary file left by the failed
  // write would be a fourth.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  // The limit is one byte below the size of 10000, and the read fails instead of returning a cut
  // text.
  EXPECT_THAT(ReadWholeFile(dir.Path("file"), 9999), StatusIs(EFBIG));
  EXPECT_THAT(ReadWholeFile(dir.Path("none")), StatusIs(ENOENT));
}

TEST(ProcessMemoryTest, ReadsTheMemoryFigures) {
  VMInfo info;
  EXPECT_EQ(GetVMInfo(&info), 0);
  EXPECT_GT(info.vmData, 0u);
  EXPECT_GT(info.vmRss, 0u);
}

TEST(LogRollOverTest, RollsALogOverOnceItHasReachedTheSize) {
  const test::TempDir dir;
  // One byte short of 1 MiB, so the first check must leave the log alone.
  const std::string path = dir.Write("log", std::string((1 << 20) - 1, 'x'));
  dir.Write("log.1", "older");
  dir.Write("log.2", "oldest");
  FILE* stream = std::fopen(path.c_str(), "a");

  EXPECT_EQ(CheckLogFileRollOver(path.c_str(), 1, 3, stream, nullptr), 0);
  std::fputc('x', stream);
  // The size check looks at the file, so the byte must have left the stream's buffer.
  std::fflush(stream);
  // The log is now large enough, but a limit of one file leaves no room for older ones, and
  // nothing is moved.
  EXPECT_EQ(CheckLogFileRollOver(path.c_str(), 1, 1, stream, nullptr), 0);
  EXPECT_EQ(dir.Read("log.1"), "older");

  EXPECT_EQ(CheckLogFileRollOver(path.c_str(), 1, 3, stream, nullptr), 0);
  // The same stream must now lead to the new, empty `log`, not to the file renamed to `log.1`.
  std::fputs("new", stream);
  std::fclose(stream);
  EXPECT_EQ(dir.Read("log"), "new");
  EXPECT_EQ(dir.Read("log.1").size(), 1u << 20);
  EXPECT_EQ(dir.Read("log.2"), "older");
  // Three files include the current one, so the former `log.2` is dropped.
  EXPECT_FALSE(dir.Exists("log.3"));
  EXPECT_EQ(CheckLogFileRollOver(dir.Path("none").c_str(), 1, 3, stderr, nullptr), ENOENT);
}

TEST(NodePropertiesTest, AnUnusablePropertiesFileMeansNoFips) {
  const test::TempDir home;
  const test::ScopedEnv env("VORN_HOME", home.path());
  const auto complaint = [] {
    return test::Captured(stderr, [] { EXPECT_FALSE(GetNodeIsFips()); });
  };

  EXPECT_THAT(complaint(), HasSubstr("error opening " + home.path()));
  home.Write("server/data/nodeProperties", "\xff");
  EXPECT_THAT(complaint(), HasSubstr("nodeProperties might be corrupted"));
  home.Write("server/data/nodeProperties", "\x08\x01");
  // The earlier failures are not remembered: once the file can be parsed, its value counts.
  EXPECT_TRUE(GetNodeIsFips());
}

TEST(GuidTest, IsNewEveryTime) {
  EXPECT_THAT(GenerateGuidAsString(),
              testing::MatchesRegex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"));
  EXPECT_NE(GenerateUid_64(), GenerateUid_64());
}

}  // namespace
}  // namespace vorn::fs
