#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "proto/dbserver.pb.h"

namespace vorn::fs {

class TableClient;
struct TableReplicationStatsOnCidWA;

// Which of its three answers a replica add's reply carried. An output for an answer that the reply
// lacked gets 1, the "not supported" of each.
struct ReplicaAddAnswers {
  bool direct_copy = false;
  bool changelog = false;
  bool sindex = false;
};

struct ReplicaAddOutputs {
  uint64_t* schema_version = nullptr;  // Written on success.
  DirectCopyInfo* direct_copy = nullptr;
  ChangelogInfo* changelog = nullptr;
  SIInfo* sindex = nullptr;
  ReplicaAddAnswers* carried = nullptr;
};

// The tables that a table feeds (replicas, secondary indexes, change logs) and those that feed it
// (upstreams), and their replication statistics.
//
// Waits; any thread or fiber but a flusher of the write queue, on which the fan-outs run.
class Replicas {
 public:
  // The most replicas, indexes or upstreams that a table may have.
  static constexpr int64_t kMaxDownstreams = 64;

  explicit Replicas(TableClient& tables) : tables_(tables) {}

  // Adds a downstream target; with a non-zero `rstate` the server also copies what the table holds.
  // The server's answers about copying, change logs and indexes go to the outputs that are given,
  // on failure too. EINVAL past the limit.
  Status AddTableReplica(const Fid& table, const TableReplicaDesc& desc,
                         const TableReplAutoSetupInfo* setup, const ReplicaAddOutputs& out);

  // Changes the target named by cluster and path. EINVAL with nothing sent for a null name or
  // path; `topic` may be null.
  Status EditTableReplica(const Fid& table, const char* cluster, const char* path,
                          const char* topic, bool all_columns, const TableReplicaDesc& desc,
                          uint64_t* schema_version);

  Status RemoveTableReplica(const Fid& table, const TableReplicaDesc& desc);

  // The table's replicas, or with `get_sindexes` its indexes, into the caller's reply. An index
  // list without statistics comes from the table's cache of the user's last one when it can. With
  // `want_stats` and `refresh_now` the statistics are gathered from every container of the volume,
  // unless the table is in a snapshot or mirror.
  Status ListTableReplicas(const Fid& table, bool want_stats, bool flag6, bool refresh_now,
                           bool get_sindexes, bool flag8, uint64_t schema_version,
                           TableReplicaListResponse* reply);

  // Adds a source, and brings every tablet to the schema version that the server returns before
  // returning it. EINVAL past the limit.
  Status AddTableUpstream(const Fid& table, const TableUpstreamDesc& desc,
                          uint64_t* schema_version);
  Status ListTableUpstreams(const Fid& table, TableUpstreamListResponse* reply);
  Status RemoveTableUpstream(const Fid& table, const TableUpstreamDesc& desc);

  // The reports of every container of the table's volume but the table's own, merged into `out`,
  // which should be empty. The first failure, in the order the reports are collected, decides.
  Status GetTableReplicationStats(const Fid& table, TableActivity* out);

  // One container's report. `request` carries the caller's credentials.
  Status GetTableReplicationStatsOnCid(const Fid& table, uint32_t cid,
                                       TableReplicaStatsRequest& request,
                                       TableReplicaStatsResponse* reply, TableActivity* out);

  // Merges one report into another, by replica id.
  static void MergeTableActivityReports(const TableActivity& source, TableActivity* destination);

 private:
  // The job of one container's report on a flusher; it touches only its work area.
  void TableReplicationStatsOnCidCB(TableReplicationStatsOnCidWA& work);

  TableClient& tables_;
};

}  // namespace vorn::fs
