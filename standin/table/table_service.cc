/*
 * Sets up the procedures of two programs over one shared state, and gives tests direct calls that
 * make, inspect and change tables without a request. Most changes run as a closure that the store
 * calls with the table's record, found by the table's id or by that of one of its tablets. Splits,
 * merges and moves hand their status back to the caller, while the setters pass theirs to a check
 * that requires success. Gateways, forbidden policies and refreshes lie outside the store, under
 * the shared mutex.
 */
#include "standin/table/table_service.h"

#include <mutex>

#include "proto/common.pb.h"
#include "standin/check.h"
#include "standin/fileserver/file_view.h"
#include "standin/table/new_table.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/shared.h"
#include "standin/table/tablet_changes.h"

namespace vorn::standin {
namespace {

using table::TableRecord;

inline constexpr int32_t kFirstFamily = 1;
inline constexpr uint16_t kIndexRowProgram = 39;
using table::Tablet;

template <typename Function>
fs::Status OnTablet(table::Shared& shared, const fs::Fid& tablet, Function change) {
  return shared.store.WithTablet(tablet, change);
}

// For calls that have no status to return: a failure becomes a failed requirement whose text ends
// in the code, so code 5 from listing an index reads "index a table: 5".
void Expect(const fs::Status& status, std::string_view what) {
  Require(status.ok(), std::string(what) + ": " + std::to_string(status.code()));
}

}  // namespace

Match TableCall(uint16_t procedure) { return {fs::DBServerProgramId, procedure}; }

// The shared state is declared ahead of both services, so it exists before them and is destroyed
// after them. The procedures are given a reference to it, so keep that order of members.
TableService::TableService(Catalog& catalog, fileserver::State& files)
    : shared_(std::make_unique<table::Shared>(catalog, files)),
      service_(fs::DBServerProgramId),
      index_service_(kIndexRowProgram) {
  table::Procedures procedures(service_, *shared_);
  AddCreateProcedures(procedures);
  AddLookupProcedures(procedures);
  AddSchemaProcedures(procedures);
  AddFamilyProcedures(procedures);
  AddTabletProcedures(procedures);
  AddImportProcedures(procedures);
  AddReplicaProcedures(procedures);
  AddRowProcedures(procedures);
  AddRowUpdateProcedures(procedures);
  table::Procedures index_procedures(index_service_, *shared_);
  AddIndexRowProcedures(index_procedures);
}

// Defined here because the header only declares the shared state, and the unique_ptr needs the
// complete type to delete it.
TableService::~TableService() = default;

TableSettings& TableService::settings() { return shared_->settings; }

// Works from the file outwards: the namespace entry, its attributes, then a complete record, which
// enters the store only at the end. An index is listed with its primary last, so if the primary is
// not in the store, the requirement fails with the new table already added.
fs::Fid TableService::MakeTable(std::string_view path, const NewTable& how) {
  FileView view(shared_->files);
  const fs::Fid fid = view.MakeKvStore(path, fs::VarKey);
  const fileserver::FilePtr file = shared_->files.store.Get(fid);
  const bool index = how.index || how.index_of.has_value();
  {
    // The block bounds the file's lock, which is released before the file is handed on to build
    // the record.
    const fileserver::File::Locked state = file->Lock();
    state->attr.set_subtype(index ? fs::FSTKvIndexTable : fs::FSTKvTable);
    if (how.index_of) how.index_of->CopyTo(state->attr.mutable_parent());
  }
  // For "/a/t" this looks up "/a". A directory that is not found leaves a default file id as the
  // parent.
  const fs::Fid parent = view.Find(path.substr(0, path.rfind('/'))).value_or(fs::Fid());

  // Explicit containers win over servers. Either list is used in turn: with two containers,
  // tablets 0, 1 and 2 get the first, the second and the first again. With neither, server 0 asks
  // for the volume's first data container.
  const auto container_for = [&](size_t tablet) {
    if (!how.containers.empty()) return how.containers[tablet % how.containers.size()];
    const NodeId server = how.servers.empty() ? 0 : how.servers[tablet % how.servers.size()];
    return table::DataContainer(*shared_, file->volume_id, server);
  };
  table::TableStart start{.first_end = how.split_keys.empty() ? "" : how.split_keys.front(),
                          .first_cid = container_for(0)};
  start.attr.set_isjson(how.json);
  if (how.bulk_load) start.attr.set_bulkload(true);
  if (how.stream) start.attr.set_isstream(true);
  TableRecord record = NewTableRecord(*shared_, *file, parent, start);
  record.index = index;
  // Added ahead of the caller's families, so that it takes the lower id from the shared counter.
  if (how.stream && how.json) {
    fs::ColumnFamilyAttr root;
    root.set_jsonpath("");
    record.families.push_back(table::NewFamily(root, "default", record.next_family_id++));
  }
  // The tablet below the first split key comes from the start values above, hence i + 1 for the
  // container. Keys "g" and "p" add one tablet from "g" to "p" and one from "p" with an empty end.
  // The keys must already ascend, as they are not sorted here.
  for (size_t i = 0; i < how.split_keys.size(); ++i) {
    Tablet tablet{.fid = table::NewTabletFid(*shared_, fid, container_for(i + 1), file->volume_id),
                  .start = how.split_keys[i],
                  .end = i + 1 < how.split_keys.size() ? how.split_keys[i + 1] : ""};
    record.tablets.emplace(tablet.start, std::move(tablet));
  }
  for (size_t i = 0; i < how.families.size(); ++i) {
    fs::ColumnFamilyAttr given;
    // There may be fewer paths than families; those beyond the last path get no path set.
    if (i < how.json_paths.size()) given.set_jsonpath(how.json_paths[i]);
    record.families.push_back(table::NewFamily(given, how.families[i], record.next_family_id++));
  }
  shared_->store.Add(std::move(record));
  if (how.index_of) ListIndex(*how.index_of, fid, how.index_name);
  return fid;
}

void TableService::ListIndex(const fs::Fid& primary, const fs::Fid& index,
                             const std::string& name) {
  // The closure itself cannot fail, so a failure here comes from the store's lookup of the
  // primary. The index draws its number from the table's replica counter, which must move on with
  // each entry.
  Expect(shared_->store.With(primary,
                             [&](TableRecord& table) {
                               fs::TableReplicaDesc& desc = table.indexes.emplace_back();
                               index.CopyTo(desc.mutable_siinfo()->mutable_indexfid());
                               desc.mutable_siinfo()->set_indexname(name);
                               desc.set_idx(table.next_replica_idx++);
                               table.fid.CopyTo(desc.mutable_srctablefid());
                               table.attr.set_hassecondaryindex(true);
                               return fs::Status::Ok();
                             }),
         "index a table");
}

std::optional<TableRecord> TableService::Find(const fs::Fid& table) const {
  return shared_->store.Find(table);
}

void TableService::Drop(const fs::Fid& table) { shared_->store.Remove(table); }

// Works on the copy that Find returns, so changing the result does not change the store. An
// unknown table gives an empty list, the same as a table without tablets.
std::vector<Tablet> TableService::Tablets(const fs::Fid& table) const {
  std::vector<Tablet> tablets;
  const std::optional<TableRecord> record = Find(table);
  if (!record) return tablets;
  for (const auto& [start, tablet] : record->tablets) tablets.push_back(tablet);
  return tablets;
}

fs::Status TableService::Split(const fs::Fid& tablet) {
  return OnTablet(*shared_, tablet, [&](TableRecord& table, Tablet& found) {
    return table::SplitTablet(*shared_, table, found);
  });
}

fs::Status TableService::SplitAt(const fs::Fid& tablet, const std::string& key) {
  return OnTablet(*shared_, tablet, [&](TableRecord& table, Tablet& found) {
    return table::SplitTablet(*shared_, table, found, key);
  });
}

fs::Status TableService::Merge(const fs::Fid& tablet) {
  return OnTablet(*shared_, tablet, table::MergeTablet);
}

fs::Result<fs::Fid> TableService::Move(const fs::Fid& tablet, uint32_t cid) {
  fs::Fid moved;
  VORN_TRY(OnTablet(*shared_, tablet, [&](TableRecord& table, Tablet& found) {
    // The change can return only a status, so the new id leaves through the captured variable. On
    // failure VORN_TRY returns first, and the default id is not passed off as a result.
    moved = table::MoveTablet(*shared_, table, found, cid);
    return fs::Status::Ok();
  }));
  return moved;
}

uint32_t TableService::AddContainerWithoutServers(uint32_t volume_id, bool snapshot) {
  // Looked up before the new container is created, so that the source cannot be the new one.
  const uint32_t source = table::DataContainer(*shared_, volume_id);
  const uint32_t cid = shared_->catalog.CreateContainer(volume_id).id;
  // The container is created like any other and then stripped of its master and servers. What
  // remains is its link to the source: a snapshot names it as its read-write container, a mirror
  // as the one it mirrors.
  shared_->catalog.containers.Update(cid, [&](ContainerRecord& container) {
    container.master = 0;
    container.servers.clear();
    if (snapshot) {
      container.snapshot_id = 1;
      container.read_write_cid = source;
    } else {
      container.mirror_cid = source;
    }
  });
  return cid;
}

void TableService::SetReport(const fs::Fid& table, uint32_t cid, const fs::TableActivity& report) {
  Expect(shared_->store.With(table,
                             [&](TableRecord& record) {
                               // One report is kept per container; a later one for the same
                               // container replaces it.
                               record.reports[cid] = report;
                               return fs::Status::Ok();
                             }),
         "report on table " + table.ToString());
}

void TableService::SetReplicatedTime(const fs::Fid& tablet, int64_t time, bool in_sync) {
  Expect(OnTablet(*shared_, tablet,
                  [&](TableRecord&, Tablet& found) {
                    found.replicated_time = time;
                    found.in_sync = in_sync;
                    return fs::Status::Ok();
                  }),
         "replicated time of tablet " + tablet.ToString());
}

void TableService::SetPartitions(const fs::Fid& tablet, std::vector<std::string> split_keys) {
  Expect(OnTablet(*shared_, tablet,
                  [&](TableRecord&, Tablet& found) {
                    found.partitions = std::move(split_keys);
                    return fs::Status::Ok();
                  }),
         "partitions of tablet " + tablet.ToString());
}

void TableService::SetTimeRange(const fs::Fid& tablet, int64_t first, int64_t last) {
  Expect(OnTablet(*shared_, tablet,
                  [&](TableRecord&, Tablet& found) {
                    // Starts from an empty range, so nothing of an earlier one remains.
                    found.times.emplace();
                    found.times->set_mints(first);
                    found.times->set_maxts(last);
                    return fs::Status::Ok();
                  }),
         "time range of tablet " + tablet.ToString());
}

void TableService::PutRow(const fs::Fid& table, const std::string& key, std::string block) {
  Expect(shared_->store.With(table,
                             [&](TableRecord& record) {
                               Tablet* tablet = record.TabletFor(key);
                               // A key that no tablet covers becomes ERANGE, which fails the
                               // requirement rather than dropping the row silently.
                               if (tablet == nullptr) return fs::Status(ERANGE);
                               // Appended at the end, where the newest block of a row belongs;
                               // older blocks of the same key stay. The time comes from the
                               // record, inside the store's call.
                               tablet->rows.Own(key).blocks.push_back(
                                   {kFirstFamily, std::move(block), record.NextPutTime()});
                               return fs::Status::Ok();
                             }),
         "put a row into table " + table.ToString());
}

void TableService::SetGateways(const std::string& cluster, std::vector<fs::IPPort> gateways,
                               int source) {
  std::lock_guard lock(shared_->mutex);
  // Replaces the whole entry, so gateways set earlier for this cluster are gone.
  shared_->gateways[cluster] = {std::move(gateways), source};
}

void TableService::ForbidTagging(uint32_t policy_id) {
  std::lock_guard lock(shared_->mutex);
  shared_->untaggable_policies.insert(policy_id);
}

std::vector<Refresh> TableService::Refreshes() const {
  // The returned copy is made while the lock is still held, so the caller can read it without
  // locking.
  std::lock_guard lock(shared_->mutex);
  return shared_->refreshes;
}

}  // namespace vorn::standin
