#pragma once

// Reading what a segment file holds: key entries of both formats, stored map entries with their
// extension records, row meta information, and the family time ranges that tell whether a segment
// can hold rows of a timed read. Every size inside the input is checked against what remains of
// it and against the target; a malformed input is refused, with an ERROR line, and nothing outside
// the input or the targets is touched.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "table/segment/segment_format.h"

namespace vorn::fs {

class KvMsg;
class RowMetaInfo;
class SpillMapEntry;
class SpillMapEntry_FamilyEntry;

// One family's part of a read's time constraint.
struct TimeConstraintFamily {
  int32_t familyId = 0;
  int64_t minTs = 0;
  int64_t maxTs = 0;
  bool matched = false;
};
using TimeConstraint = std::vector<TimeConstraintFamily>;

// What these helpers need of a read: the families it touches.
struct ReadConstraint {
  std::vector<int32_t> familyIds;
};

struct DBTimeRange {
  int64_t min = 0;
  int64_t max = 0;
};

// Decodes a key entry of format 0, 1 or 2 into desc. The inline values go to inlineOut when it is
// not empty. With withRowSections (formats 1 and 2), the row-index and row-meta sections go to
// rowSections as they lie in the entry: sizes, then bytes.
bool ParseKeyEntry(int fmtversion, std::string_view entry, SpillKeyEntryDesc* desc,
                   std::span<char> inlineOut, bool withRowSections, std::span<char> rowSections);
bool ParseKeyEntryV0(std::string_view entry, SpillKeyEntryDesc* desc, std::span<char> inlineOut);
bool ParseKeyEntryV2(std::string_view entry, SpillKeyEntryDesc* desc, std::span<char> inlineOut,
                     bool withRowSections, std::span<char> rowSections);

// The row times of value valueIndex, from row sections that ParseKeyEntry filled, as the times
// they stand for: all three root times present. False when the sections hold no such value.
bool RowMetaInfoRead(const SpillKeyEntryDesc& desc, std::span<const char> rowSections,
                     int valueIndex, uint64_t baseTime, RowMetaInfo* out);

// Takes a stored record of map entry `index`: the main record (key `index`) replaces entry, an
// extension record (key `index | 0x80000000`) is merged into it after its checks.
bool FillSpillMapEntry(const KvMsg& record, uint32_t index, SpillMapEntry* entry);

// Searches once round the families from *cursor, which then stands after the match.
const SpillMapEntry_FamilyEntry* FindFamilyEntry(const SpillMapEntry* entry, int familyId,
                                                 int* cursor);

// True when some family of the constraint may have rows in the segment; those get their maximum
// raised to INT64_MAX and are marked matched.
bool CheckOverlapAndUpdateTimeConstraint(const ReadConstraint* rc, const SpillMapEntry* entry,
                                         TimeConstraint* tc);

// True unless a family that the segment holds and the read names may still have rows at or after
// the constraint's minimum.
bool CheckExpired(const ReadConstraint* rc, const SpillMapEntry* entry, TimeConstraint* tc);

// The range that the entries' families cover, {INT64_MAX, INT64_MIN} when none has a range.
void ComputeTimeRangeForSpillEntries(const SpillMapEntry* entries, int count, DBTimeRange* out);

}  // namespace vorn::fs
