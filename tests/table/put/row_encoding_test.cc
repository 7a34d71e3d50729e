// Rows written into request pages: records, checksums, deletes, holds and the family sink.

#include "table/put/row_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/iovec.h"
#include "base/page_list.h"
#include "base/page_pool.h"
#include "base/xor_crc32.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "support/status_matchers.h"
#include "table/put/row_pages.h"
#include "table/put/test_row.h"
#include "table/put/update_rows.h"

namespace vorn::fs {
namespace {

using test::RowLog;
using test::TestCell;
using test::TestFamily;
using test::TestRow;
using testing::ElementsAre;

// Checks how rows become bytes in request pages and records that describe them. A RowColEncoder
// writes through the sink of a RowPages, so pages has to be declared before enc, which is built
// from it. EncodeRowRecord puts a row's key and cells behind what the pages already hold and fills
// in the lengths and checksum; the page tests cover reserving, trimming, slicing and clearing
// underneath it. ParseRow reports families to a sink instead, and PrepareCompressedRowWithCond
// encodes a whole set of rows with an optional condition behind them.
struct Written {
  RowPages pages;
  RowColEncoder enc{pages.Sink()};
};

TEST(RowEncodingTest, RecordsGiveLengthsChecksumsAndFamiliesOfRowsBackToBack) {
  Written out;
  const TestFamily first{3, {{"q", std::string(90, 'x')}}};
  const TestFamily second{5, {{"r", "y"}, {"s", "zz"}}};
  TestRow a("abcde", {first, second});
  TestRow b("f", {first});
  b.uuid_ = "uuid";
  CompressedRow ra;
  CompressedRow rb;
  ASSERT_OK(EncodeRowRecord(a, ra, out.enc, out.pages, false, true));
  ASSERT_OK(EncodeRowRecord(b, rb, out.enc, out.pages, false, true));

  const std::string cells = test::EncodedCells(first) + test::EncodedCells(second);
  EXPECT_EQ(ra.keylen(), 5u);
  // The row length takes in the key as well as the cells, and the checksum below runs over the
  // same bytes.
  EXPECT_EQ(ra.rowlen(), 5 + cells.size());
  EXPECT_FALSE(ra.isdelete());
  ASSERT_EQ(ra.cfindex_size(), 2);
  EXPECT_EQ(ra.cfindex(0).cfid(), 3);
  EXPECT_EQ(ra.cfindex(0).cflen(), test::EncodedCells(first).size());
  EXPECT_EQ(ra.cfindex(1).cflen(), test::EncodedCells(second).size());
  EXPECT_EQ(ra.crc(), XorCrc32::Compute("abcde" + cells));
  EXPECT_EQ(ra.tableuuids_size(), 0);
  EXPECT_THAT(rb.tableuuids(), ElementsAre("uuid"));

  // The second row starts where the first one's length ends.
  const std::string payload = IovsToString(out.pages.iovs()).substr(0, out.pages.size());
  EXPECT_EQ(payload.substr(0, ra.rowlen()), "abcde" + cells);
  EXPECT_EQ(payload.substr(ra.rowlen(), 1), "f");
  // The two lengths fill the payload exactly, with no padding or header between rows; a reader
  // finds each row by adding up the lengths before it.
  EXPECT_EQ(out.pages.size(), ra.rowlen() + rb.rowlen());
}

TEST(RowEncodingTest, ARowAcrossPagesHasTheChecksumOfOneStringAndGrowsPastItsStatedSize) {
  Written out;
  out.pages.Reserve(kPageSize);  // One page, though the rows take three.
  // This row fills most of the first page, so that the next one starts close to a page border.
  TestRow lead("k", {{1, {{"q", std::string(kPageSize - 40, 'a')}}}});
  CompressedRow lead_rec;
  ASSERT_OK(EncodeRowRecord(lead, lead_rec, out.enc, out.pages, false, true));

  std::string value(kPageSize + 100, '\0');
  // Neighbouring bytes differ, so a piece lost or swapped at a border changes both the bytes and
  // the checksum.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 31 + 7);
  TestRow row("row-key", {{1, {{"col", value}}}});
  // The stated size is only an estimate: with 10 bytes too few, the row must still be written
  // whole.
  row.StateSize(row.TrueSize() - 10);
  CompressedRow rec;
  ASSERT_OK(EncodeRowRecord(row, rec, out.enc, out.pages, false, true));

  EXPECT_EQ(out.pages.iovs().size(), 3u);
  // Before a trim the last iovec can reach past the write position, so the payload is cut to the
  // bytes written.
  const std::string payload = IovsToString(out.pages.iovs()).substr(0, out.pages.size());
  const std::string bytes = payload.substr(lead_rec.rowlen(), rec.rowlen());
  EXPECT_EQ(bytes, "row-key" + test::EncodedCells({1, {{"col", value}}}));
  EXPECT_EQ(rec.crc(), XorCrc32::Compute(bytes));
}

// Any range of what was written has the checksum of its bytes as one string: ranges in the
// write position's page, in pages before it, across borders, ending at a border or before the
// write position, and empty ones.
TEST(RowEncodingTest, AChecksumCoversItsRangeWhereverItLies) {
  RowPages pages;
  pages.Reserve(3 * kPageSize);
  std::string written(2 * kPageSize + 300, '\0');
  // The i / 7 term breaks the 256-byte repeat that i * 131 alone would have, so a range read from
  // the wrong page shows up.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>(i * 131 + i / 7);
  pages.AddBytes(written);
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {2 * kPageSize + 10, 2 * kPageSize + 300},
      {0, written.size()},
      {kPageSize - 5, kPageSize + 5},
      {3, kPageSize},
      {kPageSize, 2 * kPageSize},
      {17, 2 * kPageSize + 1},
      {kPageSize + 1, kPageSize + 1},
      {written.size(), written.size()},
  };
  // Ranges are half open: {kPageSize - 5, kPageSize + 5} takes five bytes on each side of the
  // border, and equal ends take none.
  for (const auto& [from, to] : ranges) {
    EXPECT_EQ(pages.Checksum(from, to),
              XorCrc32::Compute(std::string_view(written).substr(from, to - from)))
        << from << " to " << to;
  }
  // Likewise when the write position stands at the end of a full page.
  pages.AddBytes(std::string(kPageSize - 300, 'z'));
  // 300 + (kPageSize - 300) fills the third page exactly, so the write position now stands on a
  // border.
  written += std::string(kPageSize - 300, 'z');
  EXPECT_EQ(pages.Checksum(kPageSize + 9, written.size()),
            XorCrc32::Compute(std::string_view(written).substr(kPageSize + 9)));
}

TEST(RowEncodingTest, TrimCutsTheLastPageAndGivesBackTheRest) {
  RowPages pages;
  pages.Reserve(5 * kPageSize);
  pages.AddBytes(std::string(kPageSize + 17, 'p'));
  pages.Trim();
  ASSERT_EQ(pages.iovs().size(), 2u);
  // Of the five pages reserved, one full page and 17 bytes were used, so two iovecs remain and the
  // second is cut to 17.
  EXPECT_EQ(pages.iovs()[1].iov_len, 17u);
  EXPECT_EQ(IovLength(pages.iovs()), pages.size());

  // A slice names bytes without copying, across the border.
  const std::vector<iovec> slice = pages.SliceIovs(kPageSize - 3, kPageSize + 2);
  // Three bytes come from the first page and two from the second, one iovec for each.
  ASSERT_EQ(slice.size(), 2u);
  EXPECT_EQ(IovLength(slice), 5u);

  // Writing after a trim goes on behind what was written.
  pages.AddBytes("tail");
  EXPECT_EQ(IovsToString(pages.iovs()).substr(kPageSize + 17, 4), "tail");
  EXPECT_EQ(pages.size(), kPageSize + 21);
}

// The counts belong to the whole pool, which others may be using too, so callers compare with a
// value taken beforehand and not with zero.
int64_t PagesInUse() {
  const PagePoolCounts counts = GetPagePoolCounts();
  return counts.allocated - counts.available;
}

TEST(RowEncodingTest, AReservationUnderAPageTakesJustItsBytesAndGrowsByPagesPastThem) {
  const int64_t before = PagesInUse();
  RowPages pages;
  pages.Reserve(100);
  pages.AddBytes(std::string(60, 'a'));
  pages.AddBytes(std::string(40, 'b'));
  ASSERT_EQ(pages.iovs().size(), 1u);
  EXPECT_EQ(pages.iovs()[0].iov_len, 100u);
  // A reservation smaller than a page gets its memory from outside the pool, so the count has not
  // moved.
  EXPECT_EQ(PagesInUse(), before);

  // A guess that was short goes on in whole pages, and the bytes read back across the border.
  pages.AddBytes(std::string(kPageSize, 'c'));
  ASSERT_EQ(pages.iovs().size(), 2u);
  EXPECT_EQ(PagesInUse(), before + 1);
  const std::string want =
      std::string(60, 'a') + std::string(40, 'b') + std::string(kPageSize, 'c');
  pages.Trim();
  EXPECT_EQ(IovsToString(pages.iovs()), want);
  // The range crosses from the small first buffer into the page: 10 bytes of a, 40 of b and 50 of
  // c.
  EXPECT_EQ(pages.Checksum(50, 150), XorCrc32::Compute(std::string_view(want).substr(50, 100)));

  // An empty trim gives everything back, and the next reservation starts afresh.
  pages.Clear();
  EXPECT_EQ(PagesInUse(), before);
  pages.Reserve(10);
  pages.Trim();
  // Nothing was written, so the trim keeps not even an empty iovec.
  EXPECT_TRUE(pages.iovs().empty());
  pages.Reserve(kPageSize + 1);
  EXPECT_EQ(pages.iovs().size(), 2u);
  pages.Clear();
  EXPECT_EQ(PagesInUse(), before);
}

TEST(RowEncodingTest, RowDeletesMarkTheRecordWithTheirTimeUnlessTheTableHoldsDocuments) {
  for (const bool json : {false, true}) {
    Written out;
    TestRow row("gone", {}, put_kind::kRowDelete);
    row.setTimeStamp(777);
    CompressedRow rec;
    ASSERT_OK(EncodeRowRecord(row, rec, out.enc, out.pages, json, true));
    EXPECT_TRUE(rec.isdelete());
    EXPECT_EQ(rec.has_timestamp(), !json);
    // An absent time reads as 0, which is why presence is checked separately above.
    EXPECT_EQ(rec.timestamp(), json ? 0u : 777u);
    EXPECT_EQ(rec.rowlen(), 4u);
    EXPECT_EQ(rec.cfindex_size(), 0);
  }
}

TEST(RowEncodingTest, OnlyPlainRowsGiveUpTheirHoldWhenEncoded) {
  struct Case {
    uint8_t kind;
    bool released;
  };
  for (const Case c :
       {Case{0, true}, Case{1, false}, Case{2, false}, Case{17, true}, Case{18, false},
        Case{19, false}, Case{24, false}, Case{29, false}, Case{20, true}}) {
    Written out;
    RowLog log;
    TestRow row("k", {{1, {{"q", "v"}}}}, c.kind, &log);
    CompressedRow rec;
    ASSERT_OK(EncodeRowRecord(row, rec, out.enc, out.pages, false, true));
    EXPECT_EQ(log.released, c.released ? 1 : 0) << int{c.kind};
    // The same log counts both calls. With the last argument false no hold is given up, so a plain
    // row stays at 1 and does not reach 2.
    ASSERT_OK(EncodeRowRecord(row, rec, out.enc, out.pages, false, false));
    EXPECT_EQ(log.released, c.released ? 1 : 0) << int{c.kind};
  }
}

TEST(RowEncodingTest, ABulkRowGetsItsFamiliesWithTheirTimesThroughTheSink) {
  struct Collect : FamilySink {
    void AddFamily(const EncodedFamily& family) override { got.push_back(family); }
    std::vector<EncodedFamily> got;
  } sink;
  std::string bytes;
  uint64_t written = 0;
  RowColEncoder enc([&](std::string_view piece) {
    bytes.append(piece);
    // ParseRow is given the address of this counter, so it has to advance with each piece the
    // encoder emits.
    written += piece.size();
  });
  TestRow row("k", {{2, {{"a", "1", 50}, {"b", "2", 20}}}, {4, {}}, {6, {{"c", "3", 9}}}});
  ASSERT_OK(ParseRow(&row, nullptr, &sink, &enc, 0, &written, false));
  // Family 4 has no cells and is not reported, which leaves two of the three.
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].id, 2);
  // The times are the smallest and largest among the family's cells, whatever their order: 50 and
  // then 20 gives 20 to 50.
  EXPECT_EQ(sink.got[0].times.min, 20);
  EXPECT_EQ(sink.got[0].times.max, 50);
  EXPECT_EQ(sink.got[1].id, 6);
  EXPECT_EQ(sink.got[0].length + sink.got[1].length, bytes.size());

  // A row delete adds nothing to a bulk row.
  TestRow gone("k", {}, put_kind::kRowDelete);
  ASSERT_OK(ParseRow(&gone, nullptr, &sink, &enc, 0, &written, false));
  EXPECT_EQ(sink.got.size(), 2u);
}

