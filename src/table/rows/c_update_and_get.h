#pragma once

#include <cerrno>

#include "table/put/row_objects.h"

namespace vorn::fs {

// What a conditional document write tells its caller: the outcome of the whole call, whether the
// condition held (0) and the row's own status. Filled by the thread that runs the write, and read
// by the caller after it.
class VornCUpdateAndGet : public ApiCommonUpdateAndGet {
 public:
  void setStatus(int s) override { updateStatus = s; }
  void setConditionSuccess(bool ok) override { conditionStatus = ok ? 0 : EINVAL; }
  void setUpdateStatus(int s) override { updateStatus = s; }
  void setConditionStatus(int s) override { conditionStatus = s; }
  // Each reply row in turn, so the last one stands.
  void processResponse(UpdateAndGetResponse* r, int status) override;

  int status = 0;
  int updateStatus = 0;
  int conditionStatus = 0;
};

}  // namespace vorn::fs
