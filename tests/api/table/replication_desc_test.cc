// Replication descriptors on their own: the column map, the settings and what the getters give.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/table/replication_handle.h"
#include "proto/dbserver.pb.h"
#include "support/log_capture.h"
#include "vorn/table.h"

namespace vorn::db {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

// Replication descriptors are driven through the C calls, and the tests look both at what the
// getters return and at the handle behind them. The fixture makes a fresh descriptor for each test
// and destroys it afterwards; Add, Remove and Listed wrap the column calls on it. A descriptor
// that the caller fills answers from its own settings, while one marked as a list item answers
// from the protobuf message it carries. The tests without the fixture build a replica list by hand
// and walk it to its end, and split a cluster name from a path.
class ReplDescTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hb_create_repl_desc(&repl_), 0); }
  void TearDown() override { EXPECT_EQ(hb_repl_desc_destroy(repl_), 0); }

  int32_t Add(std::string_view column) {
    return hb_repl_desc_add_column(repl_, column.data(), column.size());
  }
  int32_t Remove(std::string_view column) {
    return hb_repl_desc_remove_column(repl_, column.data(), column.size());
  }
  ZedaZOReplHandle& handle() { return *Repl(repl_); }

  // Copies the names out, and through first also hands back the array itself, so that a test can
  // read it again after a later listing.
  std::vector<std::string> Listed(hb_repl_column_t** first = nullptr) {
    hb_repl_column_t* columns = nullptr;
    size_t count = 0;
    EXPECT_EQ(hb_repl_get_column_list(repl_, &columns, &count), 0);
    if (first != nullptr) *first = columns;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(static_cast<FamQual*>(columns[i])->name);
    return names;
  }

  hb_repl_t repl_ = nullptr;
};

TEST_F(ReplDescTest, ColumnsNameWholeFamiliesOrTheirQualifiers) {
  ASSERT_EQ(Add("cf1:a"), 0);
  ASSERT_EQ(Add("cf1:b"), 0);
  // Naming the whole family replaces the qualifiers a and b gathered so far with an empty set,
  // which stands for the whole family.
  ASSERT_EQ(Add("cf1"), 0);
  ASSERT_EQ(Add("cf2"), 0);
  // A qualifier added after the whole family narrows it: cf2 goes from the empty set to one that
  // holds a.
  ASSERT_EQ(Add("cf2:a"), 0);
  ASSERT_EQ(Add("cf3:"), 0);
  ASSERT_EQ(hb_repl_desc_add_column(repl_, "cf4:abc", 5), 0);  // cf4:a
  using Set = std::set<std::string>;
  EXPECT_THAT(handle().columns, ElementsAre(Pair("cf1", Set{}), Pair("cf2", Set{"a"}),
                                            Pair("cf3", Set{}), Pair("cf4", Set{"a"})));

  EXPECT_EQ(Remove("cf4:a"), 0);  // Its only qualifier: the family goes.
  // A family that is absent and a qualifier that its family does not hold give the same code, and
  // neither changes the map.
  EXPECT_EQ(Remove("cf9"), -10025);
  EXPECT_EQ(Remove("cf2:x"), -10025);
  EXPECT_EQ(Remove("cf3"), 0);
  EXPECT_THAT(handle().columns, ElementsAre(Pair("cf1", Set{}), Pair("cf2", Set{"a"})));

  EXPECT_FALSE(handle().allColumns);
  ASSERT_EQ(Add(""), 0);
  ASSERT_EQ(hb_repl_desc_clear_columns(repl_), 0);
  EXPECT_TRUE(handle().columns.empty());
  EXPECT_TRUE(handle().allColumns) << "clearing leaves every column asked for";
}

