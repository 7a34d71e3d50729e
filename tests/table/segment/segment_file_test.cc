// The files that the writer's regions make, read back by the stand-in's own reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/byte_order.h"
#include "standin/table/segment_reader.h"
#include "support/status_matchers.h"
#include "table/segment/segment_fixture.h"

namespace vorn::test {
namespace {

using fs::SpillWriteRegion;
using testing::ElementsAre;
using testing::Field;

constexpr int32_t kPlain = 1;
constexpr int32_t kSecond = 2;
constexpr int32_t kPacked = 3;

struct ReadBack {
  standin::SegmentLayout layout;
  std::vector<standin::SegmentRow> rows;
};

// The second triple's offset of a format-2 key entry.
struct SpillKeyEntryDescOf {
  // A 4-byte head and the 4-byte family word come first, so the word at byte 8 is the offset of
  // the entry's first value.
  explicit SpillKeyEntryDescOf(const std::string& entry)
      : offset(fs::LoadLE<uint32_t>(&entry[4 + 4])) {}
  uint32_t offset;
};

// A function that returns a value cannot use the ASSERT macros, so a failed read is recorded here
// and an empty result handed back. Callers check the row count before they index into the rows.
ReadBack Read(const WrittenSegment& written) {
  auto layout = standin::ReadSegmentLayout(written.file);
  EXPECT_OK(layout);
  if (!layout.ok()) return {};
  auto rows = standin::ReadSegmentRows(written.file, *layout);
  EXPECT_OK(rows);
  return {*layout, rows.ok() ? *rows : std::vector<standin::SegmentRow>{}};
}

TEST(SegmentFile, FullLoadLayoutReadsBackRowForRow) {
  FakeSchema schema;
  schema.Add(kPlain).Add(kSecond).Add(kPacked, false, fs::FCT_LZ4);
  auto spill = MakeSpill({kPlain, kSecond, kPacked}, &schema);
  FakeTimeRanges ranges;
  constexpr int kRows = 1000;
  for (int i = 0; i < kRows; ++i) {
    // Each value is longer than the 32 bytes that may lie inline, so all three families get data
    // of their own. The changing letters and lengths would expose a value read from a neighbour's
    // place.
    AddRow(*spill, RowKey(i),
           {{kPlain, std::string(33, 'a' + i % 26)},
            {kSecond, std::string(100 + i % 7, 'b')},
            {kPacked, std::string(200, 'c')}});
    for (int32_t family : {kPlain, kSecond, kPacked}) ranges.Widen(family, 1000 + i);
  }
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment written,
      WriteSegment(*spill, {.familyInfo = &ranges, .uuid = "table-uuid"}, &writer));

  EXPECT_EQ(written.file.substr(0, 4), "SPIL");
  const ReadBack read = Read(written);
  const fs::SpillMapEntry& stored = read.layout.entry;
  // The file header takes 12 bytes and the key index follows it directly.
  EXPECT_EQ(stored.keyindexoffset(), 12u);
  EXPECT_EQ(read.layout.keyIndexLength, stored.keyindexlength());
  // The header's third word packs the map entry's length into 16 bits above a low byte, which
  // holds the spill number.
  EXPECT_EQ(read.layout.entryLength, (fs::LoadLE<uint32_t>(&written.file[8]) >> 8) & 0xFFFF);
  EXPECT_EQ(read.layout.entryLength, writer.mapEntryLength());
  EXPECT_EQ(read.layout.spillNumber, 0u);
  EXPECT_EQ(stored.fid().cid(), kSegmentFid.cid) << "a full load keeps the container id";
  EXPECT_EQ(stored.uuid(), "table-uuid");
  // Usage and the Bloom filter are missing from the entry stored in a full load's file. They
  // appear only in the entry the writer hands back, checked further down.
  EXPECT_FALSE(stored.has_usage());
  EXPECT_FALSE(stored.has_bloomfilter());
  EXPECT_GT(read.layout.index.size(), 1u);
  for (size_t block = 0; block < read.layout.index.size(); ++block) {
    ASSERT_OK_AND_ASSIGN(auto parsed, standin::ReadSegmentBlock(written.file, read.layout, block));
    EXPECT_GE(parsed.rows.size(), 10u);
    // One restart for five rows, rounded up: 12 rows give 16 / 5 = 3.
    EXPECT_EQ(parsed.restarts.size(), (parsed.rows.size() + 4) / 5);
  }

