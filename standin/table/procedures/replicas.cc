// Replicas, secondary indexes and upstreams of a table, with what replication reports of them.

#include <algorithm>

#include "proto/dbserver.pb.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

// Keeps three lists in a table's record, its replicas, indexes and upstreams, and answers requests
// to add, edit, remove and list their entries. Each handler works on the record inside a callback
// that the store runs under its lock, so a search for a duplicate and the append after it are one
// step. A descriptor with `siinfo` sends an add or a removal to the indexes, one without it to the
// replicas. Handlers that alter a list end with Changed, whose result the adds and the edit return
// as the schema version. Replication reports are only read here, and matched to list entries by
// `idx`.
inline constexpr char kChangeLogClass[] = "ChangeLog";

// A template because replica and upstream descriptors are separate message types with the same two
// fields. Both must match exactly.
template <typename Desc>
bool SameTable(const Desc& one, const std::string& cluster, const std::string& path) {
  return one.clustername() == cluster && one.tablepath() == path;
}

// An index is named by the file id of its table, a replica by its cluster and path.
bool SameReplica(const fs::TableReplicaDesc& one, const fs::TableReplicaDesc& other) {
  // `other`, the caller's descriptor, decides how to compare; `one` is the stored entry. An index
  // given without its file id is still found by cluster and path.
  if (other.has_siinfo() && other.siinfo().has_indexfid()) {
    return Fid::From(one.siinfo().indexfid()) == Fid::From(other.siinfo().indexfid());
  }
  return SameTable(one, other.clustername(), other.tablepath());
}

// E2BIG for the replica or index after the last that a table may have.
Status AddReplica(Context& context, const fs::TableReplicaAddRequest& request,
                  fs::TableReplicaAddResponse* reply) {
  const fs::TableReplicaDesc& given = request.desc();
  const bool is_index = given.has_siinfo();
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    std::vector<fs::TableReplicaDesc>& list = is_index ? table.indexes : table.replicas;
    // The search comes before the size check, so adding an entry again to a full list gives
    // EEXIST, not E2BIG.
    if (std::ranges::any_of(list, [&](const auto& one) { return SameReplica(one, given); })) {
      return Status(EEXIST);
    }
    // Replicas and indexes are counted apart, each list having the whole limit to itself.
    if (list.size() >= kMostPerTable) return Status(E2BIG);
    fs::TableReplicaDesc& added = list.emplace_back(given);
    // Overwrites any `idx` that came with the request. Replicas and indexes draw on one counter,
    // so with it at 3 a new replica gets 3 and an index added next gets 4. Removal does not turn
    // the counter back.
    added.set_idx(table.next_replica_idx++);
    table.fid.CopyTo(added.mutable_srctablefid());
    if (is_index) table.attr.set_hassecondaryindex(true);
    reply->set_directcopy(given.rstate() != 0 ? fs::DC_ENABLED : fs::DC_SUPPORTED_NOT_ENABLED);
    reply->set_changelog(given.replicaclassname() == kChangeLogClass ? fs::CLOG_ENABLED
                                                                     : fs::CLOG_NOT_DETERMINED);
    reply->set_sindex(is_index ? fs::SI_ENABLED : fs::SI_NOT_DETERMINED);
    reply->set_schemaversion(Changed(table));
    return Status::Ok();
  });
}

// The replica keeps its number.
Status EditReplica(Context& context, const fs::TableReplicaEditRequest& request,
                   fs::TableReplicaEditResponse* reply) {
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    const auto found = std::ranges::find_if(table.replicas, [&](const auto& one) {
      return SameTable(one, request.replicaclustername(), request.replicatablepath());
    });
    if (found == table.replicas.end()) return Status(ENOENT);
    const uint32_t idx = found->idx();
    // Fields that the request leaves unset keep their stored values, but a merge appends repeated
    // fields. Stored columns a, b and a given c would become a, b, c, so the list is then replaced
    // and ends as c alone. With `allcolumns` and no columns given, the list is emptied; with
    // neither, it stays as it was.
    found->MergeFrom(request.replica());
    if (request.replica().columns_size() != 0 || request.allcolumns()) {
      *found->mutable_columns() = request.replica().columns();
    }
    // The merge may have brought in another number, while statistics are matched by this one.
    found->set_idx(idx);
    reply->set_schemaversion(Changed(table));
    return Status::Ok();
  });
}

Status RemoveReplica(Context& context, const fs::TableReplicaRemoveRequest& request,
                     fs::TableReplicaRemoveResponse*) {
  const fs::TableReplicaDesc& given = request.desc();
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    std::vector<fs::TableReplicaDesc>& list = given.has_siinfo() ? table.indexes : table.replicas;
    if (std::erase_if(list, [&](const auto& one) { return SameReplica(one, given); }) == 0) {
      return Status(ENOENT);
    }
    // The flag that AddReplica sets goes only with the last index.
    if (table.indexes.empty()) table.attr.set_hassecondaryindex(false);
    Changed(table);
    return Status::Ok();
  });
}

