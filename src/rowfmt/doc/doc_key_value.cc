/*
 * Fills, orders and copies single fields of a map or an array. What kind a field is rests on
 * array_index alone, so the setters fill either key or array_index and clear the other, and
 * comparing and copying then branch on it.
 */
#include "rowfmt/doc/doc_key_value.h"

#include "base/arena.h"
#include "rowfmt/doc/field_path.h"

namespace vorn::fs {

void DocKeyValue::SetKeyValue(Arena& arena, std::string_view key, bool array_element,
                              DocValue value) {
  if (array_element) return SetArrayAbsIndexAndValue(arena, StringToNum(key), value);
  this->key = key;
  array_index = nullptr;
  this->value = value;
}

void DocKeyValue::SetArrayAbsIndexAndValue(Arena& arena, uint32_t index, DocValue value) {
  SetArrayKeyValue(arena.New<ArrayIndexDescriptor>(ArrayIndexDescriptor::Absolute(index)), value);
}

void DocKeyValue::SetArrayKeyValue(const ArrayIndexDescriptor* index, DocValue value) {
  key = {};
  array_index = index;
  this->value = value;
}

int DocKeyValue::CompareKey(const DocKeyValue& other) const {
  // Unlike kinds are settled first, map fields before array elements, so that array_index is
  // dereferenced only when both sides have one.
  if (IsArrayElement() != other.IsArrayElement()) return IsArrayElement() ? 1 : -1;
  return IsArrayElement() ? array_index->CompareTo(*other.array_index) : key.compare(other.key);
}

bool DocKeyValue::Comparator(const DocKeyValue* a, const DocKeyValue* b) {
  return b != nullptr && (a == nullptr || a->CompareKey(*b) < 0);
}

DocKeyValue* DocKeyValue::CopyToArena(Arena& arena) const {
  // This copy still shares the key, descriptor and value of the source; the lines below replace
  // each in turn.
  auto* copy = arena.New<DocKeyValue>(*this);
  copy->key = arena.Copy(key);
  if (IsArrayElement()) copy->array_index = arena.New<ArrayIndexDescriptor>(*array_index);
  copy->value = value.CopyToArena(arena);
  return copy;
}

}  // namespace vorn::fs
