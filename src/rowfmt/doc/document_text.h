#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/format.h"
#include "rowfmt/doc/document.h"

// Documents as text, for traces.

namespace vorn::fs {

// Text that stops growing at a capacity, which counts a terminator.
class BoundedText {
 public:
  explicit BoundedText(size_t capacity) : capacity_(capacity) {}

  template <typename... Args>
  void Add(std::string_view format, const Args&... args) {
    StrAppendFormat(&text_, format, args...);
    if (capacity_ != 0 && text_.size() >= capacity_) text_.resize(capacity_ - 1);
  }

  size_t room() const { return capacity_ - text_.size(); }

  // A description is begun only if there is a fair chance of finishing it.
  bool HasRoomForItem() const { return room() >= kRoomForItem; }

  const std::string& str() const { return text_; }

 private:
  static constexpr size_t kRoomForItem = 512;

  size_t capacity_;
  std::string text_;
};

// These append. A root that is not decoded stays so, and shows only its length.
void ToString(Document& document, bool with_times, BoundedText& out);
void ToString(const DocKeyValue& field, bool with_times, BoundedText& out);

// These write to standard output.
void PrintDocument(Document& document, bool with_times);
void printOrder(const DocKeyValue& field);
void printChildOrder(Document& document);

}  // namespace vorn::fs
