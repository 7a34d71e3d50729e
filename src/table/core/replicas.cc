/*
 * Sends the requests that add, edit, remove and list a table's replicas, indexes and upstreams,
 * and shapes the server's replies for the caller. The requests go out through TableCall, and its
 * status decides what is logged and returned. A listing of indexes may be answered from the opened
 * table's cache, and a listing may have its served statistics replaced by live ones. Those are
 * gathered page by page over the containers of the table's volume: one job per container fills its
 * own report on a flusher thread, and the calling thread merges the reports once all jobs of the
 * page have run.
 */
#include "table/core/replicas.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/volume_queries.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "proto/cldb.pb.h"
#include "table/core/db_defaults.h"
#include "table/core/fan_out.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

// The replica class names of an index and of a change log.
const std::string& IndexClass() {
  // Copied from the defaults on the first call and kept, so a later change of the defaults is not
  // seen here.
  static const std::string name = dbInternalDefaults().replicaclassnameforsindex();
  return name;
}
const std::string& ChangeLogClass() {
  static const std::string name = dbInternalDefaults().replicaclassnameforchangelog();
  return name;
}

// The text fills the %s of the log line, just before the code in brackets. A value without a text
// of its own gives an empty string, never null, and the line then shows the code alone.
const char* IndexFailureText(SIInfo info) {
  switch (info) {
    case SI_NOT_SUPPORTED:
      return " not supported";
    case SI_INCL_FIELD_SPANS_MULTI_CF:
      return "included field data may not span more than one column family";
    case SI_GATEWAYS_NOT_CONFIGURED:
      return "gateways not configured or are unreachable";
    default:
      return "";
  }
}

const char* ChangeLogFailureText(ChangelogInfo info) {
  switch (info) {
    case CLOG_NOT_SUPPORTED:
      return " not supported";
    case CLOG_GATEWAYS_NOT_CONFIGURED:
      return "gateways not configured";
    default:
      return "";
  }
}

// Status 7 is the server's "too many" of an add.
constexpr int kTooMany = 7;

// The smaller of two times, 0 standing for none.
uint32_t EarlierPending(uint32_t a, uint32_t b) {
  // Without these two tests a container with nothing pending would win the minimum: for 0 and 500
  // the answer is 500, where std::min would give 0.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Compares the code alone, so two errors with one code count as the same whatever else they hold.
bool HasErrorCode(const TableReplicaStatus& status, int64_t code) {
  return std::any_of(status.eerrors().begin(), status.eerrors().end(),
                     [code](const ExtendedError& error) { return error.ecode() == code; });
}

}  // namespace

// One container's report of replication: the request, filled by the job on a flusher.
struct TableReplicationStatsOnCidWA {
  Fid table;
  uint32_t cid = 0;
  // The calling thread puts the credentials in before the job is queued; the job adds the table
  // and the container.
  TableReplicaStatsRequest request;
  TableReplicaStatsResponse reply;
  TableActivity activity;
  // Written by the job and read by the calling thread only after RunAllOnWriteQueue has returned,
  // so it needs no lock.
  Status result;
};

