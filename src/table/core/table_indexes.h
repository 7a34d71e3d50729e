#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class Table;
class TableClient;
class TableReplicaListResponse;
class TabletBucketReplTimeRequest;
class TabletBucketReplTimeResponse;

// A table's secondary indexes, and how far they have caught up with the table.
//
// Waits; any thread or fiber.
class TableIndexes {
 public:
  explicit TableIndexes(TableClient& tables) : tables_(tables) {}

  // The indexes that the calling user may see, from the table's cache of that user's last
  // listing, else from the server, which the cache then keeps. A failed listing reads the schema
  // and tries once more.
  Status GetTableIndices(Table& table, TableReplicaListResponse* out);

  // Whether every index has replicated the table's puts up to `put_time` (milliseconds since the
  // epoch). If not, `wait` is how many milliseconds the index furthest behind lacks; else 0. A
  // table without indexes is synced. On failure both are left alone.
  Status HaveIndexesSynced(Table& table, int64_t put_time, bool* synced, int64_t* wait);

  // How far the replication of a span of a tablet's keys has come
  // (TabletBucketReplTimeRequestProc), at the tablet's server. The caller fills the request, tablet
  // and credentials included. ERANGE and ESTALE come back at once, for the caller to find the
  // tablet again. `no_server` is set when no server of the tablet's container could be found, for
  // an entry that then answers a negative code.
  Status DBCheckTabletSyncStateRPC(Table& table, TabletBucketReplTimeRequest& request,
                                   TabletBucketReplTimeResponse* reply, bool* no_server = nullptr);

  // Whether the table lives in a snapshot or a mirror.
  bool VerifySnapshotInode(const Table& table) const;

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
