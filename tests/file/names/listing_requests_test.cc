// What each road that lists a directory asks of the server, byte for byte. The directory's id and
// the credentials (fields 1 and 7) change from run to run and are left out.

#include <functional>

#include "either_form.h"
#include "file/names/readdir_iter.h"
#include "file/names/removal.h"
#include "proto/fileserver.pb.h"
#include "support/wire_bytes.h"

namespace vorn::fs {
namespace {

using standin::FileCall;

// Cookie 0, then: field 3, `plus`, the count, `pagelimit`, and fields 8, 10 and 11 where sent.
constexpr char kAttributeListing[] = "10 00 18 01 20 01 28 80 80 01 30 80 80 04";
constexpr char kBatchedRemoval[] = "10 00 18 00 20 00 28 80 80 01 30 80 80 04";
constexpr char kWalk[] = "10 00 18 01 20 00 28 88 27 30 80 80 04 40 01 50 00 58 01";

struct Road {
  const char* name;
  std::function<Status()> list;
  const char* first_request;
};

// Runs each road and compares the first request it sends.
void ExpectEachRoad(standin::RequestLog& log, std::initializer_list<Road> roads) {
  for (const Road& road : roads) {
    log.Clear();
    ASSERT_OK(road.list()) << road.name;
    const std::vector<standin::Request> sent = log.Requests(FileCall(ReaddirProc));
    ASSERT_FALSE(sent.empty()) << road.name;
    EXPECT_EQ(test::HexWithout(sent[0].body, {1, 7}), road.first_request) << road.name;
  }
}

// "/d" holds a directory with a file in it; it is made again after a removal.
Fid MakeDirectory(standin::FileView& files) {
  if (!files.Exists("/d")) files.MakeFile("/d/sub/file");
  return *files.Find("/d");
}

class ListingRequestsTest : public test::EitherFormTest {
 protected:
  std::vector<VorClntFileAttr> entries_;
};
VORN_TEST_BOTH_FORMS(ListingRequestsTest);

TEST_P(ListingRequestsTest, TheAttributeListingAndTheRemovalsThatUseIt) {
  const Fid root = *files().Find("/");
  ExpectEachRoad(
      log(),
      {
          {"listing", [&] { return calls().Readdir(MakeDirectory(files()), "/d", &entries_); },
           kAttributeListing},
          {"listing that asks for field 8",
           [&] {
             return calls().Readdir(MakeDirectory(files()), "/d", &entries_, {.flag8 = true});
           },
           "10 00 18 01 20 01 28 80 80 01 30 80 80 04 40 01"},
          {"one page",
           [&] {
             return calls().Readdir(
                 MakeDirectory(files()), "/d", &entries_,
                 {.page = {{.cookie = 0, .count = 4096}}, .max_page_entries = 10});
           },
           "10 00 18 01 20 01 28 0a 30 80 20"},
          {"removal of a tree",
           [&] {
             MakeDirectory(files());
             return calls().Rmdirs(root, "d");
           },
           kAttributeListing},
      });
}

using LightListingRequestsTest = test::ClusterTest;

TEST_F(LightListingRequestsTest, TheWalkAndTheBatchedRemoval) {
  const Fid root = *files().Find("/");
  ExpectEachRoad(
      log(), {
                 {"walk",
                  [&] {
                    MakeDirectory(files());
                    const auto visit = [](const DirEntryCtx&) { return Status::Ok(); };
                    return ReaddirIter(visit, {.recursive = true}).ForEachDirEntry(client(), "/d");
                  },
                  kWalk},
                 {"batched removal",
                  [&] {
                    MakeDirectory(files());
                    return Removal(client()).RmdirsBatched(root, "d");
                  },
                  kBatchedRemoval},
             });
}

}  // namespace
}  // namespace vorn::fs
