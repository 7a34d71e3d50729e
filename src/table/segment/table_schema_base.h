#pragma once

#include <cstdint>

namespace vorn::fs {

class SchemaFamily;

// What a segment needs of its table's schema. The loader's segment implements it; the spill and
// the writer only read through it, on the segment's thread.
class TableSchemaBase {
 public:
  virtual ~TableSchemaBase() = default;

  // The family's schema, or null when the table does not know it.
  virtual const SchemaFamily* FindFamily(int32_t familyId) const = 0;

  // True when family compression must be ignored for the segment's layout.
  virtual bool IsCompressionDisabled() const = 0;
};

// The smallest and largest timestamp of each family's cells in a segment, which the writer puts in
// the map entry. The loader's per-segment family table implements it.
class FamilyTimeRangeSource {
 public:
  virtual ~FamilyTimeRangeSource() = default;

  // False when the family is unknown. A family whose cells carried no timestamp has min > max.
  virtual bool FindTimeRange(int32_t familyId, int64_t* minTs, int64_t* maxTs) = 0;
};

}  // namespace vorn::fs