TEST(RowEncodingTest, TheSizeBoundCountsFamiliesCellsAndTheStatedSize) {
  std::vector<TestCell> cells(100, TestCell{"", ""});
  TestRow row("", {{1, cells}, {2, {}}});
  row.StateSize(5000);
  EXPECT_EQ(EncodedSizeBound(row), 5702u);
  row.StateSize(-4);
  // A negative stated size counts as 0. What remains, 5702 - 5000 = 702, is the allowance for two
  // families and 100 cells.
  EXPECT_EQ(EncodedSizeBound(row), 702u);
}

TEST(RowEncodingTest, ARowWithoutCellsIsEmptyUnlessItsKindNeedsNone) {
  EXPECT_TRUE(IsEmptyRow(*std::make_unique<TestRow>("k", std::vector<TestFamily>{}, 0)));
  EXPECT_FALSE(IsEmptyRow(*std::make_unique<TestRow>("k", std::vector<TestFamily>{}, 17)));
  EXPECT_FALSE(IsEmptyRow(*std::make_unique<TestRow>("k", std::vector<TestFamily>{}, 20)));
  // Simple returns a bare pointer, so the temporary unique_ptr takes ownership and frees the row
  // at the end of the statement.
  EXPECT_FALSE(IsEmptyRow(*std::unique_ptr<TestRow>(TestRow::Simple("k", "v"))));
}