// With statistics, what the table's own container reports of each.
Status ListReplicas(Context& context, const fs::TableReplicaListRequest& request,
                    fs::TableReplicaListResponse* reply) {
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    const auto& list = request.getsindexes() ? table.indexes : table.replicas;
    // Reports are kept by container id; this takes the one of the container in the table's own
    // file id.
    const auto report = table.reports.find(table.fid.cid);
    for (const fs::TableReplicaDesc& one : list) {
      *reply->add_replicas() = one;
      if (!request.wantstats()) continue;
      // Added before the report is consulted, so that statistics line up with `replicas` entry by
      // entry. A replica that the report does not mention gets a status with nothing but its
      // `idx`.
      fs::TableReplicaStatus* status = reply->add_replicastats();
      status->set_idx(one.idx());
      if (report == table.reports.end()) continue;
      for (const fs::TableReplicaStatus& reported : report->second.replicastats()) {
        if (reported.idx() == one.idx()) *status = reported;
      }
    }
    return Status::Ok();
  });
}

// The report of one container, which need not hold the table itself.
Status ReplicaStatistics(Context& context, const fs::TableReplicaStatsRequest& request,
                         fs::TableReplicaStatsResponse* reply) {
  // The check is on the container asked about, which is why this goes to the store directly and
  // not through WithTable, which checks the table's file.
  VORN_TRY(context.CheckServes(request.cid()));
  return context.tables.store.With(Fid::From(request.tablefid()), [&](TableRecord& table) {
    fs::TableActivity* report = reply->mutable_treport();
    const auto found = table.reports.find(request.cid());
    if (found != table.reports.end()) *report = found->second;
    // Set after the copy, which replaces the whole message. Without a report the reply still names
    // the container and the table.
    report->set_cid(request.cid());
    table.fid.CopyTo(report->mutable_tablefid());
    return Status::Ok();
  });
}

Status AddUpstream(Context& context, const fs::TableUpstreamAddRequest& request,
                   fs::TableUpstreamAddResponse* reply) {
  const fs::TableUpstreamDesc& given = request.desc();
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    if (std::ranges::any_of(table.upstreams, [&](const auto& one) {
          return SameTable(one, given.clustername(), given.tablepath());
        })) {
      return Status(EEXIST);
    }
    if (table.upstreams.size() >= kMostPerTable) return Status(E2BIG);
    fs::TableUpstreamDesc& added = table.upstreams.emplace_back(given);
    // Unlike a replica, an upstream keeps a number sent with it; one without draws on a counter of
    // its own.
    if (!added.has_idx()) added.set_idx(table.next_upstream_idx++);
    reply->set_schemaversion(Changed(table));
    return Status::Ok();
  });
}

// Matches by cluster and path alone; an `idx` in the request plays no part.
Status RemoveUpstream(Context& context, const fs::TableUpstreamRemoveRequest& request,
                      fs::TableUpstreamRemoveResponse*) {
  const fs::TableUpstreamDesc& given = request.desc();
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    if (std::erase_if(table.upstreams, [&](const auto& one) {
          return SameTable(one, given.clustername(), given.tablepath());
        }) == 0) {
      return Status(ENOENT);
    }
    Changed(table);
    return Status::Ok();
  });
}

Status ListUpstreams(Context& context, const fs::TableUpstreamListRequest& request,
                     fs::TableUpstreamListResponse* reply) {
  return context.WithTable(request.tablefid(), [&](TableRecord& table) {
    for (const fs::TableUpstreamDesc& one : table.upstreams) *reply->add_upstreams() = one;
    return Status::Ok();
  });
}

}  // namespace

void AddReplicaProcedures(Procedures& procedures) {
  procedures.Add(fs::TableReplicaAddProc, Kind::kUpdate, AddReplica);
  // Same handler as the plain add: the `directcopy` in the reply follows the descriptor's
  // `rstate`, not the procedure called.
  procedures.Add(fs::TableReplicaAddWithCopyProc, Kind::kUpdate, AddReplica);
  procedures.Add(fs::TableReplicaEditProc, Kind::kUpdate, EditReplica);
  procedures.Add(fs::TableReplicaRemoveProc, Kind::kUpdate, RemoveReplica);
  procedures.Add(fs::TableReplicaListProc, Kind::kQuery, ListReplicas);
  procedures.Add(fs::TableReplicaStatsProc, Kind::kQuery, ReplicaStatistics);
  procedures.Add(fs::TableUpstreamAddProc, Kind::kUpdate, AddUpstream);
  procedures.Add(fs::TableUpstreamRemoveProc, Kind::kUpdate, RemoveUpstream);
  procedures.Add(fs::TableUpstreamListProc, Kind::kQuery, ListUpstreams);
}

}  // namespace vorn::standin::table