// Indexes and change logs are added through here too, told apart by the descriptor. The schema
// version is handed out only on success, the other outputs on failure as well.
Status Replicas::AddTableReplica(const Fid& table, const TableReplicaDesc& desc,
                                 const TableReplAutoSetupInfo* setup,
                                 const ReplicaAddOutputs& out) {
  VORN_DEBUG(Client, "-- Enter AddTableReplica -- table %llu.%llu.%llu", table);
  TableReplicaAddRequest request;
  table.CopyTo(request.mutable_tablefid());
  *request.mutable_desc() = desc;
  // Must follow the copy of `desc`, which would overwrite it. The source is thus always `table`,
  // whatever the caller's descriptor names.
  table.CopyTo(request.mutable_desc()->mutable_srctablefid());
  if (setup != nullptr) {
    *request.mutable_autosetupinfo() = *setup;
    // Clears the user in the request's copy only; the caller's `setup` is untouched.
    request.mutable_autosetupinfo()->clear_repluser();
  }
  const TableOp& op = desc.rstate() != 0 ? kAddReplicaWithCopyOp : kAddReplicaOp;
  TableReplicaAddResponse reply;
  Status result = TableCall(tables_.client(), op, table, request, &reply);
  if (result.ok()) {
    if (out.schema_version != nullptr) *out.schema_version = reply.schemaversion();
    VORN_DEBUG(Client, "AddTableReplica: success");
  } else if (result == kTooMany) {
    if (desc.has_siinfo()) {
      VORN_ERROR(Client,
                 "AddTableIndex failed, number of indexes exceeds the maximum supported value "
                 "(%lld).",
                 kMaxDownstreams);
    } else {
      VORN_ERROR(Client,
                 "AddTableReplica failed, number of replicas exceeds the maximum supported value "
                 "(%lld).",
                 kMaxDownstreams);
    }
    // The server's 7 is not passed on, since a caller would read it as an errno, which on Linux is
    // E2BIG.
    result = Status(EINVAL);
  } else if (desc.replicaclassname() == IndexClass()) {
    // The reply is read although the call failed, as it may give the reason beside the code. A
    // field that it lacks reads as its default.
    VORN_ERROR(Client, "AddTableIndex failed, error %s(%lld)", IndexFailureText(reply.sindex()),
               int64_t{result.code()});
  } else if (desc.replicaclassname() == ChangeLogClass()) {
    VORN_ERROR(Client, "AddTableChangeLog failed, error %s(%lld)",
               ChangeLogFailureText(reply.changelog()), int64_t{result.code()});
  } else {
    VORN_ERROR(Client, "AddTableReplica failed, error %s(%lld)", result);
  }

  if (out.direct_copy != nullptr) {
    *out.direct_copy = reply.has_directcopy() ? reply.directcopy() : DC_NOT_SUPPORTED;
  }
  if (out.changelog != nullptr) {
    *out.changelog = reply.has_changelog() ? reply.changelog() : CLOG_NOT_SUPPORTED;
  }
  if (out.sindex != nullptr) {
    *out.sindex = reply.has_sindex() ? reply.sindex() : SI_NOT_SUPPORTED;
  }
  if (out.carried != nullptr) {
    *out.carried = {.direct_copy = reply.has_directcopy(),
                    .changelog = reply.has_changelog(),
                    .sindex = reply.has_sindex()};
  }
  VORN_DEBUG(Client, "-- Exit AddTableReplica table %llu.%llu.%llu", table);
  return result;
}

Status Replicas::EditTableReplica(const Fid& table, const char* cluster, const char* path,
                                  const char* topic, bool all_columns, const TableReplicaDesc& desc,
                                  uint64_t* schema_version) {
  VORN_DEBUG(Client, "-- Enter EditTableReplica -- table %llu.%llu.%llu", table);
  Status result;
  // Both are assigned to string fields below, which cannot take a null pointer. The topic may be
  // null and is then left unset in the request.
  if (cluster == nullptr || path == nullptr) {
    result = Status(EINVAL);
    VORN_ERROR(Client, "EditTableReplica failed, error %s(%lld)", result);
  } else {
    TableReplicaEditRequest request;
    table.CopyTo(request.mutable_tablefid());
    request.set_replicaclustername(cluster);
    request.set_replicatablepath(path);
    *request.mutable_replica() = desc;
    request.set_allcolumns(all_columns);
    if (topic != nullptr) request.set_replicatopicname(topic);
    TableReplicaEditResponse reply;
    result = TableCall(tables_.client(), kEditReplicaOp, table, request, &reply);
    if (result.ok()) {
      // Written on success only; after a failure the caller's value is as it was.
      if (schema_version != nullptr) *schema_version = reply.schemaversion();
      VORN_DEBUG(Client, "EditTableReplica: success");
    } else {
      VORN_ERROR(Client, "EditTableReplica failed, error %s(%lld)", result);
    }
  }
  VORN_DEBUG(Client, "-- Exit EditTableReplica table %llu.%llu.%llu", table);
  return result;
}

