#include "api/table/constraint_setters.h"

#include <cstdint>

#include "api/table/argument_check.h"
#include "table/rows/c_row_constraint.h"

namespace vorn::db {

void AddColumn(vorn::fs::VornCRowConstraint& rows, const byte_t* family, size_t family_len,
               const byte_t* qualifier, size_t qualifier_len) {
  const bool withQualifier = qualifier != nullptr && qualifier_len != 0;
  rows.addColumn(reinterpret_cast<const char*>(family), family_len,
                 withQualifier ? qualifier : nullptr, withQualifier ? qualifier_len : 0);
}

void SetVersions(vorn::fs::VornCRowConstraint& rows, int32_t versions) {
  rows.maxVersions = versions;
  rows.maxVersionsSet = true;
}

int SetTimestamp(vorn::fs::VornCRowConstraint& rows, int64_t timestamp) {
  if (const int refused = CheckArguments({{timestamp < 0, "timestamp cannot be negative"},
                                          {timestamp == INT64_MAX, "timestamp is too large"}})) {
    return refused;
  }
  rows.minTimestamp = timestamp;
  rows.maxTimestamp = timestamp + 1;
  return 0;
}

int SetTimeRange(vorn::fs::VornCRowConstraint& rows, int64_t min, int64_t max, bool ordered) {
  if (const int refused = CheckArguments(
          {{min < 0, "timestamp cannot be negative"},
           {max < 0, "timestamp cannot be negative"},
           {ordered && max <= min, "max timestamp must be greater than min timestamp"}})) {
    return refused;
  }
  rows.minTimestamp = min;
  rows.maxTimestamp = max;
  return 0;
}

}  // namespace vorn::db
