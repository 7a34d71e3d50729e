#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "rowfmt/doc/time_descriptor.h"

namespace vorn::fs {

enum ArrayIndexType : uint8_t { ArrayIndexTypeAbsolute = 0, ArrayIndexTypeAssociative = 1 };

// The key of an array element. An absolute key is a plain index. An associative one is a time and
// some uniquifier bytes, so that elements appended by different mutations sort without clashing.
struct ArrayIndexDescriptor {
  static ArrayIndexDescriptor Absolute(uint32_t index) { return {.time = {index, 0}}; }

  // An associative key that is written with no time and `position` as its uniquifier bytes.
  static ArrayIndexDescriptor AtPosition(uint32_t position) {
    return {.time = {position, 0}, .type = ArrayIndexTypeAssociative, .pending_position = true};
  }

  static ArrayIndexDescriptor ParseFromRowCol(ByteReader& reader, TimeAndUniq row_time);

  // The width of a pending position depends on `array_count`.
  void RowColSerialize(TimeAndUniq row_time, uint32_t array_count, RecordBytes& out) const;

  // By type, time and uniquifier bytes. Having no uniquifier bytes matches any.
  int CompareTo(const ArrayIndexDescriptor& other) const;

  uint32_t absolute_index() const { return static_cast<uint32_t>(time.time); }
  std::string_view uniquifier() const { return {uniq_bytes.data(), uniq_length}; }

  TimeAndUniq time;  // Holds the index or the pending position, if that is what there is.
  ArrayIndexType type = ArrayIndexTypeAbsolute;
  bool pending_position = false;
  uint8_t uniq_length = 0;
  std::array<char, 8> uniq_bytes = {};
};

}  // namespace vorn::fs
