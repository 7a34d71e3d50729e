/*
 * Converts the textual arguments of filter calls into typed values and protobuf fields. The
 * readers at the end handle numbers and report failure as an empty optional, while the setters
 * trace the reason and return EINVAL, writing to their message only on success. A comparator
 * argument has the form type:value: it is split at its colon, its type is looked up in a table,
 * and the maker found there encodes the value.
 */
#include "table/filter/filter_args.h"

#include <array>
#include <cstdio>
#include <limits>

#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "table/filter/filter.h"

namespace vorn::fs {
namespace {

// Spaces and a sign count towards this limit as well as digits.
constexpr size_t kSmallIntegerChars = 10;
// The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
constexpr size_t kLongIntegerChars = 20;
constexpr size_t kFloatChars = 20;
constexpr size_t kShownOpChars = 2;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The second text must already be in lower case, since only the first is folded, and only its
// ASCII letters.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

struct CompareOpText {
  std::string_view text;
  CompareOpProto op;
};

constexpr std::array<CompareOpText, 6> kCompareOps{{
    {"<", LESS},
    {"<=", LESS_OR_EQUAL},
    {"=", EQUAL},
    {"!=", NOT_EQUAL},
    {">=", GREATER_OR_EQUAL},
    {">", GREATER},
}};

struct ComparatorType {
  std::string_view keyword;
  Comparator (*make)(std::string_view value);
};

// In the order of the search: the first keyword that the type begins is chosen.
constexpr std::array<ComparatorType, 4> kComparatorTypes{{
    {"binary", BinaryComparator},
    {"binaryprefix", BinaryPrefixComparator},
    {"regexstring", RegexStringComparator},
    {"substring", SubstringComparator},
}};

}  // namespace

// Returns 0 on success and -1 for other text, in which case out keeps its old value.
int getBool(std::string_view text, bool* out) {
  if (EqualsIgnoringCase(text, "true")) {
    *out = true;
  } else if (EqualsIgnoringCase(text, "false")) {
    *out = false;
  } else {
    return -1;
  }
  return 0;
}

Status setCompareOp(FilterComparatorProto* comparator, std::string_view text) {
  for (const CompareOpText& entry : kCompareOps) {
    // The whole text must match, so "<" is never taken for "<=" and the table's order does not
    // matter; surrounding spaces make it fail.
    if (entry.text == text) {
      comparator->set_compareop(entry.op);
      return Status::Ok();
    }
  }
  VORN_ERROR(LibTableApi, "Invalid compare op: %s", text.substr(0, kShownOpChars));
  return Status(EINVAL);
}

int getComparatorTypeValueSeparator(std::string_view text) {
  // The first colon separates, so a value may itself contain colons: "binary:a:b" gives 6, and the
  // value is "a:b".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    VORN_ERROR(LibTableApi, " %s is not a valid comparator.", text);
    return -1;
  }
  return static_cast<int>(colon);
}

Status setComparatorProto(ComparatorProto* comparator, std::string_view text) {
  const int colon = getComparatorTypeValueSeparator(text);
  if (colon < 0) {
    VORN_ERROR(LibTableApi, "No separator found in comparator argument");
    return Status(EINVAL);
  }
  const std::string_view type = text.substr(0, colon);
  const std::string_view value = text.substr(colon + 1);
  for (const ComparatorType& entry : kComparatorTypes) {
    // The type may be shortened, but its case must match. "sub" selects substring; "binary" stops
    // at the first entry, while "binaryp" passes it, being longer than that keyword, and selects
    // binaryprefix.
    if (entry.keyword.starts_with(type)) {
      Comparator made = entry.make(value);
      comparator->set_name(TypeIdText(made.typeId));
      comparator->set_serializedcomparator(std::move(made.serialized));
      return Status::Ok();
    }
  }
  VORN_ERROR(LibTableApi, "Invalid comparator format");
  return Status(EINVAL);
}

// Lenient: reading stops at the first character that is not a digit, so " -7x" gives -7, and text
// without digits gives 0. Only excess length or a value outside 32 bits gives nothing, as
// 9999999999 does.
std::optional<int32_t> ReadSmallInteger(std::string_view text) {
  if (text.size() > kSmallIntegerChars) return std::nullopt;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');  // ten digits cannot overflow 64 bits
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<uint64_t> ReadLongInteger(std::string_view text) {
  if (text.empty() || text.size() > kLongIntegerChars) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The bound is tested before multiplying, because unsigned arithmetic would wrap silently.
    // After 1844674407370955161 a final 5 is accepted, but for a 6 the quotient drops to
    // 1844674407370955160 and the text is refused.
    if (!IsDigit(c) || value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<float> ReadFloat(std::string_view text) {
  if (text.size() > kFloatChars) return std::nullopt;
  // A string_view need not end in a null, which sscanf requires; the zeroed extra byte supplies it
  // even at full length.
  std::array<char, kFloatChars + 1> terminated{};
  text.copy(terminated.data(), text.size());
  float value = 0;
  // Text that does not begin with a number reads as 0 and is not an error; only excess length
  // gives nothing.
  if (std::sscanf(terminated.data(), "%f", &value) != 1) value = 0;
  return value;
}

}  // namespace vorn::fs