  ASSERT_EQ(stored.familyentries_size(), 3);
  const auto& plain = stored.familyentries(0);
  const auto& second = stored.familyentries(1);
  const auto& packed = stored.familyentries(2);
  // Family data starts at 512 KiB, which leaves the space before it to the header, index and map
  // entry. Uncompressed families follow one another without a gap, while a compressed one starts
  // on a 64 KiB boundary.
  EXPECT_EQ(plain.dataoffset(), 0x80000u);
  EXPECT_EQ(second.dataoffset(), plain.dataoffset() + plain.datalength()) << "no gap";
  EXPECT_EQ(packed.dataoffset() % 0x10000, 0u);
  EXPECT_GT(packed.dataoffset(), second.dataoffset() + second.datalength() - 1);
  // Rows were widened with 1000 + i, so each family covers 1000 to 1999.
  for (const auto& family : stored.familyentries()) {
    EXPECT_EQ(family.timerange().mints(), 1000);
    EXPECT_EQ(family.timerange().maxts(), 1000 + kRows - 1);
  }

  ASSERT_EQ(read.rows.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    const standin::SegmentRow& row = read.rows[i];
    EXPECT_EQ(row.key, RowKey(i));
    ASSERT_EQ(row.values.size(), 3u);
    EXPECT_EQ(row.values[0].bytes, std::string(33, 'a' + i % 26));
    EXPECT_EQ(row.values[1].bytes, std::string(100 + i % 7, 'b'));
    EXPECT_EQ(row.values[2].bytes, std::string(200, 'c'));
  }

  const fs::SpillMapEntry& imported = writer.GetSpillMapEntry();
  EXPECT_EQ(imported.usage().numrows(), static_cast<uint64_t>(kRows));
  EXPECT_EQ(imported.usage().numlogicalblocks(), 2u) << "one per flush region reported";
  EXPECT_EQ(imported.bloomfilter().size(), 1000u);
  // With the larger filter switched off, its size stays at 1000 bytes, and 8000 bits over 1000
  // rows make 8 for each key.
  EXPECT_EQ(imported.bloombitsperkey(), 8u);
  // A Bloom filter may report absent keys as present but must not miss one that was added. The
  // imported filter is put into a layout by hand because the file holds none.
  for (int i = 0; i < kRows; ++i) {
    EXPECT_TRUE(standin::SegmentMayContain({.entry = imported, .bloom = imported.bloomfilter()},
                                           RowKey(i)));
  }
}

TEST(SegmentFile, RegionsComeInTheirOrderWithTheirStates) {
  FakeSchema schema;
  schema.Add(kPlain).Add(kPacked, false, fs::FCT_ZLIB);
  auto spill = MakeSpill({kPlain, kPacked}, &schema);
  FakeTimeRanges ranges;
  AddRow(*spill, "a", {{kPlain, std::string(40, 'x')}, {kPacked, std::string(50, 'y')}});
  ranges.Widen(kPlain, 1);
  ranges.Widen(kPacked, 1);
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &writer));
  using R = WrittenRegion;
  // State and flags are matched together, so a region with the right state but the wrong kind of
  // write still fails.
  auto is = [](std::string state, uint8_t flags) {
    return testing::AllOf(Field(&R::state, state), Field(&R::flags, flags));
  };
  // Family data comes first and is flushed before the header, index and map entry that lead to it.
  // Each of the two families has its own region, and the key index takes two parts and an empty
  // region without flags. The Bloom step brings a second flush, after the map entry.
  EXPECT_THAT(written.regions,
              ElementsAre(is("StateGetFamily", SpillWriteRegion::kUncompressed),
                          is("StateGetFamily", SpillWriteRegion::kCompressed),
                          is("StateGetFamily", SpillWriteRegion::kFlush),
                          is("StateGetSpillHeader", SpillWriteRegion::kUncompressed),
                          is("StateGetKeyIndex", SpillWriteRegion::kUncompressed),
                          is("StateGetKeyIndex", SpillWriteRegion::kUncompressed),
                          is("StateGetKeyIndex", 0),
                          is("StateGetSpillMapEntry", SpillWriteRegion::kUncompressed),
                          is("StateCreateBloomFilterInSortedBucket", SpillWriteRegion::kFlush),
                          is("StateUpdateSpillMapEntry", SpillWriteRegion::kLast)));
  EXPECT_EQ(written.regions[0].offset, 0x80000u);
  // The first family fills only 40 bytes from 0x80000, yet the compressed one skips to the next
  // boundary. Its padding then fills its own 64 KiB up to 0xA0000.
  EXPECT_EQ(written.regions[1].offset, 0x90000u) << "a compressed family on the next 64 KiB";
  EXPECT_EQ(written.regions[1].compressionType, fs::FCT_ZLIB);
  EXPECT_EQ(written.regions[1].offset + written.regions[1].length + written.regions[1].padLength,
            0xA0000u);
  EXPECT_EQ(written.regions[3].offset, 0u);
  EXPECT_EQ(written.regions[4].offset, 12u);
  EXPECT_STREQ(writer.GetState(), "StateUpdateSpillMapEntry");
  // The region marked last ends the sequence, and asking for another is an error rather than an
  // empty region.
  fs::SpillWriteRegion after;
  EXPECT_THAT(writer.GetNextWriteRegion(&after), StatusIs(EINVAL));
}

