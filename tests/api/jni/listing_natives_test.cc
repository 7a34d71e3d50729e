#include <set>
#include <sstream>

#include "api/jni/java_test.h"

namespace vorn::test {
namespace {

using ListingNatives = JavaTest;

TEST_F(ListingNatives, ABigDirectoryWholeInPagesAndPrinted) {
  for (int i = 0; i < 12000; ++i) cluster_.files().MakeFile("/big/f" + std::to_string(i));
  EXPECT_TRUE(RunJava("ListingChecks.listings"));

  std::set<std::string> printed;
  size_t lines = 0;
  std::istringstream output(output_);
  for (std::string line; std::getline(output, line);) {
    if (!line.starts_with("f ")) continue;
    ++lines;
    printed.insert(line.substr(line.find('\t') + 1));
  }
  EXPECT_EQ(lines, 12000u);
  EXPECT_EQ(printed.size(), 12000u);
  EXPECT_TRUE(printed.contains("/big/f11999"));
}

// A link to a directory is counted as a link, and the walk does not enter it.
TEST_F(ListingNatives, AnEntryPathMayHave1023Characters) {
  // Four names of 200 characters and the entry's name make up the path.
  std::string dir;
  for (char letter : {'a', 'b', 'c', 'd'}) dir += "/" + std::string(200, letter);
  const std::string name(1023 - dir.size() - 1, 'e');
  cluster_.files().MakeFile(dir + "/" + name);
  cluster_.files().MakeFile(dir + "x/" + name);
  EXPECT_TRUE(RunJava("ListingChecks.longPaths", {dir}));
  EXPECT_TRUE(RunJava("ListingChecks.tooLongPaths", {dir + "x"}));
}

TEST_F(ListingNatives, CountATreeWithoutFollowingLinks) {
  cluster_.files().MakeFile("/c/a/one");
  cluster_.files().MakeFile("/c/b/two");
  cluster_.files().MakeFile("/elsewhere/three");
  cluster_.files().MakeSymlink("/c/away", "/elsewhere");
  EXPECT_TRUE(RunJava("ListingChecks.counts"));
}

}  // namespace
}  // namespace vorn::test