Status Replicas::RemoveTableReplica(const Fid& table, const TableReplicaDesc& desc) {
  VORN_DEBUG(Client, "-- Enter RemoveTableReplica -- table %llu.%llu.%llu", table);
  TableReplicaRemoveRequest request;
  table.CopyTo(request.mutable_tablefid());
  *request.mutable_desc() = desc;
  TableReplicaRemoveResponse reply;
  const Status result = TableCall(tables_.client(), kRemoveReplicaOp, table, request, &reply);
  // Chooses the wording of the log only: indexes and replicas are removed by the same operation.
  const bool index = desc.has_siinfo();
  if (result.ok()) {
    VORN_DEBUG(Client, index ? "RemoveTableIndex success" : "RemoveTableReplica success");
  } else if (index) {
    VORN_ERROR(Client, "RemoveTableIndex failed, error %s(%lld)", result);
  } else {
    VORN_ERROR(Client, "RemoveTableReplica failed, error %s(%lld)", result);
  }
  if (index) {
    VORN_DEBUG(Client, "-- Exit RemoveTableIndex table %llu.%llu.%llu", table);
  } else {
    VORN_DEBUG(Client, "-- Exit RemoveTableReplica table %llu.%llu.%llu", table);
  }
  return result;
}

// Tries the index cache, then the server, and on request puts live figures in place of the served
// ones. Since the live figures are gathered by RunAllOnWriteQueue, a call with both `want_stats`
// and `refresh_now` must not be made on a flusher thread.
Status Replicas::ListTableReplicas(const Fid& table, bool want_stats, bool flag6, bool refresh_now,
                                   bool get_sindexes, bool flag8, uint64_t schema_version,
                                   TableReplicaListResponse* reply) {
  VorClient& client = tables_.client();
  // Taken once, so that the lookup in the index cache and its update below are made for the same
  // user.
  const uint32_t uid = client.credentials().CallerUid();
  if (get_sindexes) {
    VORN_DEBUG(Client, "-- Enter ListTableIndexes -- table %llu.%llu.%llu", table);
  } else {
    VORN_DEBUG(Client, "-- Enter ListTableReplicas -- table %llu.%llu.%llu", table);
  }
  VORN_DEBUG(Client, "wantStats is %d, getSindexes is %d, refreshNow is %d", want_stats,
             get_sindexes, refresh_now);
  // Each return below goes through this, so that the "Enter" line in the log gets its "Exit" line.
  const auto exit = [&](Status result) {
    if (get_sindexes) {
      VORN_DEBUG(Client, "-- Exit ListTableIndexes table %llu.%llu.%llu", table);
    } else {
      VORN_DEBUG(Client, "-- Exit ListTableReplicas table %llu.%llu.%llu", table);
    }
    return result;
  };

  // Held for the index cache only, and let go without a flush, so that a failed background put
  // stays recorded for the application.
  InodeRef inode;
  // Used only while `inode` holds the table. It stays null for a replica listing, and also when
  // the table cannot be opened; that does not fail the listing, which then goes to the server
  // without a cache.
  Table* cached = nullptr;
  if (get_sindexes) {
    if (Result<InodeRef> opened = tables_.opener().OpenTableWithFid(table); opened.ok()) {
      inode = std::move(*opened);
      cached = &inode->Attached<Table>();
    }
    // A caller that wants statistics always goes on to the server, even if the indexes are cached.
    if (cached != nullptr && !want_stats) {
      bool found = false;
      cached->GetCachedIndexInfo(uid, reply, &found);
      if (found) {
        VORN_DEBUG(Client, "TableIndexList: index info was obtained from the cache successfully");
        return exit(Status::Ok());
      }
    }
    VORN_DEBUG(Client, "Sending TableIndexList RPC for table %llu.%llu.%llu", table);
  } else {
    VORN_DEBUG(Client, "Sending TableReplicaList RPC for table %llu.%llu.%llu", table);
  }

  TableReplicaListRequest request;
  table.CopyTo(request.mutable_tablefid());
  if (want_stats) request.set_wantstats(true);
  request.set_getsindexes(get_sindexes);
  request.set_schemaversion(schema_version);
  request.set_flag6(flag6);
  request.set_siversion(SIndexInfo::v6dot1);
  request.set_flag8(flag8);
  Status result = TableCall(client, kListReplicasOp, table, request, reply);
  if (!result.ok()) {
    if (get_sindexes) {
      VORN_ERROR(Client, "ListTableIndexes failed, error %s(%lld)", result);
    } else {
      VORN_ERROR(Client, "ListTableReplicas failed, error %s(%lld)", result);
    }
    return exit(result);
  }
  if (cached != nullptr) {
    VORN_DEBUG(Client, "TableIndexList: RPC successful");
    // Comes before the live figures are merged in, so the cache is given the reply as the server
    // sent it.
    cached->UpdateIndexInfoCache(uid, *reply);
  } else if (!get_sindexes) {
    VORN_DEBUG(Client, "TableReplicaList: RPC successful");
  } else {
    VORN_DEBUG(Client, "TableIndexList: RPC successful");
  }

  // Without both flags, or for a table whose container is a snapshot's or a mirror's, the served
  // statistics stand as they are.
  if (!want_stats || !refresh_now || client.cid_cache().containers().IsSnapOrMirror(table.cid)) {
    return exit(result);
  }
  // A copy, not a reference: the reply's list is overwritten below before these entries are read.
  const google::protobuf::RepeatedPtrField<TableReplicaStatus> served = reply->replicastats();
  TableActivity activity;
  result = GetTableReplicationStats(table, &activity);
  if (!result.ok()) {
    if (get_sindexes) {
      VORN_ERROR(Client, "GetTableIndexStats failed, error %s(%lld)", result);
    } else {
      VORN_ERROR(Client, "GetTableReplicationStats failed, error %s(%lld)", result);
    }
    // The caller gets the failure, but the reply still holds the server's list with the served
    // statistics, as nothing in it has been replaced yet.
    return exit(result);
  }
  *reply->mutable_replicastats() = activity.replicastats();
  // The live figures come from the containers; the copy's progress and the target's errors from
  // the table's own list.
  for (const TableReplicaStatus& entry : served) {
    auto* stats = reply->mutable_replicastats();
    auto match = std::find_if(stats->begin(), stats->end(),
                              [&](const TableReplicaStatus& s) { return s.idx() == entry.idx(); });
    TableReplicaStatus* target = nullptr;
    if (match != stats->end()) {
      target = &*match;
    } else {
      // No container reported this idx, so the new entry has only the copy's progress and the
      // errors. With idx 1 and 2 served and only 1 reported live, 1 gets both kinds of figures and
      // 2 has no live ones.
      target = stats->Add();
      target->set_idx(entry.idx());
    }
    target->set_copytablepercentage(entry.copytablepercentage());
    for (const ExtendedError& error : entry.eerrors()) *target->add_eerrors() = error;
  }
  return exit(result);
}

