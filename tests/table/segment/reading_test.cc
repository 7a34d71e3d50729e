// The reading helpers, on good entries, damaged ones and random bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/byte_order.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "table/segment/spill_reading.h"

namespace vorn::fs {
namespace {

using test::LogCapture;

// Fixed little-endian words let the tests spell out an entry's bytes whatever the host's byte
// order is.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (uint32_t word : words) AppendLE(&bytes, word);
  return bytes;
}

// The value count sits in the low 10 bits and the inline length above them: Head(2, 3) is 2 + 3 *
// 1024 = 3074.
constexpr uint32_t Head(uint32_t n, uint32_t inlineLength) { return n | inlineLength << 10; }

// Two values: one inline with a row index, one in the family data.
std::string EntryWithSections(bool withMeta) {
  // A head word is followed by one triple of family, offset and length for each value, 4 + 24
  // bytes here. The two top bits of the first family word carry the inline and row-index marks.
  std::string entry = Words({Head(2, 3), 7 | 1u << 31 | 1u << 30, 0, 3, 8, 100, 50});
  entry += "abc";
  // Only the first value has a row index, so there is one size word before its bytes. The row meta
  // has a size for both values, 2 and 1, and then their bytes. The whole entry is 31 + 8 + 11 = 50
  // bytes.
  entry += Words({4}) + "RIDX";
  if (withMeta) entry += Words({2, 1}) + "MMm";
  return entry;
}

TEST(ParseKeyEntry, DecodesBothSections) {
  // Formats 1 and 2 must decode these same bytes alike.
  for (int format : {1, 2}) {
    const std::string entry = EntryWithSections(true);
    SpillKeyEntryDesc desc;
    char inlineArea[8] = {};
    char sections[64] = {};
    ASSERT_TRUE(ParseKeyEntry(format, entry, &desc, inlineArea, true, sections));
    EXPECT_EQ(desc.count(), 2u);
    EXPECT_EQ(desc.inlineLength(), 3u);
    EXPECT_EQ(desc.values[0].familyId(), 7);
    EXPECT_TRUE(desc.values[0].isInline());
    EXPECT_TRUE(desc.values[0].hasRowIndex());
    EXPECT_EQ(desc.values[1].offset, 100u);
    EXPECT_EQ(std::string(inlineArea, 3), "abc");
    // The sections start after the head, the triples and the inline bytes, at 31, and are copied
    // out as one piece with their size words. The length is given explicitly because those words
    // contain zero bytes.
    EXPECT_EQ(std::string(sections, entry.size() - 31), entry.substr(4 + 24 + 3));
  }
}

TEST(ParseKeyEntry, RefusesWhatDoesNotAddUp) {
  const std::string good = EntryWithSections(true);
  std::string inflated = good;
  StoreLE<uint32_t>(&inflated[4 + 24 + 3], 400);  // a row-index size beyond the input
  std::string metaInflated = good;
  // Offset 43 holds the second row-meta size. Added to the first in 32 bits, 2 + 0xFFFFFFFF would
  // wrap to 1 and look as if it fitted, so the sum must not be taken that way.
  StoreLE<uint32_t>(&metaInflated[4 + 24 + 3 + 8 + 4], 0xFFFFFFFF);
  // Most cases break one size rule at a time. Head(2, 10) needs 4 + 24 + 10 = 38 bytes and gets
  // 30. Head(65, 0) needs 784 and gets 804, so there the count itself must be refused. The
  // untouched good entry fails when its 19 section bytes meet a target of 10, or when the format
  // is unknown. The last case is an unfinished varint, which does not parse as a protobuf message.
  const struct {
    std::string entry;
    int format;
    size_t sectionRoom;
    const char* line;
  } cases[] = {
      {std::string(15, '\0'), 2, 64, "Invalid Key entry of sz 15"},
      {Words({Head(2, 10)}) + std::string(26, '\0'), 2, 64,
       "Invalid Key entry sz 30 found, expectedSz at least 38"},
      {Words({Head(65, 0)}) + std::string(800, '\0'), 2, 64, "Invalid Key entry sz"},
      {inflated, 2, 64, "Invalid Key entry sz"},
      {metaInflated, 2, 64, "Invalid Key entry sz"},
      {good.substr(0, good.size() - 1), 2, 64, "Invalid Key entry sz"},
      {good, 2, 10, "Invalid Key entry sz"},  // the target is too small
      {good, 3, 64, "Invalid fmtversion 3"},
      {"\xff\xff\xff", 0, 64, "Invalid key entry"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps an earlier case's line from satisfying this one.
    LogCapture log(Module::BulkLoadClient, TraceLevel::kError);
    SpillKeyEntryDesc desc;
    std::vector<char> sections(c.sectionRoom);
    char inlineArea[160];
    EXPECT_FALSE(ParseKeyEntry(c.format, c.entry, &desc, inlineArea, true, sections)) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
  SpillKeyEntryDesc desc;
  char small[2];
  // The entry has 3 inline bytes and the target holds 2. The sections are not asked for, so only
  // the inline area can cause the refusal.
  EXPECT_FALSE(ParseKeyEntry(2, good, &desc, small, false, {})) << "the inline area too small";
}

TEST(ParseKeyEntry, SectionsEndingAfterTheRowIndexHaveNoRowMeta) {
  const std::string entry = EntryWithSections(false);
  SpillKeyEntryDesc desc;
  char sections[64];
  // An empty inline target means the bytes are not wanted: the entry has 3 of them and still
  // parses, while a target that is merely too short is refused.
  ASSERT_TRUE(ParseKeyEntry(2, entry, &desc, {}, true, sections));
  RowMetaInfo info;
  // Eight bytes are the row index's size word and RIDX, which is as far as the sections were
  // filled. Missing row meta shows up here as false and not as a parse failure.
  EXPECT_FALSE(RowMetaInfoRead(desc, std::span(sections).first(8), 0, 0, &info));
}

TEST(ParseKeyEntry, FormatZeroIsTheMessage) {
  SpillKeyEntry message;
  auto* value = message.add_familyvalues();
  // Bit 30 is set on purpose. It must be dropped from the id and must not be taken for the
  // row-index mark, which the binary formats keep in the top bits.
  value->set_familyid(3 | 1 << 30);
  value->set_valueoffset(2);
  value->set_valuelength(5);
  value->set_isinline(true);
  // The value is bytes 2 to 6 of this area. The whole area of 8 bytes is copied, so the value's
  // offset still holds in the target.
  message.set_inlinevalue("..inline");
  SpillKeyEntryDesc desc;
  char inlineArea[16];
  ASSERT_TRUE(ParseKeyEntry(0, message.SerializeAsString(), &desc, inlineArea, true, {}));
  EXPECT_EQ(desc.count(), 1u);
  EXPECT_EQ(desc.values[0].familyId(), 3) << "30 bits of the id are kept";
  EXPECT_TRUE(desc.values[0].isInline());
  EXPECT_FALSE(desc.values[0].hasRowIndex());
  EXPECT_EQ(desc.inlineLength(), 8u);
  EXPECT_EQ(std::string(inlineArea + 2, 5), "inlin");
}

TEST(ParseKeyEntry, RandomBytesStayInsideInputAndTargets) {
  LogCapture log;  // thousands of refusals
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(24);
  const std::string good = EntryWithSections(true);
  for (int round = 0; round < 20000; ++round) {
    std::string entry;
    // Even rounds use random bytes, many with a plausible head so that parsing gets beyond the
    // first checks. Odd rounds change one byte of a good entry and then cut it or extend it by up
    // to 7 bytes.
    if (round % 2 == 0) {
      entry.resize(random() % 96);
      for (char& byte : entry) byte = static_cast<char>(random());
      if (entry.size() >= 4 && random() % 2 == 0) {
        StoreLE<uint32_t>(entry.data(), Head(random() % 5, random() % 40));
      }
    } else {
      entry = good;
      entry[random() % entry.size()] = static_cast<char>(random());
      entry.resize(random() % (entry.size() + 8), '\x7f');
    }
    // Exactly sized buffers, so that the address sanitizer sees any byte beyond them.
    auto inlineArea = std::make_unique<char[]>(40);
    auto sections = std::make_unique<char[]>(48);
    SpillKeyEntryDesc desc;
    // The format cycles with 3 and the kind of input with 2, so both kinds meet formats 0, 1 and
    // 2.
    if (ParseKeyEntry(round % 3, entry, &desc, {inlineArea.get(), 40}, true,
                      {sections.get(), 48})) {
      RowMetaInfo info;
      // Value 2 lies past the count of the good entry, so an index out of range is tried as well.
      for (int value = 0; value < 3; ++value) {
        RowMetaInfoRead(desc, {sections.get(), 48}, value, 99, &info);
      }
    }
    KvMsg record;
    // The top bit of the key marks an extension record, so odd rounds take the merging path.
    record.mutable_key()->set_uintkey(round % 2 == 0 ? 5 : 5 | 0x80000000);
    record.set_value(entry);
    SpillMapEntry target;
    // An extension is refused early if its target has no fid; setting one lets the bytes reach the
    // later checks.
    target.mutable_fid()->set_cid(1);
    FillSpillMapEntry(record, 5, &target);
  }
}

KvMsg Record(uint32_t index, const SpillMapEntry& entry) {
  KvMsg record;
  record.mutable_key()->set_uintkey(index);
  record.set_value(entry.SerializeAsString());
  return record;
}

// This holds what a main record is refused without: a fid, and an id in its family entry.
SpillMapEntry MainEntry() {
  SpillMapEntry entry;
  entry.mutable_fid()->set_cid(2049);
  entry.mutable_fid()->set_cinum(77);
  entry.mutable_fid()->set_uniq(9);
  entry.set_keyindexlength(400);
  entry.add_familyentries()->set_familyid(1);
  return entry;
}

TEST(FillSpillMapEntry, TakesMainRecordsAndMergesExtensions) {
  LogCapture log(Module::BulkLoadClient, TraceLevel::kDebug);
  SpillMapEntry entry;
  ASSERT_TRUE(FillSpillMapEntry(Record(4, MainEntry()), 4, &entry));
  // MainEntry leaves isempty unset, so filling the entry must set it to false explicitly.
  EXPECT_TRUE(entry.has_isempty());
  EXPECT_FALSE(entry.isempty());

  SpillMapEntry extension;
  *extension.mutable_fid() = MainEntry().fid();
  extension.set_bloomfilter(std::string(1000, 'b'));
  // The record's key is the same index 4 with the top bit set. The merge adds the Bloom filter and
  // must leave the index length and families of the main record in place.
  ASSERT_TRUE(FillSpillMapEntry(Record(4 | 0x80000000, extension), 4, &entry));
  EXPECT_EQ(entry.bloomfilter().size(), 1000u);
  EXPECT_EQ(entry.keyindexlength(), 400u);
  EXPECT_EQ(entry.familyentries_size(), 1);
  EXPECT_TRUE(log.Contains("merging spillMapEntry 4 spillFid 2049.77.9"));
  EXPECT_FALSE(FillSpillMapEntry(Record(5, MainEntry()), 4, &entry)) << "another entry's record";
}

TEST(FillSpillMapEntry, RefusesDamagedRecords) {
  SpillMapEntry noFid = MainEntry();
  noFid.clear_fid();
  SpillMapEntry noFamilyId = MainEntry();
  // The first family entry has its id and this second one lacks it, so checking the first alone
  // would not be enough.
  noFamilyId.add_familyentries()->set_dataoffset(3);
  SpillMapEntry extension;
  *extension.mutable_fid() = MainEntry().fid();
  extension.set_bloomfilter("b");
  SpillMapEntry otherUniq = extension;
  otherUniq.mutable_fid()->set_uniq(10);
  SpillMapEntry noBloom = extension;
  noBloom.clear_bloomfilter();
  SpillMapEntry empty = MainEntry();
  empty.set_isempty(true);
  KvMsg garbage;
  garbage.mutable_key()->set_uintkey(4);
  // These bytes open a length-delimited field whose length breaks off, so protobuf cannot parse
  // them, whether they come as a main or an extension record.
  garbage.set_value("\x0a\xff");
  KvMsg garbageExtension = garbage;
  garbageExtension.mutable_key()->set_uintkey(4 | 0x80000000);
  const uint32_t ext = 4 | 0x80000000;
  const struct {
    KvMsg record;
    // The slot is what the target holds before the call. Extension cases need a filled one, since
    // the outcome depends on the main entry already there.
    SpillMapEntry slot;
    const char* line;
  } cases[] = {
      {garbage, {}, "Invalid SpillMapEntry: parse failed"},
      {Record(4, noFid), {}, "Invalid SpillMapEntry: no fid"},
      {Record(4, noFamilyId), {}, "Invalid SpillMapEntry: no familyId, for 1 FamilyEntry"},
      {Record(ext, extension), empty, "Invalid SpillMapEntry: empty spillmap entry has extension"},
      {Record(ext, extension), noFid, "Invalid SpillMapEntry: no fid"},
      {garbageExtension, MainEntry(), "Invalid SpillMapEntry: parse failed for extn entry"},
      {Record(ext, noFid), MainEntry(), "Invalid SpillMapEntry: no fid in extn entry"},
      {Record(ext, otherUniq), MainEntry(),
       "Invalid SpillMapEntries: fids mismatch smefid 2049.77.9 fid in spill entry 2049.77.10"},
      {Record(ext, noBloom), MainEntry(), "Invalid SpillMapEntry: no bloom in extn entry"},
  };
  for (const auto& c : cases) {
    LogCapture log(Module::BulkLoadClient, TraceLevel::kError);
    SpillMapEntry slot = c.slot;
    EXPECT_FALSE(FillSpillMapEntry(c.record, 4, &slot)) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
}

SpillMapEntry WithRanges(std::initializer_list<std::tuple<int, int64_t, int64_t>> families) {
  SpillMapEntry entry;
  for (const auto& [id, least, most] : families) {
    auto* family = entry.add_familyentries();
    family->set_familyid(id);
    // A least above most, such as {2, 1, 0}, asks for a family without a time range.
    if (least <= most) {
      family->mutable_timerange()->set_mints(least);
      family->mutable_timerange()->set_maxts(most);
    }
  }
  return entry;
}

TEST(TimeRanges, FamiliesAreFoundRoundTheList) {
  const SpillMapEntry entry = WithRanges({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  // The cursor is where the search starts, and a hit leaves it one past the family found. From 2,
  // family 3 is found at once and the cursor becomes 3; the next search then starts again at the
  // front.
  int cursor = 2;
  ASSERT_NE(FindFamilyEntry(&entry, 3, &cursor), nullptr);
  EXPECT_EQ(cursor, 3);
  ASSERT_NE(FindFamilyEntry(&entry, 1, &cursor), nullptr) << "wraps round";
  EXPECT_EQ(cursor, 1);
  // An unknown id must end the search after one round instead of circling on.
  EXPECT_EQ(FindFamilyEntry(&entry, 9, &cursor), nullptr);
  const SpillMapEntry none;
  EXPECT_EQ(FindFamilyEntry(&none, 1, &cursor), nullptr);
}

TEST(TimeRanges, OverlapAndExpiry) {
  const SpillMapEntry entry = WithRanges({{1, 10, 20}, {2, 1, 0}, {3, 100, 200}});
  const ReadConstraint read{{1, 2, 3}};
  // Ranges include both ends, so a read from 200 overlaps cells that end at 200. Expired means the
  // segment holds nothing at or after the read's start: 21 is past 20, while a read of 0 to 9
  // misses the cells but is not expired.
  const struct {
    TimeConstraintFamily family;
    bool overlaps;
    bool expired;
  } cases[] = {
      {{1, 21, 30}, false, true},  // after the segment's cells
      {{1, 0, 9}, false, false},   // before them
      {{1, 15, 16}, true, false},
      {{2, 50, 60}, true, false},  // no range overlaps every read, and never expires
      {{3, 200, 300}, true, false},
      {{9, 0, 1}, false, true},  // a family the segment does not hold
  };
  for (const auto& c : cases) {
    TimeConstraint tc = {c.family};
    EXPECT_EQ(CheckOverlapAndUpdateTimeConstraint(&read, &entry, &tc), c.overlaps)
        << c.family.familyId << " " << c.family.minTs;
    EXPECT_EQ(tc[0].matched, c.overlaps);
    // An overlap also raises maxTs to INT64_MAX; without one the constraint keeps its own upper
    // end.
    EXPECT_EQ(tc[0].maxTs == INT64_MAX, c.overlaps);
    // The call above may have changed the constraint, so the expiry check starts from a new copy.
    tc = {c.family};
    EXPECT_EQ(CheckExpired(&read, &entry, &tc), c.expired) << c.family.familyId;
  }
  TimeConstraint unnamed = {{1, 15, 16}};
  // The times would overlap family 1, but the read names only family 3, so the constraint does not
  // count.
  const ReadConstraint other{{3}};
  EXPECT_FALSE(CheckOverlapAndUpdateTimeConstraint(&other, &entry, &unnamed));
}

TEST(TimeRanges, SeveralEntriesCoverTheirFamilies) {
  SpillMapEntry entries[] = {WithRanges({{1, 10, 20}, {2, 1, 0}}), WithRanges({{1, 5, 8}}),
                             WithRanges({{1, -50, 900}})};
  // Marked empty, this entry must not widen the result to -50 and 900. The family without a range
  // adds nothing either, which leaves 5 to 20.
  entries[2].set_isempty(true);
  DBTimeRange range;
  ComputeTimeRangeForSpillEntries(entries, 3, &range);
  EXPECT_EQ(range.min, 5);
  EXPECT_EQ(range.max, 20);
  const SpillMapEntry without[] = {WithRanges({{1, 1, 0}})};
  // The range still holds 5 and 20 from the call before. With no times to cover it must be reset
  // to an inverted range, which any real time would narrow into a valid one.
  ComputeTimeRangeForSpillEntries(without, 1, &range);
  EXPECT_EQ(range.min, INT64_MAX);
  EXPECT_EQ(range.max, INT64_MIN);
}

}  // namespace
}  // namespace vorn::fs