TEST_F(ReplDescTest, AListingGivesEachColumnAndLeavesTheLastOneValid) {
  // Added out of order: the listing follows the order of the map's keys, not that of the calls.
  ASSERT_EQ(Add("cf2:y"), 0);
  ASSERT_EQ(Add("cf1"), 0);
  ASSERT_EQ(Add("cf2:x"), 0);
  hb_repl_column_t* first = nullptr;
  EXPECT_THAT(Listed(&first), ElementsAre("cf1", "cf2:x", "cf2:y"));
  ASSERT_EQ(Add("cf3"), 0);
  EXPECT_THAT(Listed(), ElementsAre("cf1", "cf2:x", "cf2:y", "cf3"));
  EXPECT_EQ(static_cast<FamQual*>(first[2])->name, "cf2:y") << "the first array stays";

  const char* text = nullptr;
  size_t length = 0;
  ASSERT_EQ(hb_repl_desc_get_family(first[1], &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "cf2");
  ASSERT_EQ(hb_repl_desc_get_qualifier(first[1], &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "x");
  // A whole family has no qualifier, which is a success with null and 0. The first pass starts
  // from x and 1, so both outputs have to be overwritten.
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(hb_repl_desc_get_qualifier(first[0], &text, &length), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(ReplDescTest, TheCallersSettingsComeBack) {
  bool value = true;
  int32_t number = -1;
  EXPECT_EQ(hb_repl_desc_get_compression(repl_, &number), 0);
  EXPECT_EQ(number, 1) << "unset: the value that sends nothing";
  ASSERT_EQ(hb_repl_desc_set_compression(repl_, 3), 0);
  EXPECT_EQ(hb_repl_desc_get_compression(repl_, &number), 0);
  EXPECT_EQ(number, 3);
  // 0x201 has the low byte 0x01 and so pauses; 0x200 below has the low byte 0 and so does not
  // throttle.
  ASSERT_EQ(hb_repl_desc_set_pause(repl_, 0x201), 0);  // The low byte counts.
  EXPECT_EQ(hb_repl_desc_get_ispaused(repl_, &value), 0);
  EXPECT_TRUE(value);
  ASSERT_EQ(hb_repl_desc_set_throttle(repl_, 0x200), 0);
  EXPECT_EQ(hb_repl_desc_get_isthrottled(repl_, &value), 0);
  EXPECT_FALSE(value);
  EXPECT_EQ(hb_repl_desc_get_replication_state(repl_, &number), 0);
  EXPECT_EQ(number, 1);
  ASSERT_EQ(hb_repl_desc_set_encryption(repl_, 1), 0);
  EXPECT_EQ(hb_repl_desc_get_isencrpted(repl_, &value), 0);
  EXPECT_TRUE(value);

  const char* text = nullptr;
  EXPECT_EQ(hb_repl_desc_get_table(repl_, &text), EINVAL) << "no source yet";
  ASSERT_EQ(hb_repl_desc_set_src(repl_, "/apps/t1"), 0);
  ASSERT_EQ(hb_repl_desc_get_table(repl_, &text), 0);
  EXPECT_STREQ(text, "/apps/t1");
  EXPECT_EQ(hb_repl_desc_get_uuid(repl_, &text), EINVAL) << "a descriptor of one's own has none";
  hb_repl_stats_t stats = nullptr;
  ASSERT_EQ(hb_repl_get_stats(repl_, &stats), 0);
  int32_t error = 0;
  EXPECT_EQ(hb_repl_stats_get_error_code(stats, &error), EINVAL) << "no error reported";
  EXPECT_EQ(vorn::db::mdb_repl_set_refreshnow(repl_, true), 0);
  EXPECT_TRUE(handle().refreshNow.value);
}

TEST_F(ReplDescTest, AListedReplicaReadsItsDescription) {
  ZedaZOReplHandle& item = handle();
  // From here the getters read desc.replica, filled below, in place of what the setters stored.
  item.isListItem = true;
  fs::TableReplicaDesc& desc = *item.desc.replica;
  desc.set_clustername("c2");
  desc.set_tablepath("/apps/t1");
  // The length is given because the ninth byte is 0, where a plain C string would end. The 16
  // bytes come back as 32 hex digits, split 8-4-4-4-12.
  desc.set_tableuuid(
      std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11\x22\x33\x44\x55\x66\x77", 16));
  desc.set_rstate(fs::REPLICA_STATE_COPY_IN_PROGRESS);
  const char* text = nullptr;
  // Joined from both fields: c2 and /apps/t1 give /vorn/c2/apps/t1, the form that
  // mdb_set_cluster_table takes apart.
  ASSERT_EQ(hb_repl_desc_get_table(repl_, &text), 0);
  EXPECT_STREQ(text, "/vorn/c2/apps/t1");
  ASSERT_EQ(hb_repl_desc_get_uuid(repl_, &text), 0);
  EXPECT_STREQ(text, "01234567-89ab-cdef-0011-223344556677");
  int32_t number = -1;
  EXPECT_EQ(hb_repl_desc_get_replication_state(repl_, &number), 0);
  EXPECT_EQ(number, 0);
  // The wire types map to the numbers of the C interface; FCT_OLDLZF has none of its own and reads
  // as -1, still with a return of 0.
  for (const auto& [wire, value] :
       std::vector<std::pair<fs::FileCompressionType, int32_t>>{{fs::FCT_LZF, 2},
                                                                {fs::FCT_LZ4, 3},
                                                                {fs::FCT_ZLIB, 4},
                                                                {fs::FCT_OFF, 0},
                                                                {fs::FCT_OLDLZF, -1}}) {
    desc.set_compressonwire(wire);
    number = -1;
    EXPECT_EQ(hb_repl_desc_get_compression(repl_, &number), 0);
    EXPECT_EQ(number, value) << wire;
  }
  // The path is one byte longer than the room even before the cluster is put in front.
  desc.set_tablepath("/" + std::string(kReplTextRoom, 'p'));
  EXPECT_EQ(hb_repl_desc_get_table(repl_, &text), EINVAL) << "too long for its text";
}

TEST_F(ReplDescTest, RefusesWhatIsMissingOrTooLong) {
  // One byte longer than the longest name that fits, which the last check of this test adds.
  const std::string tooLong(kReplTextRoom, 'c');
  const struct {
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {[] { return hb_create_repl_desc(nullptr); }, "hb_repl_t pointer is NULL"},
      {[] { return hb_repl_desc_destroy(nullptr); }, "repl handle is NULL"},
      {[] { return hb_repl_desc_set_pause(nullptr, 1); }, "hb_repl_t pointer is NULL"},
      {[this] { return hb_repl_desc_set_src(repl_, nullptr); }, "src pointer is NULL"},
      {[this] { return hb_repl_desc_set_replica(repl_, nullptr); }, "replica pointer is NULL"},
      {[this] { return hb_repl_desc_set_newreplica(repl_, nullptr); },
       "new replica pointer is NULL"},
      {[this] { return hb_repl_desc_add_column(repl_, nullptr, 3); }, "column pointer is NULL"},
      {[&] { return Add(tooLong); }, "column name is too long"},
      {[&] { return Remove(tooLong); }, "column name is too long"},
      {[] {
         bool paused;
         return hb_repl_desc_get_ispaused(nullptr, &paused);
       },
       "table descriptor is NULL"},
      {[this] { return hb_repl_desc_get_ispaused(repl_, nullptr); }, "output pointer is NULL"},
      {[] {
         uint64_t bytes;
         return hb_repl_stats_get_bytespending(nullptr, &bytes);
       },
       "stats handle is NULL"},
      {[] {
         hb_repl_t next;
         return hb_repl_next_desc(nullptr, &next);
       },
       "replication list is NULL"},
  };
  for (const auto& c : cases) {
    // A fresh capture per row, as several rows expect the same text and an earlier line would
    // satisfy them.
    const test::LogCapture log;
    EXPECT_EQ(c.call(), EINVAL) << c.line;
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
  }
  EXPECT_TRUE(handle().columns.empty());
  EXPECT_EQ(Add(std::string(kReplTextRoom - 1, 'c')), 0) << "1023 bytes fit";
}

TEST(ReplList, HandsOutEachReplicaWithTheLastStatusOfItsNumber) {
  ReplList list;
  list.listCluster = "c1";
  list.listTable = "/src";
  for (uint32_t idx : {4, 5, 6}) list.replicaList->add_replicas()->set_idx(idx);
  for (const auto& [idx, puts] :
       std::vector<std::pair<uint32_t, uint64_t>>{{5, 1}, {4, 2}, {5, 3}}) {
    fs::TableReplicaStatus* status = list.replicaList->add_replicastats();
    status->set_idx(idx);
    status->set_putspending(puts);
    // Different multiples keep the fields apart: with puts at 2 the others are 20 and 200, so a
    // getter that read the wrong field would show.
    status->set_maxpendingts(puts * 10);
    status->set_bucketspending(puts * 100);
  }
  std::vector<uint64_t> pending;
  for (int i = 0; i < 3; ++i) {
    hb_repl_t item = nullptr;
    ASSERT_EQ(hb_repl_next_desc(&list, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Repl(item)->desc.tablePath, "/src");
    hb_repl_stats_t stats = nullptr;
    ASSERT_EQ(hb_repl_get_stats(item, &stats), 0);
    // Starts at 99, so that the 0 expected for replica 6 has to be written.
    uint64_t puts = 99;
    ASSERT_EQ(hb_repl_stats_get_putspending(stats, &puts), 0);
    pending.push_back(puts);
    uint64_t latest = 99;
    uint64_t buckets = 99;
    ASSERT_EQ(hb_repl_stats_get_maxpendingts(stats, &latest), 0);
    ASSERT_EQ(hb_repl_stats_get_bucketspending(stats, &buckets), 0);
    EXPECT_EQ(latest, puts * 10);
    EXPECT_EQ(buckets, puts * 100);
    EXPECT_EQ(hb_repl_desc_destroy(item), 0);
  }
  // Replica 4 gives 2; 5 has 1 and then 3, of which 3 counts; 6 matches no status and gives 0.
  EXPECT_THAT(pending, ElementsAre(2, 3, 0)) << "the last match stands; none leaves it empty";
  for (int twice = 0; twice < 2; ++twice) {
    // A start that is not null, and is never followed, shows that the end of the list is written
    // as null, with a return of 0, and stays so when asked again.
    hb_repl_t item = reinterpret_cast<hb_repl_t>(1);
    ASSERT_EQ(hb_repl_next_desc(&list, &item), 0);
    EXPECT_EQ(item, nullptr);
  }
}

TEST(ClusterTable, SplitsTheClusterFromAPathThatNamesOne) {
  const std::optional<ClusterTable> named = mdb_set_cluster_table("/vorn/c1/apps/t1");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->cluster, "c1");
  EXPECT_EQ(named->table, "/apps/t1");
  // A cluster with no table after it is refused, and so is a table path longer than the room.
  EXPECT_FALSE(mdb_set_cluster_table("/vorn/c1"));
  EXPECT_FALSE(mdb_set_cluster_table("/vorn/c1/" + std::string(kReplTextRoom, 't')));
}

}  // namespace
}  // namespace vorn::db
