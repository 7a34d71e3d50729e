#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/doc_key_value.h"

// The byte form of one field: a head, the key, and the value. docs/row-formats.md has the layout.

namespace vorn::fs {

// Stands in the place of a type byte to close a map or an array.
inline constexpr uint8_t kEndOfBody = 0;

// What the records of one map or array are coded against.
struct FieldContext {
  TimeAndUniq row_time;
  TimeAndUniq parent_time;
  bool in_array = false;
  bool keep_field_times = false;  // For writing.
  uint32_t array_count = 0;       // For writing.
};

// Prints and gives EINVAL for a type that no record can have.
Status CheckStoredType(DocType type);

// A value that is not a map or an array, as it is stored.
struct EncodedScalar {
  explicit EncodedScalar(const DocValue& value);

  size_t size() const { return fixed.size() + tail.size(); }

  RecordBytes fixed;
  std::string_view tail;  // Refers to the value's own bytes.
};

// Everything that comes before the key bytes.
Status EncodeFieldHead(const DocKeyValue& field, uint32_t value_size, const FieldContext& context,
                       RecordBytes& out);

struct FieldHead {
  DocType type;
  uint8_t op_type;
  uint32_t value_size;
};

// Reads from after the type byte up to the value, and fills in the field's key and times.
Result<FieldHead> ParseFieldHead(uint8_t type_byte, ByteReader& reader, const FieldContext& context,
                                 Arena& arena, DocKeyValue& field);

// Fails through the reader. Only the bytes of a decimal are copied.
DocValue ParseScalar(const FieldHead& head, ByteReader& reader, Arena& arena);

}  // namespace vorn::fs