TEST(SegmentFile, SmallValuesLieInlineAndTheRestInFamilyData) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  FakeTimeRanges ranges;
  ranges.Widen(kPlain, 3);
  // The limit is tested from both sides: 32 bytes still lie inline and 33 go to the family data.
  AddRow(*spill, "inline", {{kPlain, std::string(32, 'i')}});
  AddRow(*spill, "region", {{kPlain, std::string(33, 'r')}});
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &writer));
  const ReadBack read = Read(written);
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_TRUE(read.rows[0].values[0].isInline);
  // A head of 4 bytes, one triple of 12 and the 32 value bytes make 48. Without the inline bytes
  // the entry shrinks to 16.
  EXPECT_EQ(read.rows[0].keyEntry.size(), 4u + 12 + 32);
  EXPECT_FALSE(read.rows[1].values[0].isInline);
  EXPECT_EQ(read.rows[1].keyEntry.size(), 16u) << "one value in the family data";
  EXPECT_EQ(read.rows[1].values[0].bytes, std::string(33, 'r'));
  // Inline bytes do not count towards the family's data, so only the second row's 33 are recorded.
  EXPECT_EQ(read.layout.entry.familyentries(0).datalength(), 33u);
}

TEST(SegmentFile, IncrementalLoadStoresTheWholeBloomFilter) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  FakeTimeRanges ranges;
  ranges.Widen(kPlain, 1);
  // At 7 bits for each key, 2000 rows need 1750 bytes. That is above the 1000-byte minimum, so the
  // stored filter and its imported copy differ in length.
  constexpr int kRows = 2000;
  for (int i = 0; i < kRows; ++i) AddRow(*spill, RowKey(i), {{kPlain, "v" + std::to_string(i)}});
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges, .bloomOn = true}, &writer));
  const ReadBack read = Read(written);
  const fs::SpillMapEntry& stored = read.layout.entry;
  // Here the container id in the stored fid is replaced by 0xFFFFFFFF, while cinum keeps its
  // value.
  EXPECT_EQ(stored.fid().cid(), 0xFFFFFFFFu);
  EXPECT_EQ(stored.fid().cinum(), kSegmentFid.cinum);
  EXPECT_EQ(stored.bloomsize(), 1750u);
  EXPECT_EQ(stored.bloombitsperkey(), 7u);
  EXPECT_EQ(standin::SegmentBloomProbes(read.layout), 4);
  // The filter lies right behind the map entry, which itself follows the 12-byte header and the
  // key index.
  EXPECT_EQ(stored.bloomoffset(), 12 + stored.keyindexlength() + read.layout.entryLength);
  ASSERT_EQ(read.layout.bloom.size(), 1750u);
  for (int i = 0; i < kRows; ++i) EXPECT_TRUE(standin::SegmentMayContain(read.layout, RowKey(i)));
  int strangers = 0;
  // These 2000 keys were not added. With 7 bits a key and 4 probes, an ideal hash would let about
  // 3.6 percent through, some 72 keys, so the bound of 400 leaves ample room.
  for (int i = kRows; i < 2 * kRows; ++i)
    strangers += standin::SegmentMayContain(read.layout, RowKey(i));
  EXPECT_LT(strangers, kRows / 5) << "the filter tells most absent keys";
  // The imported copy is the first 1000 bytes of the full filter, not a smaller filter built
  // separately.
  EXPECT_EQ(writer.GetSpillMapEntry().bloomfilter(), read.layout.bloom.substr(0, 1000));
  ASSERT_OK_AND_ASSIGN(auto found,
                       standin::FindSegmentRow(written.file, read.layout, RowKey(1234)));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->values[0].bytes, "v1234");
}

