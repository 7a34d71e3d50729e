#pragma once

#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>

#include "rowfmt/doc/doc_key_value.h"

namespace vorn::fs {

inline constexpr int kFieldNotFound = -1;

// The slots of one document, in its arena. A removed field leaves an empty slot, so that the others
// keep their positions.
//
// A sorted list without empty slots is searched by bisection and a short one by scanning. For any
// other, lookups keep a hash table, so that building a document takes linear time.
class FieldList {
 public:
  explicit FieldList(Arena& arena) : arena_(&arena) {}

  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  Arena& arena() const { return *arena_; }

  // Empty slots count, and are null.
  uint32_t size() const { return size_; }
  std::span<DocKeyValue* const> slots() const { return storage_.first(size_); }
  DocKeyValue* operator[](uint32_t position) const { return storage_[position]; }

  uint32_t live_count() const { return size_ - empty_slots_; }
  auto live() const {
    return slots() | std::views::filter([](const DocKeyValue* field) { return field != nullptr; });
  }

  // Null adds an empty slot.
  void Append(DocKeyValue* field);
  void Remove(uint32_t position);

  // Gives an array element an absolute key.
  void SetAbsoluteIndex(uint32_t position, uint32_t index);

  bool sorted() const { return sorted_; }
  void MarkSorted() { sorted_ = true; }
  void Sort();

  // The position of the first such field, or kFieldNotFound.
  int FindKey(std::string_view key);
  int FindAbsoluteIndex(uint32_t index);

 private:
  template <typename Key>
  int Find(Key key);

  void UpdateTable();
  void DropTable();

  Arena* arena_;
  std::span<DocKeyValue*> storage_;
  uint32_t size_ = 0;
  uint32_t empty_slots_ = 0;

  // Open addressing. An entry is a position plus one, or 0. Holds the first `hashed_` slots.
  std::span<uint32_t> table_;
  uint32_t hashed_ = 0;

  bool sorted_ = false;
};

}  // namespace vorn::fs