// `schema_version` must not be null here, unlike in the calls that add or edit a replica. It is
// written on success only.
Status Replicas::AddTableUpstream(const Fid& table, const TableUpstreamDesc& desc,
                                  uint64_t* schema_version) {
  VORN_DEBUG(Client, "-- Enter AddTableUpstream -- table %llu.%llu.%llu", table);
  TableUpstreamAddRequest request;
  table.CopyTo(request.mutable_tablefid());
  *request.mutable_desc() = desc;
  TableUpstreamAddResponse reply;
  Status result = TableCall(tables_.client(), kAddUpstreamOp, table, request, &reply);
  if (result.ok()) {
    *schema_version = reply.schemaversion();
    VORN_DEBUG(Client, "AddTableUpstream: success");
    // The server has made the change by now, so a table that cannot be held only goes without the
    // refresh; the add still succeeds.
    if (Result<InodeRef> inode = tables_.opener().HoldTable(table); inode.ok()) {
      tables_.attrs().RefreshSchemaOnAllTablets((*inode)->Attached<Table>(), reply.schemaversion());
    }
    // The hold goes without a flush.
  } else if (result == kTooMany) {
    VORN_ERROR(Client,
               "AddTableUpstream failed, number of upstreams exceeds the maximum supported value "
               "(%lld).",
               kMaxDownstreams);
    // The same translation as for a replica: the caller sees EINVAL, not the server's 7.
    result = Status(EINVAL);
  } else {
    VORN_ERROR(Client, "AddTableUpstream failed, error %s(%lld)", result);
  }
  VORN_DEBUG(Client, "-- Exit AddTableUpstream table %llu.%llu.%llu", table);
  return result;
}

