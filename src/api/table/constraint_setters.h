#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/table.h"

namespace vorn::fs {
class VornCRowConstraint;
}

namespace vorn::db {

// The column, version and time setters that gets and scans share. Their handle and argument checks
// come first, in the caller; these make the checks of the values and return 0 or EINVAL.

// The family, and the qualifier when both it and its length are given.
void AddColumn(vorn::fs::VornCRowConstraint& rows, const byte_t* family, size_t family_len,
               const byte_t* qualifier, size_t qualifier_len);
void SetVersions(vorn::fs::VornCRowConstraint& rows, int32_t versions);
// The one version of time t: [t, t + 1). The latest time has no successor and is refused.
int SetTimestamp(vorn::fs::VornCRowConstraint& rows, int64_t timestamp);
// `ordered` refuses max <= min, as a scanner does.
int SetTimeRange(vorn::fs::VornCRowConstraint& rows, int64_t min, int64_t max, bool ordered);

}  // namespace vorn::db
