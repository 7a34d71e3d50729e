#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using standin::FileCall;
using standin::Match;
using testing::ElementsAre;
using testing::Pair;

class XAttrNatives : public JavaTest {
 protected:
  XAttrNatives() {
    files().MakeFile("/x/f");
    files().MakeFile("/x/bare");
    files().MakeSymlink("/x/link", "f");
    files().SetXAttr("/x/link", "user.own", "link");
    files().MakeSymlink("/x/away", "/vorn/other/x");
  }

  standin::FileView& files() { return cluster_.files(); }
};

TEST_F(XAttrNatives, SetReadListAndRemove) {
  EXPECT_TRUE(RunJava("XAttrChecks.xattrs"));
  EXPECT_THAT(files().XAttrs("/x/f"), ElementsAre(Pair("user.color", "blue")));
  EXPECT_THAT(files().XAttrs("/x/link"), ElementsAre(Pair("user.own", "link")));
}

TEST_F(XAttrNatives, RefusalsSendNothing) {
  cluster_.log().Clear();
  EXPECT_TRUE(RunJava("XAttrChecks.refusals"));
  for (const fs::FSProg procedure :
       {fs::SetXAttrProc, fs::GetXAttrProc, fs::RemoveXAttrProc, fs::ListXAttrProc}) {
    EXPECT_EQ(cluster_.log().Count(FileCall(procedure)), 0u) << procedure;
  }
}

TEST_F(XAttrNatives, AStaleFileIsLookedUpOnceMore) {
  files().SetXAttr("/x/f", "user.color", "blue");
  const Match read = FileCall(fs::GetXAttrProc);
  // Each lookup's read is sent twice before the call gives up on it.
  cluster_.faults().Add(read, standin::Fault().Answer(ESTALE), 4);
  EXPECT_TRUE(RunJava("XAttrChecks.stale"));
  EXPECT_EQ(cluster_.log().Count(read), 5u);
}

}  // namespace
}  // namespace vorn::test
