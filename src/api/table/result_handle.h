#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/table/handles.h"

namespace vorn::fs {
class VornCResult;
}

namespace vorn::db {

class ZedaZOTableInode;

// One row delivered to a caller: what a get, a mutation or a scanner batch gave back. It keeps its
// table open in the connection's cache, its own copy of the row key, and a share of the reply
// bytes its cells point into, so that it outlives the operation that made it. Everything it hands
// out stays valid until it is destroyed, which must happen before its client handle goes.
// One thread at a time.
class ZedaZOResultHandle : public ZedaZOHandle, public hb_result_type {
 public:
  // Holds `table` open until it is destroyed, without the connection's mutex. Made while its
  // operation still holds a reference on `table`.
  ZedaZOResultHandle(ZedaZOClientHandle* client, ZedaZOTableInode* table,
                     std::unique_ptr<vorn::fs::VornCResult> row);
  ~ZedaZOResultHandle() override;

  // A new record of each cell, kept until the result goes.
  hb_cell_t* newCells(size_t count);

  ZedaZOTableInode* table;
  const std::unique_ptr<vorn::fs::VornCResult> result;
  std::vector<std::unique_ptr<hb_cell_t[]>> cellRecords;
  std::vector<hb_cell_t*> cellPointers;  // Made by the first listing of all cells.

 private:
  std::string key_;
};

inline ZedaZOResultHandle* Result(hb_result_t result) {
  return static_cast<ZedaZOResultHandle*>(result);
}

}  // namespace vorn::db
