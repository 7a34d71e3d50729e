/*
 * Chains entries by offset inside one byte string, so that a reader can walk forwards by `next` or
 * backwards by `previous`, with EntryAt checking each entry it returns.
 */
#include "base/trace/entry_buffer.h"

#include <cstring>

namespace vorn::fs {

std::optional<EntryView> EntryAt(std::string_view entries, size_t offset) {
  if (offset + sizeof(Entry) > entries.size()) return std::nullopt;

  Entry head;
  std::memcpy(&head, entries.data() + offset, sizeof(head));
  if (head.next != offset + head.Size() || head.next > entries.size()) return std::nullopt;
  return EntryView{head, entries.substr(offset + sizeof(head), head.Size() - sizeof(head))};
}

void EntryBuffer::Append(EntryView entry) {
  if (bytes_.capacity() < size_) bytes_.reserve(size_);
  // Read before `last_` moves on; in an empty buffer it gives 0.
  entry.head.previous = last();
  last_ = bytes_.size();
  entry.head.next = last_ + entry.head.Size();
  bytes_.append(reinterpret_cast<const char*>(&entry.head), sizeof(entry.head));
  bytes_.append(entry.arguments);
}

}  // namespace vorn::fs
