#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "table/put/row_objects.h"
#include "table/rows/c_column_family.h"

namespace vorn::fs {

// The families, columns, time range and versions that a get wants, or the families and cells of
// a mutation. Owns its families; used by one thread at a time, as its get or mutation is.
class VornCRowConstraint : public ApiCommonRowConstraint {
 public:
  static constexpr int64_t kDefaultMinTimestamp = INT64_MIN + 1;
  static constexpr int64_t kDefaultMaxTimestamp = INT64_MAX;

  VornCRowConstraint() = default;
  VornCRowConstraint(bool versionsSet, int32_t versions)
      : maxVersionsSet(versionsSet), maxVersions(versions) {}
  ~VornCRowConstraint() override = default;

  // The versions when set, the time bounds that differ from their defaults, and per family its id
  // and qualifiers in cell order.
  void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) override;

  // Finds the family by its name's bytes, else appends one that points at the name (not copied);
  // adds the qualifier when given and new. With `setIdAndData`, sets the family's id and encoded
  // bytes.
  VornCColumnFamily* addColumn(const char* family, uint64_t familyLen, const uint8_t* qualifier,
                               uint64_t qualifierLen, bool setIdAndData = false, int id = 0,
                               const char* data = nullptr, uint32_t dataLen = 0);

  // A mutation's cell, at the end of its family's cells; the family is found by its name's bytes
  // or appended, pointing at the name. Nothing is copied unless the family copies, and the same
  // column added twice is two cells.
  VornCKeyValue* addCell(const char* family, uint64_t familyLen, const uint8_t* qualifier,
                         uint64_t qualifierLen, const uint8_t* value, uint64_t valueLen,
                         int64_t timestamp, bool isDelete);
  // An increment's counter: the amount, and no value.
  VornCKeyValue* addIncrementCell(const char* family, uint64_t familyLen, const uint8_t* qualifier,
                                  uint64_t qualifierLen, int64_t amount, int64_t timestamp);

  bool maxVersionsSet = false;
  std::vector<std::unique_ptr<VornCColumnFamily>> families;
  int64_t minTimestamp = kDefaultMinTimestamp;
  int64_t maxTimestamp = kDefaultMaxTimestamp;
  int32_t maxVersions = 0;
};

}  // namespace vorn::fs
