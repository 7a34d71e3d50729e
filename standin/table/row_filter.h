#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace vorn::fs {
class FilterMsg;
}

namespace vorn::standin::table {

// One value of a binary row as filters see it.
struct FilterCell {
  std::string_view qualifier;
  std::string_view value;
};

// What a filter makes of one cell.
struct CellVerdict {
  bool keep = true;
  bool key_only = false;         // The value is left out,
  bool length_as_value = false;  // or replaced by its length.
};

// A row as filters see it: the key, and the values of a binary row or the families of a document.
struct FilterRow {
  std::string_view key;
  bool exists = true;
  std::vector<FilterCell> cells;
  std::vector<std::pair<int32_t, std::string_view>> documents;  // By family id, as stored.
};

// A filter tree of a read or a condition, decoded from its wire form. Prefix, row, value, page,
// key-only and first-key-only filters, the lists of all and of one, and the document condition
// filter are evaluated; every other filter lets every row pass. Row and value filters compare with
// the binary comparator and the regular-expression comparator (ECMAScript, searched in the whole
// key or value: a match is equal), a row filter also with the null comparator (whether the row
// exists), and the condition filter with the document value comparator. A page filter counts the
// rows that it let through in its second field, so that a scan's later fetches go on counting.
class RowFilter {
 public:
  struct Node;

  // EINVAL for a filter of a known kind whose message does not decode, or that nests too deeply.
  static fs::Result<RowFilter> Decode(const fs::FilterMsg& message);

  RowFilter(RowFilter&&) noexcept;
  RowFilter& operator=(RowFilter&&) noexcept;
  ~RowFilter();

  // Whether the row passes. If so, `verdicts` gets what is kept of each of its cells.
  bool Apply(const FilterRow& row, std::vector<CellVerdict>* verdicts);

  // No later row can pass: a page is full.
  bool Exhausted() const;

  // Whether the filter counts what it let through, and its wire form with those counts.
  bool HasState() const;
  void SaveState(fs::FilterMsg* message) const;

 private:
  explicit RowFilter(std::unique_ptr<Node> root);

  std::unique_ptr<Node> root_;
};

}  // namespace vorn::standin::table
