// Documents with a row index and row times, as a JSON table's segment keeps them.

#include "rowfmt/doc/row_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "standin/table/segment_reader.h"
#include "support/status_matchers.h"
#include "table/segment/segment_fixture.h"
#include "table/segment/spill_reading.h"

namespace vorn::test {
namespace {

// Documents in kDocs are added with a row index and those in kPlainDocs without, so one row shows
// both cases.
constexpr int32_t kDocs = 1;
constexpr int32_t kPlainDocs = 2;

std::string MakeDocument(fs::Arena& arena, fs::RowIndexInfo* index) {
  fs::Document& root = *fs::Document::NewRoot(arena);
  EXPECT_OK(root.set("ab.cd.ef", "first"));
  EXPECT_OK(root.set("ab.gh", static_cast<int32_t>(1)));
  EXPECT_OK(root.set("z", static_cast<int32_t>(4)));
  // The three times differ from one another, so a mix-up between them would show in the checks.
  root.root_times().row_time = {5000, 3};
  root.times() = {.create_time = {4000, 0}, .update_time = {6000, 0}};
  std::string bytes;
  fs::ByteWriter writer(fs::AppendBytes(&bytes));
  // Serialising fills the index as a by-product; a null index gives the document without one.
  EXPECT_OK(fs::RowColSerialize(root, writer, {.keep_field_times = true, .row_index = index}));
  return bytes;
}

TEST(RowIndex, TravelsInTheKeyEntryBesideTheRowTimes) {
  // This must be set before the document is serialised, because the index is built during that
  // step.
  fs::kRowIndexInterval = 0;  // every field gets an entry
  fs::Arena arena;
  fs::RowIndexInfo index;
  const std::string indexed = MakeDocument(arena, &index);
  ASSERT_GE(index.keys().size(), 2u);
  const std::string plain = MakeDocument(arena, nullptr);

  FakeSchema schema;
  schema.Add(kDocs).Add(kPlainDocs);
  auto spill = MakeSpill({kDocs, kPlainDocs}, &schema, true, /*rowMeta=*/true);
  spill->StartRow("doc");
  // The index goes in beside the bytes it was built from; its entries describe that serialised
  // form.
  ASSERT_OK(spill->AddData(kDocs, indexed, &index));
  ASSERT_OK(spill->AddData(kPlainDocs, plain, nullptr));
  ASSERT_TRUE(spill->FinishRow(nullptr));

  fs::SpillKeyEntryDesc desc;
  char sections[4096];
  // The entry is parsed straight from the spill, before any file exists. The empty inline target
  // skips the inline bytes.
  ASSERT_TRUE(fs::ParseKeyEntry(2, spill->firstRow()->entryView(), &desc, {}, true, sections));
  EXPECT_TRUE(desc.values[0].hasRowIndex());
  EXPECT_FALSE(desc.values[0].isInline()) << "a value with a row index is never inline";
  EXPECT_FALSE(desc.values[1].hasRowIndex());
  // Row times must be present for both values, with or without a row index.
  for (int value = 0; value < 2; ++value) {
    fs::RowMetaInfo info;
    // The spill's creation time is passed as the base for the stored times. The same number is
    // expected as basetime in the map entry, where a reader of the file can find it.
    ASSERT_TRUE(fs::RowMetaInfoRead(desc, sections, value,
                                    static_cast<uint64_t>(spill->createTimeMs()), &info));
    EXPECT_EQ(info.rih().baserowtime().time(), 5000u) << value;
    EXPECT_EQ(info.rih().baserowtime().uniq(), 3u);
    EXPECT_EQ(info.rih().rootinfo().createtime().time(), 4000u);
    EXPECT_EQ(info.rih().rootinfo().updatetime().time(), 6000u);
  }

  FakeTimeRanges ranges;
  ranges.Widen(kDocs, 1);
  ranges.Widen(kPlainDocs, 1);
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &writer));
  EXPECT_TRUE(writer.GetSpillMapEntry().hasrowmetainfo());
  EXPECT_EQ(writer.GetSpillMapEntry().basetime(), static_cast<uint64_t>(spill->createTimeMs()));
  ASSERT_OK_AND_ASSIGN(auto layout, standin::ReadSegmentLayout(written.file));
  ASSERT_OK_AND_ASSIGN(auto rows, standin::ReadSegmentRows(written.file, layout));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values[0].bytes, indexed);
  EXPECT_EQ(rows[0].values[1].bytes, plain);
  const std::string& rowIndex = rows[0].values[0].rowIndex;
  // A stored row index is a 4-byte header size, the RowIndexHeader message and then a block in the
  // key index's format.
  const uint32_t headerSize = fs::LoadLE<uint32_t>(rowIndex.data());
  fs::RowIndexHeader header;
  ASSERT_TRUE(header.ParseFromArray(rowIndex.data() + 4, static_cast<int>(headerSize)));
  EXPECT_EQ(header.baserowtime().time(), 5000u);
  const std::string block = rowIndex.substr(4 + headerSize);
  // The block's last word is its restart count. Adding 4 before dividing rounds up, so 6 keys give
  // 2 restarts.
  EXPECT_EQ(fs::LoadLE<uint32_t>(&block[block.size() - 4]), (index.keys().size() + 4) / 5)
      << "one restart in five entries";
  EXPECT_FALSE(rows[0].values[1].rowMeta.empty());
}

}  // namespace
}  // namespace vorn::test
