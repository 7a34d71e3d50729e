#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/trace/entry.h"

namespace vorn::fs {

// The entry at an offset, if a whole and consistent one stands there.
std::optional<EntryView> EntryAt(std::string_view entries, size_t offset);

// Entries laid end to end, in memory that is allocated once, for the first of them.
class EntryBuffer {
 public:
  explicit EntryBuffer(size_t size) : size_(size) {}

  size_t size() const { return size_; }
  bool HasRoomFor(const Entry& head) const { return bytes_.size() + head.Size() < size_; }

  void Append(EntryView entry);
  void Clear() { bytes_.clear(); }

  std::string_view entries() const { return bytes_; }

  // The offset of the newest entry.
  size_t last() const { return bytes_.empty() ? 0 : last_; }

 private:
  size_t size_;
  std::string bytes_;
  size_t last_ = 0;
};

}  // namespace vorn::fs
