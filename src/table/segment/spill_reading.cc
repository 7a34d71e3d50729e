/*
 * Decodes the key entries of spilled rows, assembles segment map entries from their records, and
 * compares the time ranges in those entries with what a read asks for. Key entries of every
 * accepted format end up in the same descriptor. The row sections copied out while parsing are
 * later read with that descriptor, because its count and flags tell how many sizes each section
 * holds. A map entry needs its base record before its extension; the time checks then match its
 * families against the read's by id.
 */
#include "table/segment/spill_reading.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "table/segment/coding.h"
#include "table/segment/row_meta_info.h"

namespace vorn::fs {
namespace {

using FamilyValue = SpillKeyEntryDesc::FamilyValue;
constexpr uint32_t kKeyEntryMinLength = 16;
constexpr uint32_t kWord = 4;

// Returns false in every case, so a caller can log and refuse in one statement.
bool RefuseSize(uint64_t found, uint64_t expected) {
  VORN_ERROR(BulkLoadClient, "Invalid Key entry sz %d found, expectedSz at least %d",
             static_cast<int64_t>(found), static_cast<int64_t>(expected));
  return false;
}

// A section of sizes followed by their bytes, read from the input and copied to the target.
class SectionCopier {
 public:
  SectionCopier(std::string_view input, size_t at, std::span<char> target)
      : input_(input), at_(at), target_(target) {}

  // Reads `count` sizes and the bytes they announce.
  bool Take(uint32_t count) {
    // Computed in 64 bits so that a large count cannot wrap past the check. With count 2 and sizes
    // 3 and 5, the section takes 8 + 8 = 16 bytes.
    const uint64_t sizesEnd = at_ + uint64_t{kWord} * count;
    if (sizesEnd > input_.size()) return RefuseSize(input_.size(), sizesEnd);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) bytes += DecodeFixed32(input_.data() + at_ + kWord * i);
    const uint64_t end = sizesEnd + bytes;
    if (end > input_.size()) return RefuseSize(input_.size(), end);
    // The sizes are copied along with their bytes, so both count against the target, which keeps
    // the input's layout for RowMetaInfoRead.
    if (copied_ + (end - at_) > target_.size())
      return RefuseSize(target_.size(), copied_ + end - at_);
    std::memcpy(target_.data() + copied_, input_.data() + at_, end - at_);
    copied_ += end - at_;
    at_ = end;
    return true;
  }

  bool AtEnd() const { return at_ == input_.size(); }

 private:
  std::string_view input_;
  size_t at_;
  std::span<char> target_;
  size_t copied_ = 0;
};

// Leaves the position at the first byte after the sizes and checks that all the announced bytes
// fit; skipping them is up to the caller. Pass null for sizes when only the total matters. After a
// failure the position may already have moved.
bool ReadSizes(std::span<const char> sections, size_t* at, uint32_t count, uint64_t* total,
               std::vector<uint32_t>* sizes) {
  if (*at + uint64_t{kWord} * count > sections.size()) return false;
  *total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = DecodeFixed32(sections.data() + *at + kWord * i);
    if (sizes != nullptr) sizes->push_back(size);
    *total += size;
  }
  *at += kWord * count;
  return *at + *total <= sections.size();
}

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

}  // namespace

// Formats 1 and 2 share one parser. Format 0 has no row sections, so for it the last two arguments
// are ignored and rowSections is left as it was. A refused entry leaves the descriptor and
// inlineOut unchanged.
bool ParseKeyEntry(int fmtversion, std::string_view entry, SpillKeyEntryDesc* desc,
                   std::span<char> inlineOut, bool withRowSections, std::span<char> rowSections) {
  switch (fmtversion) {
    case kKeyEntryFormat1:
    case kKeyEntryFormat2:
      return ParseKeyEntryV2(entry, desc, inlineOut, withRowSections, rowSections);
    case kKeyEntryFormat0:
      return ParseKeyEntryV0(entry, desc, inlineOut);
    default:
      VORN_ERROR(BulkLoadClient, "Invalid fmtversion %d", fmtversion);
      return false;
  }
}

