#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class Table;
class TableClient;
class TableReplicaListResponse;

// A table's secondary indexes.
class TableIndexes {
 public:
  explicit TableIndexes(TableClient& tables) : tables_(tables) {}

  // The indexes that the calling user may see, from the table's cache of that user's last
  // listing, else from the server, which the cache then keeps. A failed listing reads the schema
  // and tries once more.
  Status GetTableIndices(Table& table, TableReplicaListResponse* out);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