TEST(SegmentFile, LatestOnlyFamilyHasNoTimeRange) {
  FakeSchema schema;
  schema.Add(kPlain).Add(kSecond);
  auto spill = MakeSpill({kPlain, kSecond}, &schema);
  FakeTimeRanges ranges;
  for (int64_t timestamp : {5, 9}) ranges.Widen(kPlain, timestamp);
  ranges.Touch(kSecond);  // its cells all took the latest time
  AddRow(*spill, "k", {{kPlain, std::string(40, 'p')}, {kSecond, std::string(40, 's')}});
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &writer));
  const fs::SpillMapEntry& entry = writer.GetSpillMapEntry();
  ASSERT_EQ(entry.familyentries_size(), 2);
  EXPECT_EQ(entry.familyentries(0).timerange().mints(), 5);
  EXPECT_EQ(entry.familyentries(0).timerange().maxts(), 9);
  // The family is still listed, but without a range, which the reading helpers take as overlapping
  // every read.
  EXPECT_FALSE(entry.familyentries(1).has_timerange());
}

TEST(SegmentFile, EmptySegmentStillHasIndexAndEntry) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written, WriteSegment(*spill, {}, &writer));
  const ReadBack read = Read(written);
  // The index and the data part are each an empty block of 8 bytes: one restart offset and a count
  // of 1.
  EXPECT_EQ(read.layout.keyIndexLength, 16u);
  EXPECT_EQ(read.layout.entry.indexblocksize(), 8u);
  EXPECT_EQ(read.layout.entry.familyentries_size(), 0);
  EXPECT_TRUE(read.rows.empty());
  // These are the ten regions of a two-family segment less the two for family data; the flush
  // stays although nothing came before it.
  EXPECT_EQ(written.regions.size(), 8u)
      << "flush, header, two index parts, empty, entry, flush, last";
  EXPECT_EQ(writer.GetSpillMapEntry().bloombitsperkey(), 8000u);
}

TEST(SegmentFile, OneBlockIndexEndsWithTheEmptyBlock) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  // Seven short rows fit into a single block, so the index has one entry and the empty block
  // directly follows the data block.
  for (int i = 0; i < 7; ++i) AddRow(*spill, RowKey(i), {{kPlain, std::string(50, 'v')}});
  fs::SpillWriter writer;
  FakeTimeRanges ranges;
  ranges.Widen(kPlain, 1);
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &writer));
  const ReadBack read = Read(written);
  ASSERT_EQ(read.layout.index.size(), 1u);
  const uint32_t block = read.layout.index[0].blockSize;
  // The length has three parts: the index block, the one data block and the 8 bytes of the empty
  // block.
  EXPECT_EQ(read.layout.keyIndexLength, read.layout.entry.indexblocksize() + block + 8);
  const uint64_t emptyBlock = read.layout.dataRegionOffset + block;
  EXPECT_EQ(fs::LoadLE<uint32_t>(&written.file[emptyBlock]), 0u);
  EXPECT_EQ(fs::LoadLE<uint32_t>(&written.file[emptyBlock + 4]), 1u);
  // Nothing follows the last block, so its index key is a short successor rather than a separator:
  // the first byte, r, is raised to s and the rest dropped.
  EXPECT_EQ(read.layout.index[0].key, "s") << "the short successor of the last key";
}

TEST(SegmentFile, EntryBeyondItsRoomIsRefused) {
  FakeSchema schema;
  const std::vector<int32_t> families = schema.AddFamilies(120);
  auto spill = MakeSpill(families, &schema);
  FakeTimeRanges ranges;
  // A key entry with 65 values is refused, so the 120 families are spread over two rows of 60. Row
  // 0 takes families 0 to 59 and row 1 takes 60 to 119.
  for (int row = 0; row < 2; ++row) {
    spill->StartRow(RowKey(row));
    for (int i = 0; i < 60; ++i) {
      const int32_t family = families[row * 60 + i];
      ranges.Widen(family, INT64_MAX - 1);
      ranges.Widen(family, INT64_MIN + 1);
      ASSERT_OK(spill->AddData(family, std::string(100, 'x'), nullptr));
    }
    ASSERT_TRUE(spill->FinishRow(nullptr));
  }
  fs::SpillWriter writer;
  bool needNewFile = false;
  // The refusal comes from Init, before a single region is handed out, so the caller has written
  // nothing yet. A writer whose Init failed must then refuse to give regions.
  EXPECT_THAT(writer.Init(spill.get(), {.familyInfo = &ranges}, &needNewFile), StatusIs(E2BIG));
  fs::SpillWriteRegion region;
  EXPECT_THAT(writer.GetNextWriteRegion(&region), StatusIs(EINVAL));
}

