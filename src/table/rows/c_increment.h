#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "table/put/row_objects.h"
#include "table/rows/c_put.h"
#include "table/rows/c_result.h"
#include "table/rows/c_row_constraint.h"

namespace vorn::fs {

// The C side's increment of one row: counters with their amounts, families and cells in the
// order of the row constraint, which the sender has prepared (families by id, cells by column).
// Used by one thread at a time: the sender's, then the worker's that runs it.
class VornCIncrement : public VornCMutation, public ApiCommonIncrement {
 public:
  explicit VornCIncrement(std::string_view rowKey) : key(rowKey) {}

  int setRow(const uint8_t* rowKey, uint64_t len) override {
    key = {reinterpret_cast<const char*>(rowKey), len};
    return 0;
  }
  // The counters asked for; no family is read whole.
  void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) override;
  int getNumColumns() override;
  // One amount per cell, in the constraint's order.
  void encodeIncDeltas(IncrementRequest* request) override;
  std::string_view getKey() override { return key; }
  void releaseKey(std::string_view /*key*/) override {}
  // The new values into the result; EINVAL, with nothing kept, for a reply whose number of cells
  // is not the number of counters asked for.
  Status processResponse(IncrementResponse* response) override;

  VornCRowConstraint families;
  std::unique_ptr<VornCResult> result;
  std::string_view key;  // Not owned.
  uint32_t numColumns = 0;
};

}  // namespace vorn::fs
