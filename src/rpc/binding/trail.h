#pragma once

#include <cstdint>
#include <source_location>
#include <vector>

namespace vorn::fs {

// The source lines of a binding's last few events, oldest first, for the administration program.
class Trail {
 public:
  void Mark(std::source_location where = std::source_location::current()) {
    const auto line = static_cast<uint16_t>(where.line());
    if (!marks_.empty() && marks_.back() == line) {
      return;
    }
    if (marks_.size() == kLength) {
      marks_.erase(marks_.begin());
    }
    marks_.push_back(line);
  }

  const std::vector<uint16_t>& marks() const { return marks_; }

 private:
  static constexpr size_t kLength = 10;

  std::vector<uint16_t> marks_;
};

}  // namespace vorn::fs
