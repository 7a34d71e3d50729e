#include <set>
#include <sstream>

#include "api/jni/java_test.h"
#include "proto/common.pb.h"

namespace vorn::test {
namespace {

class FidNatives : public JavaTest {
 protected:
  FidNatives() {
    dir_ = files().MakeDirectory("/d");
    emptied_ = files().MakeDirectory("/e");
    files().MakeDirectory("/d/a/c");
    files().MakeFile("/d/ten", "abcdefghij");
    files().MakeFile("/d/plain", "a file");
    files().MakeFile("/keep/inner", "stays");
    files().MakeSymlink("/d/link", "/keep");
    files().MakeFile("/d/tree/one", "1");
    files().MakeFile("/d/tree/sub/two", "2");
    files().MakeFile("/e/x", "x");
    files().MakeFile("/e/y/z", "z");
  }

  testing::AssertionResult Run(const std::string& method) {
    // The order matters: the Java side gets the id of /d as its first argument and that of /e as
    // its second.
    return RunJava(method, {dir_.ToString(), emptied_.ToString()});
  }

  standin::FileView& files() { return cluster_.files(); }

  fs::Fid dir_;
  fs::Fid emptied_;
};

TEST_F(FidNatives, CreateFidMakesTheDirectoriesOnTheWayAndNeverGoesPastAFile) {
  ASSERT_TRUE(Run("FidChecks.createFids"));
  EXPECT_TRUE(files().Exists("/d/f"));
  EXPECT_TRUE(files().Exists("/d/a/b/f"));
  EXPECT_TRUE(files().Attributes("/d/a/c").type() == fs::FTDirectory);
  EXPECT_EQ(files().Contents("/d/ten"), "");
  EXPECT_EQ(files().Contents("/d/plain"), "a file");
  EXPECT_FALSE(files().Exists("/d/f2"));
  EXPECT_EQ(files().Attributes("/d/m").chunksize(), 256u << 20);
  EXPECT_EQ(files().Attributes("/d/m/f").chunksize(), 256u << 20);
}

TEST_F(FidNatives, MkdirsFidGivesTheLastDirectory) {
  ASSERT_TRUE(Run("FidChecks.mkdirsFids"));
  EXPECT_EQ(files().Attributes("/d/a/b/c").type(), fs::FTDirectory);
  EXPECT_EQ(files().Contents("/d/plain"), "a file");
}

TEST_F(FidNatives, RemoveFidTakesALinkAndNotWhatItLeadsTo) {
  ASSERT_TRUE(Run("FidChecks.removeFids"));
  EXPECT_FALSE(files().Exists("/d/link"));
  // Following the link would have deleted this file, so its content shows that only the link went.
  EXPECT_EQ(files().Contents("/keep/inner"), "stays");
  EXPECT_FALSE(files().Exists("/d/tree"));
  // The constructor put x and y/z here, so an empty listing means that a whole subtree went too.
  EXPECT_TRUE(files().List("/e").empty());
  EXPECT_TRUE(files().Exists("/d/plain"));
}

TEST_F(FidNatives, GetFidServersPacksAddressAndPort) {
  ASSERT_TRUE(Run("FidChecks.servers"));
  std::set<std::string> servers;
  for (size_t i = 0; i < cluster_.server_count(); ++i) {
    const standin::Endpoint at = cluster_.server(i).endpoint();
    servers.insert(at.address + ":" + std::to_string(at.port));
  }
  std::istringstream lines(output_);
  size_t printed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The prefix has ten characters, hence substr(10) below.
    if (line.rfind("fidserver ", 0) != 0) continue;
    ++printed;
    EXPECT_TRUE(servers.contains(line.substr(10))) << line;
  }
  // Without this, a run that printed no such line would pass, since the loop would have checked
  // nothing.
  EXPECT_GT(printed, 0u);
}

}  // namespace
}  // namespace vorn::test