bool ParseKeyEntryV0(std::string_view entry, SpillKeyEntryDesc* desc, std::span<char> inlineOut) {
  SpillKeyEntry message;
  // An empty inlineOut means the caller does not want the inline bytes, so their length is then
  // not checked against it. The value count is checked before the loop below fills the
  // descriptor's fixed array.
  if (!message.ParseFromArray(entry.data(), static_cast<int>(entry.size())) ||
      message.familyvalues_size() > kMaxRowValues ||
      (!inlineOut.empty() && message.inlinevalue().size() > inlineOut.size())) {
    VORN_ERROR(BulkLoadClient, "Invalid key entry");
    return false;
  }
  // Clears what an earlier parse left in a reused descriptor; the inline length is set below only
  // when the message has inline bytes.
  desc->word0 = 0;
  desc->setCount(static_cast<uint32_t>(message.familyvalues_size()));
  for (int i = 0; i < message.familyvalues_size(); ++i) {
    const SpillKeyEntry::FamilyValue& value = message.familyvalues(i);
    // The mask keeps a negative or oversized id from reaching the flag bits that share this word.
    desc->values[i] = {
        .w = (static_cast<uint32_t>(value.familyid()) & SpillKeyEntryDesc::kFamilyMask) |
             (value.isinline() ? SpillKeyEntryDesc::kInlineBit : 0),
        .offset = value.valueoffset(),
        .length = value.valuelength()};
  }
  if (message.has_inlinevalue()) {
    desc->setInlineLength(static_cast<uint32_t>(message.inlinevalue().size()));
    if (!inlineOut.empty()) {
      std::memcpy(inlineOut.data(), message.inlinevalue().data(), message.inlinevalue().size());
    }
  }
  return true;
}

bool ParseKeyEntryV2(std::string_view entry, SpillKeyEntryDesc* desc, std::span<char> inlineOut,
                     bool withRowSections, std::span<char> rowSections) {
  // Also refuses a bare leading word with count 0 and nothing after it.
  if (entry.size() < kKeyEntryMinLength) {
    VORN_ERROR(BulkLoadClient, "Invalid Key entry of sz %d", static_cast<int64_t>(entry.size()));
    return false;
  }
  // Parsed into a local first, so that the caller's descriptor changes only once every check has
  // passed. rowSections has no such guarantee: it may already hold the first section when the
  // second is refused.
  SpillKeyEntryDesc head;
  head.word0 = DecodeFixed32(entry.data());
  const uint32_t n = head.count();
  const uint32_t inlineLength = head.inlineLength();
  const uint64_t expected = uint64_t{head.headLength()} + inlineLength;
  if (entry.size() < expected) return RefuseSize(entry.size(), expected);
  if (n > kMaxRowValues) {
    return RefuseSize(sizeof(desc->values) / SpillKeyEntryDesc::kTripleLength, n);
  }
  if (!inlineOut.empty() && inlineLength > inlineOut.size()) {
    return RefuseSize(inlineOut.size(), inlineLength);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const char* triple = entry.data() + kWord + SpillKeyEntryDesc::kTripleLength * i;
    head.values[i] = {DecodeFixed32(triple), DecodeFixed32(triple + 4), DecodeFixed32(triple + 8)};
  }
  if (withRowSections) {
    // The first section holds a size only for values whose triple has the row index flag, the
    // second one for each value. The second may be absent, which shows as the input ending right
    // after the first.
    uint32_t indexed = 0;
    for (uint32_t i = 0; i < n; ++i) indexed += head.values[i].hasRowIndex() ? 1 : 0;
    SectionCopier sections(entry, expected, rowSections);
    if (!sections.Take(indexed)) return false;
    if (!sections.AtEnd() && !sections.Take(n)) return false;
  }
  desc->word0 = head.word0;
  std::copy_n(head.values.begin(), n, desc->values.begin());
  if (!inlineOut.empty() && inlineLength > 0) {
    std::memcpy(inlineOut.data(), entry.data() + head.headLength(), inlineLength);
  }
  return true;
}

