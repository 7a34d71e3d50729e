#include <set>
#include <sstream>

#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"
#include "support/wire_bytes.h"

namespace vorn::test {
namespace {

using ListingNatives = JavaTest;
using testing::ElementsAre;

// Byte for byte, without the directory's id and the credentials (fields 1 and 7): from the cookie
// on, field 3, `plus`, the count and `pagelimit`, then fields 8, 10 and 11 where they are sent.
TEST_F(ListingNatives, EachListingAsksTheServerForItsOwnFlags) {
  cluster_.files().MakeFile("/d/file");
  ASSERT_TRUE(RunJava("ListingChecks.eachRoad"));
  std::vector<std::string> sent;
  for (const standin::Request& request :
       cluster_.log().Requests(standin::FileCall(fs::ReaddirProc))) {
    sent.push_back(HexWithout(request.body, {1, 7}));
  }
  EXPECT_THAT(sent, ElementsAre(
                        // readdirplus, whose flag is field 8
                        "10 00 18 01 20 01 28 80 80 01 30 80 80 04 40 01",
                        // readdirlite of 1,000 entries without attributes
                        "10 00 18 00 20 00 28 e8 07 30 80 80 04 50 01 58 00",
                        // listdirlite, in batches of 5,000
                        "10 00 18 00 20 00 28 88 27 30 80 80 04 40 01 50 01 58 00",
                        // fileCount
                        "10 00 18 00 20 00 28 80 80 01 30 80 80 04 40 01 50 01 58 00"));
}

TEST_F(ListingNatives, ABigDirectoryWholeInPagesAndPrinted) {
  for (int i = 0; i < 12000; ++i) cluster_.files().MakeFile("/big/f" + std::to_string(i));
  EXPECT_TRUE(RunJava("ListingChecks.listings"));

  std::set<std::string> printed;
  size_t lines = 0;
  std::istringstream output(output_);
  for (std::string line; std::getline(output, line);) {
    if (!line.starts_with("- ")) continue;  // A regular file has no letter of its own.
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
