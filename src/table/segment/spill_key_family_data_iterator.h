#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class Spill;
struct SpillRow;

// Walks the values of one finished format-2 row of a spill, copying each into the caller's
// scratch buffer (which it may grow), so that the row can be added to another spill. The spill
// and the scratch buffer must outlive it.
class SpillKeyFamilyDataIterator {
 public:
  SpillKeyFamilyDataIterator(const Spill* spill, const SpillRow* row, std::string* scratch)
      : spill_(spill), row_(row), scratch_(scratch) {}

  // False once every value was returned. EINVAL for a row that is not of format 2 or that names
  // bytes the spill does not hold. The value is valid until the next call.
  Result<bool> GetNext(uint32_t* familyId, std::string_view* value);

 private:
  const Spill* spill_;
  const SpillRow* row_;
  std::string* scratch_;
  uint32_t next_ = 0;
};

}  // namespace vorn::fs
