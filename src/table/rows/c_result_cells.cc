// Reading a result's cells, as the C interface hands them out.

#include "base/error_text.h"
#include "base/trace.h"
#include "table/rows/c_result.h"

namespace vorn::fs {

Status VornCResult::getCell(int32_t familyId, std::string_view qualifier, VornCCell* cell) const {
  for (size_t i = 0; i < getFamilyCount(); ++i) {
    const VornColumnFamily* family = getFamily(i);
    if (family->id == 0) return Status(EINVAL);
    if (family->id != familyId) continue;
    if (const Status found = family->getCell(qualifier, cell); !found.ok()) {
      VORN_ERROR(LibTableApi, "Could not find cell with qualifier %s", qualifier);
      return found;
    }
    cell->setKey(key);
    return Status::Ok();
  }
  return Status(ENOENT);
}

Status VornCResult::getCellAt(uint32_t position, VornCCell* cell) const {
  for (size_t i = 0; i < getFamilyCount(); ++i) {
    const VornColumnFamily* family = getFamily(i);
    const uint32_t count = family->getCellCount();
    if (position >= count) {
      position -= count;
      continue;
    }
    if (const Status found = family->getCellAt(position, cell); !found.ok()) {
      VORN_ERROR(LibTableApi, "Could not find cell: %s(%d)", ErrorText(found), found.code());
      return found;
    }
    cell->setKey(key);
    return Status::Ok();
  }
  return Status(ERANGE);
}

}  // namespace vorn::fs
