/*
 * Checks directory listings: Readdir in its blocking and call-back forms through calls(), and
 * ReaddirLite directly on a DirectoryReader. Small server pages force a listing to take several
 * requests, and the logged requests show how much each one asked for. Readdir and ReaddirLite
 * append to `entries_`, so a second call in the same test adds to what the first one found, and
 * the cookie of the last entry tells where to go on.
 */
#include "file/names/directory_reader.h"

#include "cldb/cid_cache.h"
#include "either_form.h"
#include "file/names/cached_paths.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::SortedNames;
using testing::ElementsAre;

class DirectoryReaderTest : public test::EitherFormTest {
 protected:
  // "/d" with the files "a", "b" and so on, three entries to a page.
  Fid MakePagedDirectory(int count) {
    // The server counts "." and ".." as entries, so the first page brings only one file, "a".
    cluster_.file_servers().settings().page_size = 3;
    for (int i = 0; i < count; ++i) files().MakeFile("/d/" + std::string(1, char('a' + i)));
    return *files().Find("/d");
  }

  std::vector<uint32_t> Sent(uint32_t (ReaddirRequest::*field)() const) {
    std::vector<uint32_t> values;
    for (const auto& request : log().Messages<ReaddirRequest>(FileCall(ReaddirProc))) {
      values.push_back((request.*field)());
    }
    return values;
  }

  std::vector<VorClntFileAttr> entries_;
};
VORN_TEST_BOTH_FORMS(DirectoryReaderTest);

TEST_P(DirectoryReaderTest, PagesGrowAndEachEntryComesOnce) {
  bool eod = false;
  ASSERT_OK(calls().Readdir(MakePagedDirectory(9), "/d", &entries_, {}, &eod));
  EXPECT_EQ(SortedNames(entries_), files().List("/d"));
  // Nine files and the two dots are 11 entries, which take four pages of three. The limit grows
  // fourfold from 64 KiB and stops at 1 MiB.
  EXPECT_THAT(Sent(&ReaddirRequest::pagelimit), ElementsAre(65536, 262144, 1048576, 1048576));
  EXPECT_TRUE(eod);
}

TEST_P(DirectoryReaderTest, OnePageKeepsTheDotsAndGoesOnFromACookie) {
  const Fid dir = MakePagedDirectory(3);
  bool eod = true;
  ASSERT_OK(calls().Readdir(dir, "/d", &entries_, {.page = {{.count = 4096}}}, &eod));
  EXPECT_THAT(SortedNames(entries_), ElementsAre(".", "..", "a"));
  EXPECT_FALSE(eod);

  ASSERT_OK(
      calls().Readdir(dir, "/d", &entries_, {.page = {{entries_.back().cookie, 8192}}}, &eod));
  EXPECT_THAT(SortedNames(entries_), ElementsAre(".", "..", "a", "b", "c"));
  EXPECT_TRUE(eod);
  EXPECT_THAT(Sent(&ReaddirRequest::pagelimit), ElementsAre(4096, 8192));
}

TEST_P(DirectoryReaderTest, AFailedOrEndlessListingKeepsItsEarlierPages) {
  const Fid dir = MakePagedDirectory(5);
  // The empty fault lets the first request through unchanged, so that the EACCES strikes the
  // second page.
  faults().Add(FileCall(ReaddirProc), Fault());
  faults().Add(FileCall(ReaddirProc), Fault().Answer(EACCES));
  EXPECT_EQ(calls().Readdir(dir, "/d", &entries_), EACCES);
  EXPECT_THAT(SortedNames(entries_), ElementsAre("a"));

  // Each reply now succeeds but brings no entries and no end mark. The reader has to give up with
  // EIO, or it would ask forever.
  faults().Add(FileCall(ReaddirProc), Fault().Answer(0), standin::kAlways);
  EXPECT_EQ(calls().Readdir(dir, "/d", &entries_), EIO);
}

TEST_P(DirectoryReaderTest, ANameThatNoDirectoryHoldsFailsTheListing) {
  const Fid dir = MakePagedDirectory(2);
  // The second name has an explicit length of 3, which keeps its zero byte; read as a C string it
  // would pass for "..".
  for (const std::string& name : {std::string(), std::string("..\0", 3), std::string("a/b")}) {
    faults().Add(FileCall(ReaddirProc), Fault().Edit<ReaddirResponse>([name](auto& page) {
      page.mutable_entries(0)->set_name(name);
    }));
    EXPECT_EQ(calls().Readdir(dir, "/d", &entries_), EIO) << name;
  }
  ASSERT_OK(calls().Readdir(dir, "/d", &entries_));
}

