// What the calls that list a directory ask of the server, byte for byte. The directory's id and the
// credentials (fields 1 and 7) change from run to run and are left out.

#include <functional>

#include "hdfs_test.h"
#include "proto/fileserver.pb.h"
#include "support/wire_bytes.h"

namespace vorn::test {
namespace {

using standin::FileCall;

// Cookie 0, field 3 true, `plus`, 16,384 entries, a first page of 65,536 bytes, no field 8.
constexpr char kAttributeListing[] = "10 00 18 01 20 01 28 80 80 01 30 80 80 04";

using ListingRequestsTest = HdfsTest;

TEST_F(ListingRequestsTest, EachCallThatListsAsksForAttributes) {
  struct Road {
    const char* name;
    std::function<bool()> list;
  };
  hdfsFileAces aces = {};
  aces.readFile = const_cast<char*>("u:54321");
  const Road roads[] = {
      {"hdfsListDirectory",
       [&] {
         int count = 0;
         hdfsFileInfo* listed = hdfsListDirectory(fs_, "/d", &count);
         if (listed != nullptr) hdfsFreeFileInfo(listed, count);
         return listed != nullptr && count == 1;
       }},
      {"hdfsSetAces", [&] { return hdfsSetAces(fs_, "/d", &aces, 0, 1) == 0; }},
      {"hdfsDelete", [&] { return hdfsDelete(fs_, "/d", 1) == 0; }},
  };
  for (const Road& road : roads) {
    if (!files().Exists("/d/file")) files().MakeFile("/d/file", "x");
    log().Clear();
    ASSERT_TRUE(road.list()) << road.name;
    const std::vector<standin::Request> sent = log().Requests(FileCall(fs::ReaddirProc));
    ASSERT_EQ(sent.size(), 1u) << road.name;
    EXPECT_EQ(HexWithout(sent[0].body, {1, 7}), kAttributeListing) << road.name;
  }
}

}  // namespace
}  // namespace vorn::test
