#pragma once

#include <cstdint>
#include <string_view>

#include "rowfmt/doc/array_index.h"
#include "rowfmt/doc/doc_value.h"
#include "rowfmt/doc/time_descriptor.h"

namespace vorn::fs {

// A field of a map, or an element of an array. Its key must stay as it is while a document holds
// it.
struct DocKeyValue {
  bool IsArrayElement() const { return array_index != nullptr; }

  bool IsDeleteMarker() const {
    return value.GetType() == DocType::kNull && times.delete_time.IsValid() &&
           !times.create_time.IsValid();
  }

  // Gives the field its key and value. The key of an array element is the decimal number at the
  // start of `key`, which becomes an absolute index; that of a map field is `key` itself.
  void SetKeyValue(Arena& arena, std::string_view key, bool array_element, DocValue value);
  void SetArrayAbsIndexAndValue(Arena& arena, uint32_t index, DocValue value);
  void SetArrayKeyValue(const ArrayIndexDescriptor* index, DocValue value);
  void SetValue(DocValue value) { this->value = value; }

  // A map or an array, as `document` is.
  void SetDocument(Document* document) { value = DocValue::OfDocument(document); }

  // Negative, 0 or positive: the order in which fields are stored.
  int CompareKey(const DocKeyValue& other) const;

  // The order of slots, in which empty ones come first.
  static bool Comparator(const DocKeyValue* a, const DocKeyValue* b);

  // A copy that refers to nothing outside `arena`.
  DocKeyValue* CopyToArena(Arena& arena) const;

  std::string_view key;                               // Of a map field. Not owned.
  const ArrayIndexDescriptor* array_index = nullptr;  // Of an array element.
  DocValue value;
  TimeDescriptor times;
  uint32_t order_index = 0;  // The field's place in insertion order.
  uint32_t value_size = 0;   // Bytes of the value when last parsed or sized; only for traces.
};

}  // namespace vorn::fs
