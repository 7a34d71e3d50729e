#include "rowfmt/doc/doc_key_value.h"

#include "base/arena.h"

namespace vorn::fs {

int DocKeyValue::CompareKey(const DocKeyValue& other) const {
  if (IsArrayElement() != other.IsArrayElement()) return IsArrayElement() ? 1 : -1;
  return IsArrayElement() ? array_index->CompareTo(*other.array_index) : key.compare(other.key);
}

bool DocKeyValue::Comparator(const DocKeyValue* a, const DocKeyValue* b) {
  return b != nullptr && (a == nullptr || a->CompareKey(*b) < 0);
}

DocKeyValue* DocKeyValue::CopyToArena(Arena& arena) const {
  auto* copy = arena.New<DocKeyValue>(*this);
  copy->key = arena.Copy(key);
  if (IsArrayElement()) copy->array_index = arena.New<ArrayIndexDescriptor>(*array_index);
  copy->value = value.CopyToArena(arena);
  return copy;
}

}  // namespace vorn::fs
