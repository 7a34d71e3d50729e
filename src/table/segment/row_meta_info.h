#pragma once

#include <cstdint>

namespace vorn::fs {

class RowIndexHeader;

// A value's row times as a segment stores them: the base time as its distance below the segment's
// base time, and the root's times as distances below the value's base time, each left out where
// it is 0 or equal to the base.
void CompactRowIndexHeader(const RowIndexHeader& header, uint64_t segmentBaseTime,
                           RowIndexHeader* stored);

// The reverse. Absent parts count as 0; the result has the base time and all three root times.
void ExpandRowIndexHeader(const RowIndexHeader& stored, uint64_t segmentBaseTime,
                          RowIndexHeader* header);

}  // namespace vorn::fs