bool RowMetaInfoRead(const SpillKeyEntryDesc& desc, std::span<const char> rowSections,
                     int valueIndex, uint64_t baseTime, RowMetaInfo* out) {
  // The descriptor must be the one parsed together with these sections, as its flags decide where
  // the second section begins.
  const uint32_t n = std::min<uint32_t>(desc.count(), kMaxRowValues);
  if (valueIndex < 0 || static_cast<uint32_t>(valueIndex) >= n) return false;
  uint32_t indexed = 0;
  for (uint32_t i = 0; i < n; ++i) indexed += desc.values[i].hasRowIndex() ? 1 : 0;
  size_t at = 0;
  uint64_t total = 0;
  std::vector<uint32_t> sizes;
  if (!ReadSizes(rowSections, &at, indexed, &total, nullptr)) return false;
  at += total;
  if (!ReadSizes(rowSections, &at, n, &total, &sizes)) return false;
  // Sizes 4, 6 and 5 with valueIndex 2 skip 10 bytes. ReadSizes has checked that the sum of all
  // sizes fits, so each single value's range does too.
  for (int i = 0; i < valueIndex; ++i) at += sizes[i];

  RowMetaInfo stored;
  if (!stored.ParseFromArray(rowSections.data() + at, static_cast<int>(sizes[valueIndex]))) {
    VORN_ERROR(BulkLoadClient, "RowMetaInfo: parse failed.");
  }
  // Only the row index header is passed on; other stored fields do not reach the result.
  out->Clear();
  ExpandRowIndexHeader(stored.rih(), baseTime, out->mutable_rih());
  return true;
}

bool FillSpillMapEntry(const KvMsg& record, uint32_t index, SpillMapEntry* entry) {
  const uint32_t recordIndex = record.key().uintkey();
  // The base record replaces whatever the entry held and clears its empty mark, which is what lets
  // an extension be merged afterwards.
  if (recordIndex == index) {
    if (!entry->ParseFromString(record.value())) {
      VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: parse failed");
      return false;
    }
    if (!entry->has_fid()) {
      VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: no fid");
      return false;
    }
    // FindFamilyEntry compares ids without asking whether they are set, so an entry lacking one
    // would be matched under the field's default.
    for (int i = 0; i < entry->familyentries_size(); ++i) {
      if (!entry->familyentries(i).has_familyid()) {
        VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: no familyId, for %d FamilyEntry", i);
        return false;
      }
    }
    entry->set_isempty(false);
    return true;
  }
  // A record of some other index is turned down without a log line. Past this check the key is the
  // index with the extension bit set.
  if ((recordIndex & ~kSpillExtensionBit) != index) return false;
  if (entry->isempty()) {
    VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: empty spillmap entry has extension");
    return false;
  }
  if (!entry->has_fid()) {
    VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: no fid");
    return false;
  }
  SpillMapEntry extension;
  if (!extension.ParseFromString(record.value())) {
    VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: parse failed for extn entry");
    return false;
  }
  if (!extension.has_fid()) {
    VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: no fid in extn entry");
    return false;
  }
  // Keeps an extension that belongs to a different segment from being mixed into this entry.
  if (!SameFid(extension.fid(), entry->fid())) {
    VORN_ERROR(BulkLoadClient,
               "Invalid SpillMapEntries: fids mismatch smefid %u.%u.%u fid in spill entry %u.%u.%u",
               entry->fid(), extension.fid());
    return false;
  }
  if (!extension.has_bloomfilter()) {
    VORN_ERROR(BulkLoadClient, "Invalid SpillMapEntry: no bloom in extn entry");
    return false;
  }
  // Merging appends repeated fields and overwrites scalar ones, so taking the same extension twice
  // would duplicate any repeated elements it carries.
  entry->MergeFrom(extension);
  VORN_DEBUG(BulkLoadClient, "merging spillMapEntry %d spillFid %u.%u.%u", index, entry->fid());
  return true;
}