TEST(SegmentFile, RowsOutOfOrderAreRefused) {
  FakeSchema schema;
  schema.Add(kPlain);
  for (const auto& keys :
       {std::vector<std::string>{"b", "a"}, std::vector<std::string>{"a", "a"}}) {
    auto spill = MakeSpill({kPlain}, &schema);
    for (const std::string& key : keys) AddRow(*spill, key, {{kPlain, "v"}});
    fs::SpillWriter writer;
    bool needNewFile = false;
    EXPECT_THAT(writer.Init(spill.get(), {}, &needNewFile), StatusIs(EINVAL));
  }
}

TEST(SegmentFile, ExistingFileIsReusedBehindItsSegments) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  AddRow(*spill, "k", {{kPlain, std::string(40, 'v')}});
  fs::SpillWriter writer;
  // It starts as true so that the false checked below must have come from Init.
  bool needNewFile = true;
  // Both ends are deliberately unaligned. The metadata end of 9000 is rounded up to 0x4000, the
  // next multiple of 8 KiB, and the data end of 0x80001 to 0x90000, the next multiple of 64 KiB.
  ASSERT_OK(writer.Init(spill.get(),
                        {.segFid = kSegmentFid,
                         .spillId = 3,
                         .existingFid = kSegmentFid,
                         .existingMetaEnd = 9000,
                         .existingDataEnd = 0x80001},
                        &needNewFile));
  EXPECT_FALSE(needNewFile);
  ASSERT_OK_AND_ASSIGN(WrittenSegment written, TakeRegions(writer));
  EXPECT_EQ(written.regions[0].offset, 0x90000u);
  EXPECT_EQ(written.regions[2].offset, 0x4000u) << "the header on the next 8 KiB";
  EXPECT_EQ(writer.GetSpillMapEntry().keyindexoffset(), 0x4000u + 12);
  // The spill number given to Init ends up in the low byte of the header's third word.
  EXPECT_EQ(fs::LoadLE<uint32_t>(&written.file[0x4000 + 8]) & 0xFF, 3u);
}

TEST(SegmentFile, ValuesByReferenceRecordTheirRangeOfTheBackingFile) {
  FakeSchema schema;
  schema.Add(kPlain).Add(kSecond);
  const fs::Fid backing{kSegmentFid.cid, 500, 3};
  // The spill is created directly because it needs the fid of the backing file, where the values
  // already lie.
  ASSERT_OK_AND_ASSIGN(auto spill, fs::Spill::Create(std::vector<int32_t>{kPlain, kSecond}, &schema,
                                                     true, &backing, false));
  spill->StartRow("a");
  // Only an offset and a length are given, and no bytes are copied into the spill.
  ASSERT_OK(spill->AddDataPointer(kPlain, 4096, 100));
  ASSERT_TRUE(spill->FinishRow(nullptr));
  spill->StartRow("b");
  ASSERT_OK(spill->AddDataPointer(kPlain, 8192, 50));
  ASSERT_TRUE(spill->FinishRow(nullptr));
  FakeTimeRanges ranges;
  ranges.Widen(kPlain, 1);
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges, .bloomOn = true}, &writer));
  EXPECT_EQ(written.regions[0].state, "StateGetFamily");
  EXPECT_EQ(written.regions[0].length, 0u) << "no family data of its own";
  ASSERT_OK_AND_ASSIGN(const standin::SegmentLayout layout,
                       standin::ReadSegmentLayout(written.file));
  const fs::SpillMapEntry& stored = layout.entry;
  ASSERT_EQ(stored.familyentries_size(), 1);
  EXPECT_EQ(stored.familyentries(0).dataoffset(), 4096u);
  // The range runs from the first value's start to the last one's end, 4096 to 8242. Its length of
  // 4146 therefore includes the gap between the two values.
  EXPECT_EQ(stored.familyentries(0).datalength(), 8192u + 50 - 4096);
  EXPECT_EQ(stored.backingbucketfid().cid(), 0xFFFFFFFFu) << "the same container as the file";
  EXPECT_EQ(stored.backingbucketfid().cinum(), 500u);
  const std::string second(spill->lastRow()->entryView());
  // The key entry holds an offset relative to the family's dataoffset, so a reader must add 4096
  // to find the value in the backing file.
  EXPECT_EQ(SpillKeyEntryDescOf(second).offset, 8192u - 4096) << "from the family's first range";
}

