#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "rowfmt/byte_reader.h"
#include "rowfmt/byte_writer.h"

namespace vorn::fs {

// An 8-byte time of this value says that the writer gave no version.
inline constexpr int64_t kRowColDefaultVersion = INT64_MAX;

// The time of one version of a cell.
struct RowColTime {
  int64_t entry_time = 0;  // Of the mutation that wrote the version; 0 when unknown.
  int64_t cell_time = 0;   // The timestamp that users see.
  uint32_t uniq = 0;       // Orders mutations with the same entry time.
  int32_t input_rank = 0;  // The negated index of the merge input that it was read from.
  bool is_set = false;

  // The number of bytes that follow `descriptor` in the compact form.
  static size_t ByteSize(uint8_t descriptor);

  // Reads the compact form, relative to `base`.
  static RowColTime DecodeFrom(int64_t base, ByteReader& reader, int32_t input_rank);

  // The compact form relative to `base`: 1 to 21 bytes.
  RecordBytes Encode(int64_t base) const;

  // When the version was written. Means something only if the entry time is known.
  std::pair<int64_t, uint32_t> WriteOrder() const { return {entry_time, uniq}; }
};

inline bool EntryTimesKnown(const RowColTime& a, const RowColTime& b) {
  return a.entry_time != 0 && b.entry_time != 0;
}

// Positive if `a` was written after `b`: by entry time where both have one, else by input rank.
int CompareWrites(const RowColTime& a, const RowColTime& b);

// Positive if `a` is the newer version: by cell time, then by CompareWrites.
int CompareVersions(const RowColTime& a, const RowColTime& b);

}  // namespace vorn::fs
