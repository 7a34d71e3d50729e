/*
 * Keeps a document's field pointers in a growing arena array and finds them by key or array index.
 * Lookups bisect, scan or probe a hash table that catches up with appended slots only when it is
 * needed. Changes that move a field or alter its key must drop the table, whereas appending and
 * removing leave it in use.
 */
#include "rowfmt/doc/field_list.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

#include "base/arena.h"

namespace vorn::fs {
namespace {

constexpr size_t kFirstCapacity = 8;
constexpr size_t kLongestScan = 16;

size_t HashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

size_t HashOf(uint32_t index) {
  return HashOf(std::string_view(reinterpret_cast<const char*>(&index), sizeof(index)));
}

size_t HashOf(const DocKeyValue& field) {
  return field.IsArrayElement() ? HashOf(field.array_index->absolute_index()) : HashOf(field.key);
}

bool HasKey(const DocKeyValue* field, std::string_view key) {
  return field != nullptr && field->key == key;
}

bool HasKey(const DocKeyValue* field, uint32_t index) {
  return field != nullptr && field->IsArrayElement() &&
         field->array_index->absolute_index() == index;
}

}  // namespace

void FieldList::Append(DocKeyValue* field) {
  if (size_ == storage_.size()) {
    const auto larger = arena_->NewArray<DocKeyValue*>(std::max(kFirstCapacity, 2 * size_t{size_}));
    std::ranges::copy(storage_, larger.begin());
    storage_ = larger;
  }
  storage_[size_++] = field;
  if (field == nullptr) ++empty_slots_;
  sorted_ = false;
}

void FieldList::Remove(uint32_t position) {
  // The table keeps its entry for the removed field. A probe reads the null slot as no match and
  // goes on, where a cleared entry would cut off keys stored behind it.
  if (std::exchange(storage_[position], nullptr) != nullptr) ++empty_slots_;
}

void FieldList::SetAbsoluteIndex(uint32_t position, uint32_t index) {
  if (!HasKey(storage_[position], index)) DropTable();
  storage_[position]->array_index =
      arena_->New<ArrayIndexDescriptor>(ArrayIndexDescriptor::Absolute(index));
}

void FieldList::Sort() {
  if (sorted_) return;
  const std::span<DocKeyValue*> fields = storage_.first(size_);
  if (!std::ranges::is_sorted(fields, DocKeyValue::Comparator)) {
    std::stable_sort(fields.begin(), fields.end(), DocKeyValue::Comparator);
    DropTable();
  }
  sorted_ = true;
}

int FieldList::FindKey(std::string_view key) {
  // Bisection reads the key of whatever slot it lands on, so one null slot rules it out.
  if (!sorted_ || empty_slots_ != 0) return Find(key);
  const auto fields = slots();
  const auto found = std::ranges::lower_bound(fields, key, {}, &DocKeyValue::key);
  return found != fields.end() && HasKey(*found, key) ? found - fields.begin() : kFieldNotFound;
}

int FieldList::FindAbsoluteIndex(uint32_t index) { return Find(index); }

template <typename Key>
int FieldList::Find(Key key) {
  if (size_ <= kLongestScan) {
    for (uint32_t position = 0; position < size_; ++position) {
      if (HasKey(storage_[position], key)) return position;
    }
    return kFieldNotFound;
  }

  UpdateTable();
  const size_t mask = table_.size() - 1;
  // Ends because at least half the entries are 0.
  for (size_t i = HashOf(key) & mask; table_[i] != 0; i = (i + 1) & mask) {
    if (HasKey(storage_[table_[i] - 1], key)) return table_[i] - 1;
  }
  return kFieldNotFound;
}

void FieldList::UpdateTable() {
  // Seventeen slots need 34 entries and get 64, which last up to 32 slots.
  const size_t least_size = 2 * size_t{size_};
  if (table_.size() < least_size) {
    table_ = arena_->NewArray<uint32_t>(std::bit_ceil(least_size));
    hashed_ = 0;
  }

  const size_t mask = table_.size() - 1;
  // Going in slot order puts the first of two equal keys earlier on their probe path, so Find
  // returns the first.
  for (; hashed_ < size_; ++hashed_) {
    if (storage_[hashed_] == nullptr) continue;
    size_t i = HashOf(*storage_[hashed_]) & mask;
    while (table_[i] != 0) {
      i = (i + 1) & mask;
    }
    table_[i] = hashed_ + 1;
  }
}

void FieldList::DropTable() {
  if (std::exchange(hashed_, 0) != 0) std::ranges::fill(table_, 0);
}

}  // namespace vorn::fs
