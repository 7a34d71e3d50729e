// Tiered reads in the object-store gateway's process, where the cloud library and the volume's VCD
// map may locate offloaded clusters instead of the tiering gateway. Built twice: with the test's
// cloud library under the install directory, and without any.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "base/byte_order.h"
#include "base/format.h"
#include "client/process_settings.h"
#include "file/tier/gateway/cloud_sdk.h"
#include "file/tier/gateway/vcd_map_reader.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"
#include "support/temp_dir.h"
#include "tier_read_fixture.h"

namespace vorn::test {
namespace {

using testing::Contains;
using testing::IsEmpty;
using testing::Not;

// A constant as well as a macro, so that a test can branch on it while both branches still
// compile. Tests that make sense only with the library stay under the #ifdef.
constexpr bool kWithLibrary =
#ifdef VORN_TEST_CLOUD_SDK
    true;
#else
    false;
#endif

// The volume's map as the table would hold it, and what was asked of it.
struct TestMap {
  std::mutex mutex;
  std::map<std::string, std::string> rows;  // Guarded by mutex, as what follows.
  std::vector<std::string> keys_asked;
  std::vector<std::string> tables_opened;
};

// Never destroyed, so a reader still in use while the process exits finds a valid map and mutex.
TestMap& Map() {
  static auto* const map = new TestMap;
  return *map;
}

// Holds no state of its own: rows and the record of keys live in Map(), where the test can reach
// them whichever reader the client has opened.
class TestMapReader : public fs::VcdMapReader {
 public:
  fs::Result<std::vector<Row>> GetRows(const std::vector<std::string>& keys) override {
    const std::lock_guard lock(Map().mutex);
    std::vector<Row> rows;
    for (const std::string& key : keys) {
      Map().keys_asked.push_back(key);
      const auto found = Map().rows.find(key);
      if (found == Map().rows.end()) {
        // A key without a row is still answered, with first_cell left at its default, and keeps
        // its place, so that the result has one entry for each key in the order asked.
        rows.push_back({.answered = true});
      } else {
        rows.push_back({.answered = true, .first_cell = fs::Result<std::string>(found->second)});
      }
    }
    return rows;
  }
};

fs::Result<std::unique_ptr<fs::VcdMapReader>> OpenTestMap(fs::VorClient&,
                                                          const std::string& table_path) {
  const std::lock_guard lock(Map().mutex);
  Map().tables_opened.push_back(table_path);
  return std::unique_ptr<fs::VcdMapReader>(std::make_unique<TestMapReader>());
}

// Two big-endian numbers in 16 bytes: RowKey(1, 2) is seven zero bytes, 1, seven zero bytes, 2.
// PublishObjects() and the tests must build keys the same way as the client, or the lookups miss.
std::string RowKey(uint64_t cycle, uint64_t sequence) {
  std::string key(16, '\0');
  fs::StoreBE<uint64_t>(key.data(), cycle);
  fs::StoreBE<uint64_t>(key.data() + 8, sequence);
  return key;
}

class DirectReadTest : public TierReadTest {
 protected:
  DirectReadTest()
      : objects_("VORN_TEST_CLOUD_OBJECTS", dir_.Path("objects")),
        calls_("VORN_TEST_CLOUD_CALLS", dir_.Path("calls")) {
    if (kWithLibrary) PlaceLibrary();
    // The flag and the opener are global to the process, so the destructor has to put them back
    // for the tests that follow.
    fs::g_isPelk = true;
    fs::InstallVcdMapOpener(&OpenTestMap);
    fs::InitForVcdReads();
    tiering_.AllowReadsWithoutToken();
  }

  ~DirectReadTest() override {
    fs::InstallVcdMapOpener(nullptr);
    fs::g_isPelk = false;
    // The map outlives the fixture. Keys or tables left here would turn up in the next test's
    // checks, such as the one that expects exactly one opened table.
    const std::lock_guard lock(Map().mutex);
    Map().rows.clear();
    Map().keys_asked.clear();
    Map().tables_opened.clear();
  }

