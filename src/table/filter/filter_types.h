#pragma once

// The table of filter names: for each name its type id and, for the names that a call can use, the
// builder of its message. Constant, so any number of threads may read it.

#include <cstdint>
#include <string>
#include <string_view>

#include "table/filter/filter.h"

namespace vorn::fs {

struct FilterType {
  std::string_view name;
  uint32_t typeId;
  // Encodes the message from the filter's arguments; false after tracing why. Null for names that
  // make no filter from a call: comparators, lists and wrappers.
  bool (*build)(const VornCFilter& filter, std::string* state);
};

// The comparators' ids, which the name table lists too.
inline constexpr uint32_t kBinaryComparatorTypeId = 0x05f39865;
inline constexpr uint32_t kBinaryPrefixComparatorTypeId = 0xdf087157;
inline constexpr uint32_t kRegexStringComparatorTypeId = 0xe2d7ba40;
inline constexpr uint32_t kSubstringComparatorTypeId = 0x0f960e99;

// The longest name that a call may have.
inline constexpr size_t kMaxFilterNameLength = 100;

// The entry of exactly this name, or null.
const FilterType* FindFilterName(std::string_view name);

// The entry of a call's filter with this id, or null.
const FilterType* FindFilterType(uint32_t typeId);

const FilterType& ConstantFilterType(VornCFilter::Constant kind);

}  // namespace vorn::fs
