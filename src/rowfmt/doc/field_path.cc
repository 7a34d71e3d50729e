/*
 * Walks field paths one component at a time and compares two paths by walking them in step. Each
 * component carries the kind of the one after it, which tells the parser how to read on and lets
 * Compare settle the order before two components of different kinds could meet. A parse error in
 * either path ends the comparison with that error.
 */
#include "rowfmt/doc/field_path.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

int CompareComponents(const PathComponent& left, const PathComponent& right) {
  if (!left.is_index) return left.text.compare(right.text);
  // An empty index against 3 gives 1 - 0, so it sorts after.
  if (left.text.empty() || right.text.empty()) return left.text.empty() - right.text.empty();
  return ThreeWay(StringToNum(left.text), StringToNum(right.text));
}

}  // namespace

uint32_t StringToNum(std::string_view text) {
  return static_cast<uint32_t>(ParseLeadingNumber(text).value_or(0));
}

Result<PathComponent> JsonFieldNameParser::GetNextField() {
  if (peeked_) return *std::exchange(peeked_, std::nullopt);
  return in_index_ ? ParseIndex() : ParseName();
}

Result<PathComponent> JsonFieldNameParser::PeekNextField() {
  // Takes back an earlier peeked component first, so peeking twice gives the same one.
  VORN_ASSIGN(peeked_, GetNextField());
  return *peeked_;
}

Result<PathComponent> JsonFieldNameParser::ParseName() {
  const auto is_structural = [](char c) { return c == '.' || c == '[' || c == ']'; };
  const size_t end = std::ranges::find_if(rest_, is_structural) - rest_.begin();
  // Refuses a..b and a trailing dot, and also a call after the last name.
  if (end == 0 && !path_.empty()) return Status(EINVAL);
  return Finish({.text = rest_.substr(0, end)}, end);
}

Result<PathComponent> JsonFieldNameParser::ParseIndex() {
  const size_t end = rest_.find_first_not_of("0123456789");
  if (end == std::string_view::npos || rest_[end] != ']') return Status(EINVAL);
  return Finish({.text = rest_.substr(0, end), .is_index = true}, end + 1);
}

Result<PathComponent> JsonFieldNameParser::Finish(PathComponent component, size_t end) {
  if (end == rest_.size()) {
    rest_ = {};
    more_ = false;
    return component;
  }
  if (rest_[end] != '.' && rest_[end] != '[') return Status(EINVAL);

  in_index_ = rest_[end] == '[';
  // In b[3].c the name ends at 1 and leaves 3].c; the index then passes end 2, past its bracket,
  // and leaves c.
  rest_.remove_prefix(end + 1);
  component.next =
      in_index_ ? JsonFieldNameParserFieldType::kIndex : JsonFieldNameParserFieldType::kName;
  return component;
}

Result<int> JsonFieldNameComparator::Compare(std::string_view left, std::string_view right) {
  JsonFieldNameParser left_parser(left);
  JsonFieldNameParser right_parser(right);
  for (;;) {
    VORN_ASSIGN(const PathComponent a, left_parser.GetNextField());
    VORN_ASSIGN(const PathComponent b, right_parser.GetNextField());
    if (const int order = CompareComponents(a, b); order != 0) return order;
    // By the enum's values a comes before a.b, and a.b before a[0].
    if (a.next != b.next || a.IsLast()) return static_cast<int>(a.next) - static_cast<int>(b.next);
  }
}

Result<JsonFieldNameComparator::Coverage> JsonFieldNameComparator::CanIncludeField(
    std::string_view path, std::string_view covering) {
  JsonFieldNameParser path_parser(path);
  JsonFieldNameParser covering_parser(covering);
  for (;;) {
    VORN_ASSIGN(const PathComponent inner, path_parser.GetNextField());
    VORN_ASSIGN(const PathComponent outer, covering_parser.GetNextField());
    if (const int order = inner.text.compare(outer.text); order != 0) {
      return Coverage{.order = order};
    }
    // Tested first, so that equal paths count as included.
    if (outer.IsLast()) return Coverage{.included = true};
    if (inner.IsLast()) return Coverage{.order = -1};
  }
}

}  // namespace vorn::fs