  // Where the client looks for the platform's library.
  static void PlaceLibrary() {
#ifdef VORN_TEST_CLOUD_SDK
    const std::filesystem::path lib = std::filesystem::path(*fs::GetEnv("VORN_HOME")) / "lib";
    std::filesystem::create_directories(lib);
    // create_directories() accepts a directory that exists, but create_symlink() throws if the
    // link does. VORN_HOME must therefore be set and hold no such link yet.
    std::filesystem::create_symlink(VORN_TEST_CLOUD_SDK, lib / "libVornCloudSdk.so");
#endif
  }

  // One object for each purged cluster of "/f", named for its VCD, that the map points at.
  // Those at the offsets of `too_many` claim a third fragment.
  void PublishObjects(const std::set<uint64_t>& corrupt = {},
                      const std::set<uint64_t>& too_many = {}) {
    // Opening truncates, so a second call replaces the list of objects. The text is complete on
    // disk only when the stream closes on return, so publish before reading.
    std::ofstream objects(dir_.Path("objects"));
    const std::lock_guard lock(Map().mutex);
    for (const auto& [offset, vcd] : tiering_.Vcds("/f")) {
      const std::string key = fs::StrFormat("obj-%llu-%llu", vcd->cycle, vcd->sequence);
      fs::trelgateway::ClVcdMapEntryVal value;
      // Numbers count clusters from 1: offset 65536 gives 2.
      value.mutable_objectid()->set_objectnum(offset / 65536 + 1);
      value.mutable_objectid()->set_objectkey(key);
      uint32_t length = 0;
      objects << key;
      for (const standin::Fragment& fragment : vcd->fragments) {
        // Writes " cid.cinum.uniq:offset:length" for each fragment; the lengths add up to the len
        // stored in the map's row.
        objects << fs::StrFormat(" %u.%u.%u:%llu:%u", fragment.fid.cid, fragment.fid.cinum,
                                 fragment.fid.uniq, fragment.offset, fragment.length);
        length += fragment.length;
      }
      if (corrupt.contains(offset)) objects << " corrupt";
      if (too_many.contains(offset)) objects << " toomany";
      objects << "\n";
      value.set_len(length);
      // The row's key and the object's name come from the same cycle and sequence, which ties the
      // map to the library's list: VCD (1, 2) leads to "obj-1-2".
      Map().rows[RowKey(vcd->cycle, vcd->sequence)] = value.SerializeAsString();
    }
  }

  std::vector<std::string> KeysAsked() {
    const std::lock_guard lock(Map().mutex);
    // The copy is made before the lock is released, so the caller can inspect it while reads go
    // on.
    return Map().keys_asked;
  }

  std::vector<std::string> TablesOpened() {
    const std::lock_guard lock(Map().mutex);
    return Map().tables_opened;
  }

  // "<key> <offset> <length>" for each call of the library.
  std::vector<std::string> LibraryCalls() {
    std::ifstream file(dir_.Path("calls"));
    std::vector<std::string> calls;
    // If the library was never called and the file does not exist, the loop ends at once and the
    // list is empty.
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }

  // Whether the back-end file that holds the VCD was read, without a token.
  bool ReadsFragmentOf(const standin::VcdPtr& vcd) {
    const fs::Fid backend = vcd->fragments.front().fid;
    // Looks at the first fragment's file only. The missing token tells a direct read from one made
    // with a token.
    return std::ranges::any_of(Requests(), [&](const fs::ReadFileRequest& read) {
      return fs::Fid::From(read.fid()) == backend && !read.has_token();
    });
  }

