#include "table/rows/c_update_and_get.h"

#include "proto/dbserver.pb.h"

namespace vorn::fs {

void VornCUpdateAndGet::processResponse(UpdateAndGetResponse* r, int /*status*/) {
  if (r == nullptr) return;
  for (const UpdateAndGetResponse::Row& row : r->rows()) {
    conditionStatus = row.conditionstatus();
    updateStatus = row.updatestatus();
  }
}

}  // namespace vorn::fs