TEST(SegmentFile, LargeEntriesPutTheBloomCopyIntoAnExtension) {
  FakeSchema schema;
  // Forty families with extreme times make the map entry so large that it would reach 2016 bytes
  // with the 1000-byte filter added.
  const std::vector<int32_t> families = schema.AddFamilies(40);
  auto spill = MakeSpill(families, &schema);
  FakeTimeRanges ranges;
  spill->StartRow("k");
  for (int32_t family : families) {
    ranges.Widen(family, INT64_MIN + 1);
    ranges.Widen(family, INT64_MAX - 1);
    ASSERT_OK(spill->AddData(family, std::string(40, 'v'), nullptr));
  }
  ASSERT_TRUE(spill->FinishRow(nullptr));
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written, WriteSegment(*spill,
                                                            {.segFid = kSegmentFid,
                                                             .familyInfo = &ranges,
                                                             .allowExtension = true,
                                                             .sameContainer = true},
                                                            &writer));
  const ReadBack read = Read(written);
  EXPECT_EQ(read.layout.entry.fid().cid(), 0xFFFFFFFFu) << "the same container as the segfid";
  const fs::SpillMapEntry& entry = writer.GetSpillMapEntry();
  ASSERT_GE(entry.ByteSizeLong() + 1000, 2016u);
  // With extensions allowed, the filter moves as a whole: the main entry goes without it and the
  // extension carries it.
  EXPECT_FALSE(entry.has_bloomfilter());
  const fs::SpillMapEntry* extension = writer.GetSpillMapEntryExtn();
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->bloomfilter().size(), 1000u);
  // The extension repeats the main entry's fid, container placeholder included, because merging
  // refuses an extension whose fid does not match.
  EXPECT_EQ(extension->fid().cid(), 0xFFFFFFFFu);
  EXPECT_EQ(extension->fid().cinum(), kSegmentFid.cinum);

  // The same spill is written a second time by a new writer, this time without leave to use an
  // extension. The large entry then keeps its filter and is not refused.
  fs::SpillWriter refused;
  ASSERT_OK_AND_ASSIGN(WrittenSegment plain,
                       WriteSegment(*spill, {.familyInfo = &ranges}, &refused));
  EXPECT_EQ(refused.GetSpillMapEntryExtn(), nullptr) << "no extension unless allowed";
  EXPECT_EQ(refused.GetSpillMapEntry().bloomfilter().size(), 1000u);
}

TEST(SegmentFile, TheStandInsReaderRefusesDamagedFiles) {
  FakeSchema schema;
  schema.Add(kPlain);
  auto spill = MakeSpill({kPlain}, &schema);
  for (int i = 0; i < 40; ++i) AddRow(*spill, RowKey(i), {{kPlain, "value" + std::to_string(i)}});
  FakeTimeRanges ranges;
  ranges.Widen(kPlain, 1);
  fs::SpillWriter writer;
  ASSERT_OK_AND_ASSIGN(WrittenSegment written,
                       WriteSegment(*spill, {.familyInfo = &ranges, .bloomOn = true}, &writer));
  // With no family data the file is small and consists of metadata, so most random changes strike
  // bytes the reader has to interpret.
  ASSERT_LT(written.file.size(), 0x80000u) << "all inline: no family data";
  std::mt19937 random(32);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string file = written.file;
    for (int flips = 1 + random() % 3; flips > 0; --flips) {
      file[random() % file.size()] = static_cast<char>(random());
    }
    // About half of the rounds also cut the file short. At least one byte is left, since the
    // remainder is below the size.
    file.resize(file.size() - random() % 2 * (random() % file.size()));
    auto layout = standin::ReadSegmentLayout(file);
    // Damage found in the layout must be reported as EBADMSG. Damage that gets past it may still
    // be caught while the rows are read, and both count as refused.
    if (!layout.ok()) {
      EXPECT_THAT(layout, StatusIs(EBADMSG));
      ++refused;
      continue;
    }
    auto rows = standin::ReadSegmentRows(file, *layout);
    refused += rows.ok() ? 0 : 1;
    // The answer does not matter here; the lookup only has to cope with a filter and sizes taken
    // from a damaged file.
    standin::SegmentMayContain(*layout, RowKey(3));
  }
  // Some changes leave a readable file, for instance inside a value, so only a lower bound on the
  // refusals can be asked for.
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace vorn::test
