#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/doc_value.h"
#include "table/filter/filter.h"

// The filters with which conditional document writes judge a stored row. Each builds a whole
// FilterMsg, ready to be a condition or a child of a list.

namespace vorn::fs {

class Arena;
class FilterMsg;

// How a compare filter relates the stored value to its comparator's (the wire's numbers).
enum class CompareOp : int {
  kLess = 0,
  kLessOrEqual = 1,
  kEqual = 2,
  kNotEqual = 3,
  kGreaterOrEqual = 4,
  kGreater = 5,
  kNoOp = 6,
};

inline constexpr uint32_t kRowFilterTypeId = 0x469dbd04;
inline constexpr uint32_t kConditionFilterTypeId = 0x8cbdcd12;
inline constexpr uint32_t kNullComparatorTypeId = 0x8543f5eb;
inline constexpr uint32_t kDocumentValueComparatorTypeId = 0x45a94888;

// The field of the one-field document that carries a condition's value.
inline constexpr std::string_view kConditionValueField = "X";

// The stored form of the document {"X": value}, in `arena`. `value` may point into the arena.
Result<std::string_view> ConditionValueDocument(Arena& arena, DocValue value);

// Compares with nothing: with a row filter, EQUAL holds for an absent row, NOT_EQUAL for one
// that is there.
Comparator NullComparator();

// Compares a stored document field with the field "X" of `document` (ConditionValueDocument).
Comparator DocumentValueComparator(std::string_view document);

// A row filter over the row's key.
void BuildRowFilter(CompareOp op, const Comparator& comparator, FilterMsg* out);

// A condition on the field `fieldPath` of the family `familyId`, as that family stores it (the
// default family's paths as they are, any other's below "v").
void BuildConditionFilter(int32_t familyId, std::string_view fieldPath, CompareOp op,
                          const Comparator& comparator, FilterMsg* out);

// All of `filters` (FilterList::kAnd) or one of them (FilterList::kOr), in order.
void BuildFilterList(uint32_t op, std::span<const FilterMsg* const> filters, FilterMsg* out);

}  // namespace vorn::fs
