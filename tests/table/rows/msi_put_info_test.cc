// What the cells of an index put or delete record for the object index.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/msiserver.pb.h"
#include "support/status_matchers.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_put.h"
#include "table/rows/gets.h"
#include "table/rows/rows_fixture.h"
#include "table/rows/writes.h"

namespace vorn::fs {
namespace {

// Cells of an index write go one by one into an MSIPutInfo, and the tests compare the record it
// builds up: action bits, size, retention time, part flag and kept tag version. Most tests go
// through Recorded, which feeds a list of cells to a fresh record and notes the columns that were
// consumed. The refusal test calls AddCell itself to see the failing status. The last test
// attaches a record to a real put, then checks both the request sent to the index program and the
// row read back.
struct IndexCell {
  std::string qualifier;
  std::string value;
  bool isDelete = false;
};

// The put information after these cells of an index put (code 1) or delete (code 18).
struct Recorded {
  // AddCell is checked with EXPECT_OK because gtest's fatal assertions cannot be used in a
  // constructor. A refused cell therefore fails the test, but the cells after it are still added.
  explicit Recorded(const std::vector<IndexCell>& cells, uint8_t code = put_kind::kPutAsync)
      : info(code, nullptr) {
    for (const IndexCell& cell : cells) {
      bool consumed = false;
      EXPECT_OK(info.AddCell("cf", cell.qualifier, cell.value, 0, cell.isDelete, &consumed));
      if (consumed) consumedColumns.push_back(cell.qualifier);
    }
  }
  MSIPutInfo info;
  std::vector<std::string> consumedColumns;
};

// Gives the eight bytes of the value, highest first, which is the form the size and olr columns
// are read in. Big(4096) is six zero bytes, then 0x10, then 0x00.
std::string Big(uint64_t value) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  return out;
}

struct ActionCase {
  const char* name;
  std::vector<IndexCell> cells;
  uint64_t actions;
};

class MSIPutActions : public testing::TestWithParam<ActionCase> {};

TEST_P(MSIPutActions, AccumulateTheBitsOfTheColumnsPutAndDeleted) {
  const Recorded recorded(GetParam().cells);
  // The field must be present even where the expected bits are 0: a size, a deleted olm or an olm
  // of "G" sets it to zero, while columns outside the index leave it absent.
  ASSERT_TRUE(recorded.info.rowInfo->has_actions());
  EXPECT_EQ(recorded.info.rowInfo->actions(), GetParam().actions);
}

// Putting and deleting one column set different bits: olr gives 0x80 when put and 0x100 when
// deleted. Bits are joined by OR, so etag put twice stays 0x40 and does not become 0x80.
INSTANTIATE_TEST_SUITE_P(
    Columns, MSIPutActions,
    testing::Values(
        ActionCase{"UploadTagAndAcl", {{"inProgress", "1"}, {"etag", "e"}, {"acl", "a"}}, 0x2044},
        ActionCase{"MarkersAndParts", {{"dm", ""}, {"pm", ""}, {"mpc", ""}}, 0x4012},
        ActionCase{"LockModes", {{"olm", "c"}, {"olm", "g"}, {"oll", "on"}}, 0xe00},
        ActionCase{"ModeOfAnotherCase", {{"olm", "G"}}, 0},
        ActionCase{"Retention", {{"olr", Big(99)}}, 0x80},
        ActionCase{"DeletedColumns",
                   {{"inProgress", "", true}, {"olr", "", true}, {"oll", "", true}},
                   0x1108},
        ActionCase{"DeletedModeSetsNoBit", {{"olm", "", true}}, 0},
        ActionCase{"SizeSetsNoBit", {{"size", Big(4096)}}, 0},
        ActionCase{"SameColumnTwice", {{"etag", "a"}, {"etag", "b"}}, 0x40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MSIPutInfo, TakesTheSizeRetentionAndPartFromTheirValues) {
  const Recorded recorded({{"size", Big(0x1000)}, {"olr", Big(1'700'000'000)}, {"objPart", "x"}});
  EXPECT_EQ(recorded.info.rowInfo->size(), 4096u);
  EXPECT_EQ(recorded.info.rowInfo->retentiontime(), 1'700'000'000u);
  EXPECT_TRUE(recorded.info.rowInfo->isobjpart());
  // A later cell of the same column replaces the earlier value: 1 and then 2 leaves 2, not 3.
  const Recorded later({{"size", Big(1)}, {"size", Big(2)}});
  EXPECT_EQ(later.info.rowInfo->size(), 2u);
}

TEST(MSIPutInfo, ConsumesOnlyTheBypassOfGovernance) {
  const Recorded recorded({{"byPassGov", "1"}, {"etag", "e"}, {"data", "d"}});
  // 0x40 comes from etag, so byPassGov adds 0x8000; data adds nothing.
  EXPECT_EQ(recorded.info.rowInfo->actions(), 0x8040u);
  EXPECT_THAT(recorded.consumedColumns, testing::ElementsAre("byPassGov"));
}

TEST(MSIPutInfo, KeepsTheTagVersionBeforeTheOneGiven) {
  // The leading digits are read as a number and one is taken off, so "12abc" keeps 11. Nothing is
  // kept where the result would be 0 or no digit leads. Sixty-three nines, the longest length
  // taken here, stop at INT64_MAX before the subtraction. The tag action is recorded in each of
  // these cases.
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
           {"7", "6"},
           {"1", ""},
           {"x", ""},
           {"12abc", "11"},
           {std::string(63, '9'), std::to_string(INT64_MAX - 1)}}) {
    const Recorded recorded({{"tv", given}});
    EXPECT_EQ(recorded.info.tagVersion, kept) << given;
    EXPECT_TRUE(recorded.info.HasAction(MPTUpdateTags));
  }
  EXPECT_EQ(Recorded({{"tv", "3"}, {"tv", "10"}}).info.tagVersion, "9");
}

TEST(MSIPutInfo, RecordsNothingForOtherColumns) {
  EXPECT_FALSE(Recorded({{"data", "d"}, {"mtime", "m"}}).info.rowInfo->has_actions());
  EXPECT_FALSE(Recorded({{"etag", "e", true}}).info.rowInfo->has_actions());
  // Names must match whole: neither a longer name nor a prefix of etag counts.
  EXPECT_FALSE(Recorded({{"etag2", "e"}, {"et", "e"}}).info.rowInfo->has_actions());
}

TEST(MSIPutInfo, TreatsEveryCellOfAnIndexDeleteAsADelete) {
  const Recorded recorded({{"inProgress", "1"}, {"olr", Big(5)}, {"etag", "e"}},
                          put_kind::kRowDeleteAsync);
  // The code alone makes these deletes, as isDelete is false in each cell. olr gives 0x100 and
  // inProgress 0x8, while a deleted etag adds nothing.
  EXPECT_EQ(recorded.info.rowInfo->actions(), 0x108u);
  EXPECT_FALSE(recorded.info.rowInfo->has_retentiontime());
}

TEST(MSIPutInfo, RefusesNumbersAndTagVersionsThatDoNotFit) {
  MSIPutInfo info(put_kind::kPutAsync, nullptr);
  // Starts as true so that the first refused cell shows AddCell clearing it on failure too.
  bool consumed = true;
  for (const IndexCell& cell : std::vector<IndexCell>{{"size", std::string(7, '\1')},
                                                      {"olr", "1234"},
                                                      {"tv", ""},
                                                      {"tv", std::string(64, '5')}}) {
    EXPECT_EQ(info.AddCell("cf", cell.qualifier, cell.value, 0, false, &consumed), EINVAL)
        << cell.qualifier;
    EXPECT_FALSE(consumed);
  }
  // The one record took all four refused cells, so a refusal must leave no partial trace in it.
  EXPECT_FALSE(info.rowInfo->has_actions());
  EXPECT_FALSE(info.rowInfo->has_size());
  EXPECT_OK(info.AddCell("cf", "olr", "", 0, true, &consumed));  // A delete reads no value.
  EXPECT_EQ(info.rowInfo->actions(), 0x100u);
}

class MSIPutTest : public test::RowsTest {};

// The cells as the column calls store them: each shown to the index first, the consumed one left
// out.
TEST_F(MSIPutTest, TheRowCarriesItsIndexRecordToTheIndexProgram) {
  Open();
  std::vector<test::Cell> stored;
  auto info = std::make_unique<MSIPutInfo>(put_kind::kPutAsync, nullptr);
  for (const auto& [qualifier, value] : std::vector<std::pair<std::string, std::string>>{
           {"inProgress", "1"}, {"etag", "e"}, {"acl", "a"}, {"byPassGov", "1"}, {"tv", "7"}}) {
    bool consumed = false;
    ASSERT_OK(info->AddCell("f", qualifier, value, 0, false, &consumed));
    if (!consumed) stored.push_back({.qualifier = qualifier, .value = value});
  }
  std::unique_ptr<VornCPut> put = MakePut("object", stored);
  // The put owns the record from here on and info is null, so the checks below read the record
  // from the request that was sent.
  put->msiInfo = std::move(info);
  std::vector<ApiCommonPut*> list = {put.get()};
  ASSERT_EQ(apiCommonPutOrDelete(list, *table_, true, true, false), 0);

  // Matches on program as well as procedure, so that only puts sent to the index program are
  // counted.
  const standin::Match to_index = {.program = MSIServerProgramId, .procedure = MSIPutProc};
  const std::vector<PutRequest> sent = log().Messages<PutRequest>(to_index);
  ASSERT_EQ(sent.size(), 1u);
  const MSIRowInfo& record = sent[0].rows(0).msirowinfo();
  EXPECT_EQ(record.actions(), 0xa064u);  // 0x2044, tags and the bypass.
  EXPECT_EQ(record.chkqual(), "tv");
  // One below the version 7 that the put itself stores.
  EXPECT_EQ(record.chkvalue(), "6");

  std::unique_ptr<VornCGet> get = MakeGet("object");
  std::vector<ApiCommonGet*> gets = {get.get()};
  ASSERT_EQ(apiCommonGet(gets, false, *table_, nullptr, false, true), 0);
  // byPassGov is missing because it was consumed, whereas tv is both recorded for the index and
  // stored with its own value.
  EXPECT_THAT(CellsOf(get->result),
              testing::UnorderedElementsAre("1:acl=a", "1:etag=e", "1:inProgress=1", "1:tv=7"));
  // Comes after the cells are compared, since the result points into the memory freed here.
  apiCommonFreeArenas(get->getAllocator());
}

}  // namespace
}  // namespace vorn::fs