// The search starts just behind the previous match and wraps around, so lookups in the order of
// the entry's families take one step each. A miss costs a full round and leaves the cursor alone.
const SpillMapEntry_FamilyEntry* FindFamilyEntry(const SpillMapEntry* entry, int familyId,
                                                 int* cursor) {
  const int count = entry->familyentries_size();
  if (count == 0) return nullptr;
  // Brings any cursor into range, since % keeps the sign: with 3 families, 3 becomes 0 and -1
  // becomes 2.
  const int start = ((*cursor % count) + count) % count;
  for (int step = 0; step < count; ++step) {
    const int i = (start + step) % count;
    if (entry->familyentries(i).familyid() == familyId) {
      *cursor = i + 1;
      return &entry->familyentries(i);
    }
  }
  return nullptr;
}

namespace {

// Round-robin like FindFamilyEntry, over the read's family list.
bool ReadNamesFamily(const ReadConstraint* rc, int32_t familyId, size_t* cursor) {
  // With an empty list the loop is not entered, so there is no remainder by zero and no family is
  // named.
  const size_t count = rc->familyIds.size();
  for (size_t step = 0; step < count; ++step) {
    const size_t i = (*cursor + step) % count;
    if (rc->familyIds[i] == familyId) {
      *cursor = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// True if at least one family that both the segment and the read have overlaps in time. The loop
// does not stop at the first hit, because each matching record has to be updated.
bool CheckOverlapAndUpdateTimeConstraint(const ReadConstraint* rc, const SpillMapEntry* entry,
                                         TimeConstraint* tc) {
  bool result = false;
  int familyCursor = 0;
  size_t readCursor = 0;
  for (TimeConstraintFamily& record : *tc) {
    const SpillMapEntry_FamilyEntry* family =
        FindFamilyEntry(entry, record.familyId, &familyCursor);
    if (family == nullptr || !ReadNamesFamily(rc, record.familyId, &readCursor)) continue;
    // Both ends are inclusive: 10 to 20 overlaps 20 to 30. A family without a time range counts as
    // overlapping, as nothing rules it out.
    if (family->has_timerange() && (record.maxTs < family->timerange().mints() ||
                                    family->timerange().maxts() < record.minTs)) {
      continue;
    }
    // From here on only minTs can exclude this family, so the order in which segments are checked
    // matters. A record of 20 to 30 misses a segment of 40 to 50, but matches it if an earlier
    // segment overlapped.
    record.maxTs = std::numeric_limits<int64_t>::max();
    record.matched = true;
    result = true;
  }
  return result;
}

// True when no shared family can still hold data at or after its record's minTs, which includes
// having no shared family at all. The constraint is only read.
bool CheckExpired(const ReadConstraint* rc, const SpillMapEntry* entry, TimeConstraint* tc) {
  int familyCursor = 0;
  size_t readCursor = 0;
  for (const TimeConstraintFamily& record : *tc) {
    const SpillMapEntry_FamilyEntry* family =
        FindFamilyEntry(entry, record.familyId, &familyCursor);
    if (family == nullptr || !ReadNamesFamily(rc, record.familyId, &readCursor)) continue;
    // A missing range cannot prove the data old, so it keeps the segment. So does equality: maxts
    // 100 with minTs 100 is not expired.
    if (!family->has_timerange() || family->timerange().maxts() >= record.minTs) return false;
  }
  return true;
}

// The result starts inverted, with min above max, and stays so when no entry has a time range;
// callers must expect that. Ranges 5 to 9 and 3 to 7 give 3 to 9.
void ComputeTimeRangeForSpillEntries(const SpillMapEntry* entries, int count, DBTimeRange* out) {
  *out = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int i = 0; i < count; ++i) {
    if (entries[i].has_isempty() && entries[i].isempty()) continue;
    for (const SpillMapEntry_FamilyEntry& family : entries[i].familyentries()) {
      if (!family.has_timerange()) continue;
      out->min = std::min(out->min, family.timerange().mints());
      out->max = std::max(out->max, family.timerange().maxts());
    }
  }
}

}  // namespace vorn::fs