  // Must stay ahead of the two variables below, whose initializers use its path; members are built
  // in order of declaration.
  TempDir dir_;
  ScopedEnv objects_;
  ScopedEnv calls_;
};

TEST_P(DirectReadTest, OffloadedClustersAreLocatedDirectlyOnlyWithTheLibrary) {
  MakeOffloadedFile(4 * 65536 + 3000);
  PublishObjects();
  ASSERT_TRUE(ReadsBack(0, static_cast<uint32_t>(contents_.size())));
  // Crosses a cluster boundary: 36 bytes come from the first cluster and 64 from the second.
  ASSERT_TRUE(ReadsBack(65500, 100));

  const uint32_t volume = cluster_.root_volume().id;
  if (!kWithLibrary) {
    EXPECT_EQ(fs::LoadedCloudSdk(), nullptr);
    EXPECT_GE(Locates(), 1);
    EXPECT_THAT(KeysAsked(), IsEmpty());
    EXPECT_THAT(LibraryCalls(), IsEmpty());
    return;
  }
  EXPECT_EQ(Locates(), 0);
  // One entry for two reads: the map is opened once and then kept.
  EXPECT_THAT(TablesOpened(), testing::ElementsAre(fs::StrFormat("/var/tier/%u/vmap.db", volume)));
  // The second cluster of the file is VCD (1, 2) of the first offload.
  EXPECT_THAT(KeysAsked(), Contains(std::string("\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2", 16)));
  EXPECT_THAT(LibraryCalls(), Contains(testing::StartsWith("obj-1-2 0 ")));
  EXPECT_TRUE(ReadsFragmentOf(tiering_.Vcds("/f").at(65536)));
  EXPECT_THAT(GatewayReads(), IsEmpty());
}

TEST_P(DirectReadTest, AClusterTheMapLacksIsLocatedByTheGateway) {
  MakeOffloadedFile(3 * 65536);
  PublishObjects();
  {
    // The block releases the lock before the read below. GetRows() takes the same mutex, which is
    // not recursive, so holding it would deadlock.
    const std::lock_guard lock(Map().mutex);
    Map().rows.erase(RowKey(1, 3));
  }
  ASSERT_TRUE(ReadsBack(65536, 2 * 65536));
  // Holds in both builds. With the library, only the third cluster, whose row (1, 3) was erased,
  // needs the gateway.
  EXPECT_EQ(Locates(), 1);
}

TEST_P(DirectReadTest, AnObjectKeyTooLongForTheLibraryIsLocatedByTheGateway) {
  MakeOffloadedFile(3 * 65536);
  PublishObjects();
  {
    const std::lock_guard lock(Map().mutex);
    fs::trelgateway::ClVcdMapEntryVal value;
    // The published row is parsed and changed in one field, so the key's length of 256 is all that
    // sets it apart from a usable one.
    ASSERT_TRUE(value.ParseFromString(Map().rows.at(RowKey(1, 2))));
    value.mutable_objectid()->set_objectkey(std::string(256, 'k'));
    Map().rows[RowKey(1, 2)] = value.SerializeAsString();
  }
  ASSERT_TRUE(ReadsBack(65536, 2 * 65536));
  EXPECT_EQ(Locates(), 1);
}

#ifdef VORN_TEST_CLOUD_SDK
TEST_P(DirectReadTest, ALostObjectReadsAsZeros) {
  MakeOffloadedFile(3 * 65536);
  PublishObjects({2 * 65536});
  // The expected bytes of the third cluster become zeros, while the second must still read back as
  // written.
  contents_.replace(2 * 65536, 65536, std::string(65536, '\0'));
  EXPECT_TRUE(ReadsBack(65536, 2 * 65536));
  // A lost object is a final answer: the gateway is not asked as a second source.
  EXPECT_EQ(Locates(), 0);
}

TEST_P(DirectReadTest, ALocationWithMoreThanTwoFragmentsIsLocatedByTheGateway) {
  MakeOffloadedFile(3 * 65536);
  PublishObjects({}, {2 * 65536});
  EXPECT_TRUE(ReadsBack(65536, 2 * 65536));
  EXPECT_EQ(Locates(), 1);
}
#endif

VORN_IN_BOTH_FORMS(DirectReadTest);

}  // namespace
}  // namespace vorn::test