Status Replicas::ListTableUpstreams(const Fid& table, TableUpstreamListResponse* reply) {
  VORN_DEBUG(Client, "-- Enter ListTableUpstreams -- table %llu.%llu.%llu", table);
  TableUpstreamListRequest request;
  table.CopyTo(request.mutable_tablefid());
  const Status result = TableCall(tables_.client(), kListUpstreamsOp, table, request, reply);
  if (result.ok()) {
    VORN_DEBUG(Client, "TableUpstreamList: success");
  } else {
    VORN_ERROR(Client, "ListTableUpstreams failed, error %s(%lld)", result);
  }
  VORN_DEBUG(Client, "-- Exit ListTableUpstreams table %llu.%llu.%llu", table);
  return result;
}

Status Replicas::RemoveTableUpstream(const Fid& table, const TableUpstreamDesc& desc) {
  VORN_DEBUG(Client, "-- Enter RemoveTableUpstream -- table %llu.%llu.%llu", table);
  TableUpstreamRemoveRequest request;
  table.CopyTo(request.mutable_tablefid());
  *request.mutable_desc() = desc;
  TableUpstreamRemoveResponse reply;
  // The reply must be given to the call, but success is judged by the status alone.
  const Status result = TableCall(tables_.client(), kRemoveUpstreamOp, table, request, &reply);
  if (result.ok()) {
    VORN_DEBUG(Client, "RemoveTableUpstream success");
  } else {
    VORN_ERROR(Client, "RemoveTableUpstream failed, error %s(%lld)", result);
  }
  VORN_DEBUG(Client, "-- Exit RemoveTableUpstream table %llu.%llu.%llu", table);
  return result;
}

// Walks the containers of the table's volume by rising cid; each page is listed, asked in parallel
// and merged before the next one. Reports are merged into `out`, which is not cleared first, so it
// should come in empty. After a failure it may hold the figures of some containers.
Status Replicas::GetTableReplicationStats(const Fid& table, TableActivity* out) {
  VORN_DEBUG(Client, "-- Enter GetTableReplicationStats -- table %llu.%llu.%llu", table);
  VorClient& client = tables_.client();
  CidCache& cache = client.cid_cache();

  Status result;
  uint32_t next_cid = 0;
  while (result.ok()) {
    cldb::VolumeContainersMapResponse page;
    result = ListVolumeContainers(cache.cldb(), table.cid, next_cid, &page);
    if (!result.ok()) break;

    std::vector<std::unique_ptr<TableReplicationStatsOnCidWA>> reports;
    for (const cldb::ContainerInfo& info : page.containers()) {
      const auto cid = static_cast<uint32_t>(info.cid());
      // Comes before the skip below, so the table's own container is entered in the cache too,
      // though it is not asked for a report.
      cache.containers().AddContainerInfo(cid, info, {.caller = "GetTableReplicationStats"});
      if (cid == table.cid) continue;
      auto report = std::make_unique<TableReplicationStatsOnCidWA>();
      report->table = table;
      report->cid = cid;
      result = client.credentials().AddCredentials(report->request.mutable_creds());
      if (!result.ok()) break;
      reports.push_back(std::move(report));
    }
    // The break above leaves only the inner loop. Ending here means that a page with a credentials
    // failure has queued no job at all.
    if (!result.ok()) break;

    std::vector<Task> jobs;
    jobs.reserve(reports.size());
    for (const auto& report : reports) {
      // The job holds a plain pointer; `reports` owns the object and outlives the job, because
      // RunAllOnWriteQueue returns only when all jobs have run.
      jobs.emplace_back([this, r = report.get()] { TableReplicationStatsOnCidCB(*r); });
    }
    RunAllOnWriteQueue(std::move(jobs));

    // Collected from the last asked to the first; the first failure decides, and nothing after
    // it is merged.
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
      // If A, B and C were asked and B failed, C is already in `out`, A is left out, and B's error
      // is returned, even if A failed as well.
      if (result.ok() && !(*it)->result.ok()) result = (*it)->result;
      if (result.ok()) MergeTableActivityReports((*it)->activity, out);
    }
    // An empty page ends the walk even if it claims that more follow. The test also protects the
    // next line, which would otherwise index the list at -1.
    if (!result.ok() || page.containers_size() == 0 || !page.hasmorecontainers()) break;
    const auto last = static_cast<uint32_t>(page.containers(page.containers_size() - 1).cid());
    // Takes the last entry for the page's highest cid. From 2100, a page that ends at 2100 is fine
    // and the next starts at 2101, while one that ends at 2099 would start again at 2100.
    // UINT32_MAX is refused because adding 1 would wrap to 0.
    if (last < next_cid || last == UINT32_MAX) {
      // The next page would start where this one did, or before: the walk would not end.
      VORN_ERROR(Client, "GetTableReplicationStats: listing from cid %u ended at cid %u", next_cid,
                 last);
      result = Status(EIO);
      break;
    }
    next_cid = last + 1;
  }
  VORN_DEBUG(Client, "-- Exit GetTableReplicationStats -- table %llu.%llu.%llu", table);
  return result;
}

