#pragma once

// The filter language: filter calls, the binary operators AND and OR, the prefix operators SKIP and
// WHILE, and parentheses, separated by blanks. SKIP and WHILE bind tightest, then AND, then OR; a
// run of one binary operator at one level makes one list of all its operands, in the order written.
//
//   FilterSerializer filter(text);
//   FilterMsg* message = filter.parseFilter();  // null: refused, and traced why
//   request.mutable_filter()->CopyFrom(*filter.getFilterMsg());
//   filter.releaseFilterMsg();                   // once the request is built
//
// Nesting deeper than VornCFilter::kMaxDepth, of parentheses or of operators, is refused, so no
// text can drive the recursive walks of a tree past that bound. One thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>

#include "table/filter/filter.h"

namespace vorn::fs {

class FilterSerializer {
 public:
  // The text is not copied; it must stay valid until parseFilter returns.
  explicit FilterSerializer(std::string_view text) : text_(text) {}

  // Parses the text once and gives the top filter's message, which the top filter owns. Null when
  // the text is refused or an argument is wrong; in the second case topFilter() stays set.
  FilterMsg* parseFilter();

  // The top filter's message, built anew after a release. Requires a top filter.
  FilterMsg* getFilterMsg();
  void releaseFilterMsg();

  // Null until a parse has reached its last step.
  VornCFilter* topFilter() const { return topFilter_.get(); }

 private:
  std::string_view text_;
  std::unique_ptr<VornCFilter> topFilter_;
};

}  // namespace vorn::fs
