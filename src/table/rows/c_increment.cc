/*
 * Sends the counters of one row and takes back their new values. The families fix one cell order
 * that constraint, amounts and reply share, so the cells must not change between encoding and
 * processResponse.
 */
#include "table/rows/c_increment.h"

#include "base/trace.h"
#include "proto/dbserver.pb.h"

namespace vorn::fs {

int VornCIncrement::getNumColumns() {
  // Counted anew on each call, so cells added since the last one are included.
  numColumns = 0;
  for (const auto& family : families.families) numColumns += family->getCellCount();
  return static_cast<int>(numColumns);
}

void VornCIncrement::encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) {
  getNumColumns();
  families.encodeRowConstraintMsg(rc, isJson, isStream);
  rc->set_readallcfs(false);
}

void VornCIncrement::encodeIncDeltas(IncrementRequest* request) {
  getNumColumns();
  for (const auto& family : families.families) {
    for (const auto& kv : family->kvs) request->add_deltas(kv->intValue);
  }
}

Status VornCIncrement::processResponse(IncrementResponse* response) {
  // Values are matched to counters by position alone, so a different count cannot be assigned.
  if (response->cells_size() != getNumColumns()) {
    VORN_ERROR(ApiCommon, "Invalid response for increment: %d cells for %u columns",
               response->cells_size(), numColumns);
    return Status(EINVAL);
  }
  auto made = std::make_unique<VornCResult>();
  made->tableName = tableName;
  made->tableNamespace = tableNamespace;
  made->key = key;
  VORN_TRY(made->populateFamilyQualifierNames(families));
  const Status filled = made->extractResult(*response);
  // Stored even if a family failed to take its values; the status reports that.
  result = std::move(made);
  return filled;
}

}  // namespace vorn::fs
