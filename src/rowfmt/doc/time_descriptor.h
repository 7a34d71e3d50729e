#pragma once

#include <compare>
#include <cstdint>

#include "base/status.h"
#include "rowfmt/byte_reader.h"
#include "rowfmt/byte_writer.h"

// The times of documents and fields, and their byte forms. Reads fail through the reader.

namespace vorn::fs {

// A time with the number that orders equal times. {0, 0} says that there is no such time.
struct TimeAndUniq {
  int64_t time = 0;  // Absolute times are stored in 48 bits.
  uint32_t uniq = 0;

  bool IsValid() const { return time != 0 || uniq != 0; }
  auto operator<=>(const TimeAndUniq&) const = default;
};

// Says that a time is present and is the parent's, whatever that turns out to be.
inline constexpr TimeAndUniq kInheritedTime = {1, 0};

// What a reader will make of `time` under `parent`.
inline TimeAndUniq ResolveTime(TimeAndUniq time, TimeAndUniq parent) {
  return time == kInheritedTime && parent.IsValid() ? parent : time;
}

// How one time is stored against a parent time: three bits for the time, two for the uniquifier.
struct TimeCodes {
  unsigned time = 0;
  unsigned uniq = 0;

  // The shortest form.
  static TimeCodes Of(TimeAndUniq value, TimeAndUniq parent);

  void Write(TimeAndUniq value, TimeAndUniq parent, RecordBytes& out) const;
  TimeAndUniq Read(ByteReader& reader, TimeAndUniq parent) const;
};

// The parent time of a root and of its fields is the row time; further down it is the update time
// of the enclosing field. An explicit time cannot be written or read without a parent time.
struct TimeDescriptor {
  TimeAndUniq create_time;
  TimeAndUniq update_time;
  TimeAndUniq delete_time;

  // Without `keep_field_times`, every time that is present is written as inherited.
  Status RowColSerialize(TimeAndUniq parent, bool keep_field_times, RecordBytes& out) const;
  void ParseFromRowCol(ByteReader& reader, TimeAndUniq parent);

  bool operator==(const TimeDescriptor&) const = default;
};

// What stands first in a root document.
struct RootTimeDescriptor {
  // Bits of the first byte.
  static constexpr uint8_t kHasRowTime = 0x01;
  static constexpr uint8_t kHasDeletes = 0x08;
  static constexpr uint8_t kCompressed = 0x10;
  static constexpr uint8_t kReserved = 0xe0;

  static bool HasValidTimeDescriptor(uint8_t first_byte) { return first_byte & kHasRowTime; }

  TimeAndUniq row_time;
  bool has_deletes = false;  // There is a delete marker, at some depth.
  bool compressed = false;   // The stored body is.
  uint8_t reserved_bits = 0;

  void RowColSerialize(RecordBytes& out) const;

  // The parts of the row time that are not stored keep their values.
  void ParseFromRowCol(ByteReader& reader);
};

}  // namespace vorn::fs