TEST_P(DirectoryReaderTest, AVolumeLinkStandsForItsRootOrIsLeftOut) {
  const Fid root = files().MountVolume("/d/mounted", "v");
  files().Edit("/d/mounted", [](AttrMsg& attr) { attr.set_uid(77); });
  files().MakeVolumeLink("/d/dangling", "nowhere", VolLinkAttrTypeWritable);
  const Fid dir = *files().Find("/d");

  ASSERT_OK(calls().Readdir(dir, "/d", &entries_));
  ASSERT_OK(calls().Readdir(dir, "/d", &entries_, {.mark_vol_links = true}));
  // The link to the unknown volume is missing from both listings. The entries stand in call order,
  // so entries_[0] comes from the plain call and entries_[1] from the one that marks volume links.
  ASSERT_THAT(SortedNames(entries_), ElementsAre("mounted", "mounted"));
  for (const VorClntFileAttr& entry : entries_) {
    EXPECT_EQ(entry.fid, root);
    EXPECT_EQ(entry.uid, 77u);
  }
  EXPECT_TRUE(entries_[0].IsDirectory());
  ASSERT_TRUE(entries_[1].IsVolumeLink());
  EXPECT_EQ(entries_[1].volAttr->volName, "v");
}

TEST_P(DirectoryReaderTest, OnlyWholePathsThatEndInNoLinkAreCached) {
  const Fid file = files().MakeFile("/d/file");
  files().MakeSymlink("/d/link", "file");
  const Fid dir = *files().Find("/d");
  CachedPaths& cache = client().Attached<CachedPaths>();

  // With an empty path the reader does not know where the directory lies, so it must not cache
  // "/file" as if it were in the root.
  ASSERT_OK(calls().Readdir(dir, "", &entries_));
  ASSERT_OK(calls().Readdir(dir, "/d", &entries_, {.no_fid_cache = true}));
  EXPECT_EQ(cache.GetFidFromCache("/file"), std::nullopt);
  EXPECT_EQ(cache.GetFidFromCache("/d/file"), std::nullopt);

  ASSERT_OK(calls().Readdir(dir, "/d", &entries_));
  EXPECT_EQ(cache.GetFidFromCache("/d/file"), file);
  EXPECT_EQ(cache.GetFidFromCache("/d/link"), std::nullopt);
}

TEST_P(DirectoryReaderTest, TheSnapshotDirectoryTellsWhoServesEachSnapshot) {
  const Fid root = files().MountVolume("/vol", "v");
  const Fid snapshot = files().MakeSnapshot("v", "monday");
  ASSERT_OK(calls().Readdir(*files().Find("/vol/.snapshot"), "", &entries_));
  EXPECT_EQ(client().cid_cache().snapshots().GetRWCid(snapshot.cid), root.cid);
}

// Its tests use TEST_F and have no form parameter, so they must not use calls(), which reads
// GetParam().
class ReaddirLiteTest : public DirectoryReaderTest {};

TEST_F(ReaddirLiteTest, AsksOnlyForTheEntriesStillWanted) {
  const Fid dir = MakePagedDirectory(7);
  DirectoryReader reader(client());
  bool eod = true;
  ASSERT_OK(reader.ReaddirLite(dir, "", &entries_, {.max_entries = 5}, &eod));
  EXPECT_THAT(SortedNames(entries_), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_FALSE(eod);

  ASSERT_OK(reader.ReaddirLite(dir, "", &entries_, {.cookie = entries_.back().cookie}, &eod));
  EXPECT_EQ(SortedNames(entries_), files().List("/d"));
  EXPECT_TRUE(eod);
  // The dots do not count towards the five wanted. The first page holds ".", ".." and "a", which
  // leaves four; the second holds "b", "c" and "d", which leaves one; the third gives "e". The
  // second call sets no maximum and asks for 16384.
  EXPECT_THAT(Sent(&ReaddirRequest::count), ElementsAre(5, 4, 1, 16384));
}

TEST_F(ReaddirLiteTest, AnEntryWithoutAttributesHasOnlyItsCutNameAndCookie) {
  ReaddirResponse page;
  page.set_status(0);
  page.set_eod(true);
  ReaddirEnt& entry = *page.add_entries();
  entry.set_name(std::string(300, 'n'));
  entry.set_cookie(9);
  Fid{1, 2, 3}.CopyTo(entry.mutable_node());
  faults().Add(FileCall(ReaddirProc), Fault().AnswerWith(page));

  ASSERT_OK(DirectoryReader(client()).ReaddirLite(*files().Find("/"), "", &entries_));
  // The whole struct is compared, so the id 1, 2, 3 from the reply must not appear in the entry.
  // The name is cut from 300 to 255 bytes.
  EXPECT_THAT(entries_, ElementsAre(VorClntFileAttr{.name = std::string(255, 'n'), .cookie = 9}));
}

}  // namespace
}  // namespace vorn::fs
