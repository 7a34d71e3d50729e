#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class ColumnFamilyScanResponse;

// A table's column families.
class FamilyAdmin {
 public:
  explicit FamilyAdmin(TableClient& tables) : tables_(tables) {}

  // The families of the table (ColumnFamilyScanProc), into the caller's reply. A reply that lists
  // them only in their short form gets the full form too, so that callers read one.
  Status ListColumnFamily(const Fid& table, bool want_aces, bool want_basic_stats,
                          ColumnFamilyScanResponse* reply);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
