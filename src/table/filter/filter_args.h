#pragma once

// Readers of a filter call's textual arguments. An argument is a byte string with its length; none
// needs a terminating zero. Each reader traces its own failure under LibTableApi, except the
// number readers, whose failure message is the filter's.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class ComparatorProto;
class FilterComparatorProto;

// "true" or "false" in any case: 0 with *out set, else -1.
int getBool(std::string_view text, bool* out);

// One of < <= = != >= >: Ok with the operator set, else EINVAL after tracing.
Status setCompareOp(FilterComparatorProto* comparator, std::string_view text);

// The index of the first ':', or -1 after tracing.
int getComparatorTypeValueSeparator(std::string_view text);

// "type:value", the type a leading part of binary, binaryprefix, regexstring or substring: Ok
// with the comparator's id and message set, else EINVAL after tracing.
Status setComparatorProto(ComparatorProto* comparator, std::string_view text);

// Up to 10 characters read as atoi reads them (blanks, a sign, digits up to the first other
// character, none giving 0); a value beyond 32 bits is refused rather than wrapped.
std::optional<int32_t> ReadSmallInteger(std::string_view text);

// 1 to 20 decimal digits whose value fits 64 bits unsigned.
std::optional<uint64_t> ReadLongInteger(std::string_view text);

// Up to 20 characters read as "%f" reads them; text that does not start with a number gives 0.
std::optional<float> ReadFloat(std::string_view text);

}  // namespace vorn::fs
