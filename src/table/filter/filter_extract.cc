// Cutting one filter call out of a filter text: where it ends, its name, and its arguments. The
// text need not end in a zero, and nothing past its length is read.

#include <string>
#include <vector>

#include "base/trace.h"
#include "table/filter/filter.h"
#include "table/filter/filter_types.h"

namespace vorn::fs {
namespace {

constexpr char kQuote = '\'';

bool IsNameEnd(char c) { return c == '\t' || c == ' ' || c == '('; }
bool IsSeparator(char c) { return c == '\t' || c == ' ' || c == '(' || c == ')' || c == ','; }
bool IsBareEnd(char c) { return c == '\t' || c == ' ' || c == ')' || c == ','; }

// The quote at `pos` closes a quoted argument: it is the text's last character or no second quote
// follows it.
bool isQuoteUnescaped(std::string_view text, size_t pos) {
  return pos + 1 == text.size() || text[pos + 1] != kQuote;
}

// Just past the first ')' outside quotes from `first`, or npos.
size_t FindCallEnd(std::string_view text, size_t first) {
  bool quoted = false;
  for (size_t pos = first; pos < text.size(); ++pos) {
    if (text[pos] == kQuote) {
      if (isQuoteUnescaped(text, pos)) {
        quoted = !quoted;
      } else {
        ++pos;
      }
    } else if (text[pos] == ')' && !quoted) {
      return pos + 1;
    }
  }
  return std::string_view::npos;
}

// The characters between two quotes, each doubled quote made one.
std::string createUnescapedArgument(std::string_view quoted) {
  size_t length = 0;
  for (size_t i = 0; i < quoted.size(); ++i, ++length) {
    if (quoted[i] == kQuote) ++i;
  }
  std::string argument;
  argument.reserve(length);
  for (size_t i = 0; i < quoted.size(); ++i) {
    argument.push_back(quoted[i]);
    if (quoted[i] == kQuote) ++i;
  }
  return argument;
}

// The closing quote of the argument opened at `open`, which the scan seeks through the whole rest
// of the text; npos when the text ends first.
size_t FindClosingQuote(std::string_view text, size_t open) {
  for (size_t pos = open + 1; pos < text.size(); ++pos) {
    if (text[pos] != kQuote) continue;
    if (isQuoteUnescaped(text, pos)) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

// Appends the arguments between `start` and `end`. The character right after a closing quote is
// passed over unexamined, as it always has been.
Status getFilterArguments(std::string_view text, std::vector<std::string>* args, size_t start,
                          size_t end) {
  VORN_DEBUG(LibTableApi, "args %d %d\n", start, end);
  size_t pos = start;
  while (pos < end) {
    const char c = text[pos];
    VORN_DEBUG(LibTableApi, "cur %d %d %d\n", pos, end, c);
    if (IsSeparator(c)) {
      ++pos;
    } else if (c == kQuote) {
      if (pos + 1 == text.size()) {
        ++pos;
        continue;
      }
      const size_t close = FindClosingQuote(text, pos);
      if (close == std::string_view::npos) return Status(EINVAL);
      VORN_DEBUG(LibTableApi, "add1 %d %d\n", pos + 1, close - pos - 1);
      args->push_back(createUnescapedArgument(text.substr(pos + 1, close - pos - 1)));
      pos = close + 2;
    } else {
      size_t stop = pos;
      while (stop < text.size() && !IsBareEnd(text[stop])) ++stop;
      if (stop == text.size()) return Status(EINVAL);
      VORN_DEBUG(LibTableApi, " add2 %d %d\n", pos, stop - pos);
      args->emplace_back(text.substr(pos, stop - pos));
      pos = stop + 1;
    }
  }
  return Status::Ok();
}

}  // namespace

std::unique_ptr<VornCFilter> VornCFilter::extractFilter(std::string_view text, uint32_t first) {
  const size_t end = FindCallEnd(text, first);
  size_t nameEnd = first;
  while (nameEnd < text.size() && !IsNameEnd(text[nameEnd])) ++nameEnd;
  if (end == std::string_view::npos || nameEnd == text.size() || nameEnd == first) {
    VORN_ERROR(LibTableApi, "Invalid filter format");
    return nullptr;
  }
  const std::string_view name = text.substr(first, nameEnd - first);
  if (name.size() > kMaxFilterNameLength) {
    VORN_ERROR(LibTableApi, "Invalid filter name '%s'", text.substr(first));
    return nullptr;
  }
  const FilterType* type = FindFilterName(name);
  if (type == nullptr) {
    VORN_ERROR(LibTableApi, "Invalid filter name '%s'", name);
    return nullptr;
  }
  std::unique_ptr<VornCFilter> filter = createFilter(type->typeId);
  if (filter == nullptr) return nullptr;
  filter->filterLen_ = static_cast<uint32_t>(end - first);
  const Status status = getFilterArguments(text, &filter->args_, nameEnd, end);
  if (!status.ok()) {
    VORN_ERROR(LibTableApi, "Error extracting filter : %s(%d)", status);
    return nullptr;
  }
  return filter;
}

}  // namespace vorn::fs