// Adds the table and the container to a request that, when it comes from GetTableReplicationStats,
// already has its credentials. On success the report replaces what `out` held; on failure `out` is
// left alone.
Status Replicas::GetTableReplicationStatsOnCid(const Fid& table, uint32_t cid,
                                               TableReplicaStatsRequest& request,
                                               TableReplicaStatsResponse* reply,
                                               TableActivity* out) {
  VORN_DEBUG(Client, "-- Enter GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu",
             table, uint64_t{cid});
  table.CopyTo(request.mutable_tablefid());
  request.set_cid(cid);
  // Bound to the container asked, which is all of the id the policy and the slow line see.
  const Status result =
      TableCall(tables_.client(), kReplicaStatsOp, Fid{cid, 0, 0}, request, reply);
  if (result.ok()) {
    VORN_DEBUG(Client, "TableReplicaStatsProc: success");
    *out = reply->treport();
  } else {
    VORN_ERROR(Client, "TableReplicaStatsProc failed error %s(%lld) on cid %lld", result,
               int64_t{cid});
  }
  VORN_DEBUG(Client, "-- Exit GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu",
             table, uint64_t{cid});
  return result;
}

// Runs on a flusher thread. A job has no return value to wait for, so the status goes into `work`
// beside the figures.
void Replicas::TableReplicationStatsOnCidCB(TableReplicationStatsOnCidWA& work) {
  work.result = GetTableReplicationStatsOnCid(work.table, work.cid, work.request, &work.reply,
                                              &work.activity);
}

// Matches entries by idx, since each container reports on the same replicas. Not symmetric for
// errors: what `destination` already holds is kept.
void Replicas::MergeTableActivityReports(const TableActivity& source, TableActivity* destination) {
  for (const TableReplicaStatus& from : source.replicastats()) {
    auto* stats = destination->mutable_replicastats();
    auto found = std::find_if(stats->begin(), stats->end(),
                              [&](const TableReplicaStatus& s) { return s.idx() == from.idx(); });
    // The first report of an idx is copied whole, and gives the later ones a base to add to.
    if (found == stats->end()) {
      *stats->Add() = from;
      continue;
    }
    TableReplicaStatus& into = *found;
    // The time range widens while the amounts add up: minimum 0 and 300 give 300, maximum 900 and
    // 700 give 900, and 10 and 20 bytes pending give 30.
    into.set_minpendingts(EarlierPending(into.minpendingts(), from.minpendingts()));
    into.set_maxpendingts(std::max(into.maxpendingts(), from.maxpendingts()));
    into.set_bucketspending(into.bucketspending() + from.bucketspending());
    into.set_bytespending(into.bytespending() + from.bytespending());
    into.set_putspending(into.putspending() + from.putspending());
    into.set_val7(into.val7() + from.val7());
    for (const ExtendedError& error : from.eerrors()) {
      // An error that several containers report is listed once. The one merged first stays, which
      // within a page is that of the container asked last.
      if (!HasErrorCode(into, error.ecode())) *into.add_eerrors() = error;
    }
  }
}

}  // namespace vorn::fs