TEST(UpdateRowsTest, RowsAreSortedEmptyOnesSkippedAndTheConditionFollows) {
  TestRow b1("b", {{1, {{"q", "first"}}}});
  TestRow a("a", {{1, {{"q", "v"}}}});
  TestRow empty("c", {});
  TestRow gone("d", {}, put_kind::kRowDelete);
  TestRow b2("b", {{1, {{"q", "second"}}}});
  std::vector<ApiCommonPut*> puts = {&b1, &a, &empty, &gone, &b2};
  UpdateAndGetRequest_RowWithCondition row;
  RowPages pages;
  ASSERT_OK(PrepareCompressedRowWithCond("b", "cond", puts, &row, false, pages));
  // Five rows go in and four records come out in key order: a, b, b, d. Row c has no cells and is
  // skipped, while the delete of d is kept without any.
  ASSERT_EQ(row.compressedrows_size(), 4);
  EXPECT_EQ(row.conditionlen(), 4u);
  const std::string payload = IovsToString(pages.iovs());
  EXPECT_EQ(payload.size(), pages.size());
  EXPECT_TRUE(payload.ends_with("cond"));
  EXPECT_EQ(payload.substr(0, 1), "a");
  // Rows with the same key keep the order in which they were given; a sort that swapped them would
  // change which put of b comes first.
  EXPECT_LT(payload.find("first"), payload.find("second"));
  EXPECT_TRUE(row.compressedrows(3).isdelete());
  EXPECT_EQ(row.compressedrows(3).rowlen(), 1u);

  UpdateAndGetRequest_RowWithCondition bare;
  RowPages none;
  std::vector<ApiCommonPut*> one = {&a};
  ASSERT_OK(PrepareCompressedRowWithCond("a", std::nullopt, one, &bare, false, none));
  EXPECT_EQ(bare.conditionlen(), 0u);
  std::vector<ApiCommonPut*> no_rows;
  EXPECT_EQ(PrepareCompressedRowWithCond("a", std::nullopt, no_rows, &bare, false, none),
            Status(EINVAL));
}

TEST(UpdateRowsTest, RowsTooLargeTogetherAreRefusedAndAFailedRowLeavesNoPages) {
  TestRow big("k", {{1, {{"q", "v"}}}});
  // Each row states 2^30 bytes, and the two together reach 2^31, one more than a signed 32-bit
  // integer holds. The refusal rests on stated sizes, as the real row is tiny.
  big.StateSize(1 << 30);
  std::vector<ApiCommonPut*> puts = {&big, &big};
  UpdateAndGetRequest_RowWithCondition row;
  RowPages pages;
  EXPECT_EQ(PrepareCompressedRowWithCond("k", std::nullopt, puts, &row, false, pages),
            Status(E2BIG));
  TestRow bad("k", {{1, {{"q", "v"}}}});
  bad.encode_error_ = ENOSPC;
  std::vector<ApiCommonPut*> failing = {&bad};
  EXPECT_EQ(PrepareCompressedRowWithCond("k", std::nullopt, failing, &row, false, pages),
            Status(ENOSPC));
  // The encoder's error is passed on unchanged, and the caller gets back pages with nothing half
  // written in them.
  EXPECT_TRUE(pages.iovs().empty());
}

}  // namespace
}  // namespace vorn::fs
