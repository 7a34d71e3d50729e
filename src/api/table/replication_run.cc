// The run of a queued replication request: one table of what each kind opens, asks, refreshes and
// answers, and one run for them all.

#include <cerrno>

#include "api/table/connection_handle.h"
#include "api/table/replication_handle.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/connect.h"
#include "client/user_info.h"
#include "client/vor_client.h"
#include "file/names/close.h"
#include "proto/dbserver.pb.h"
#include "table/core/replicas.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/rows/c_user_info.h"
#include "table/rows/table_admin.h"

namespace vorn::db {
namespace {

using fs::Status;

// The interface's own outcomes of replication requests.
enum ReplCode : int32_t {
  kBadSource = -10020,
  kBadReplica = -10021,
  kNoSuchUpstream = -10022,
  kNoSuchReplica = -10023,
  kBadNewReplica = -10024,
  kFamilyNotInSource = -10025,
  kReplicaExists = -10026,
  kUpstreamExists = -10027,
  kNotSupported = -10028,
  kSameTable = -10029,
  kSourceInBulkLoad = -10030,
  kDirectCopyNotEnabled = -10035,
};

// The replicas' kind of destination.
constexpr char kReplicaClassName[] = "ZedaZO";

// How far a run takes one of its two tables: not at all, to its cluster and path, or open.
enum class Use { kNone, kResolve, kOpen };

// Which table a successful change request changed, whose tablets then learn its new schema.
enum class Changed { kNone, kSource, kReplica };

enum class Shape { kDescriptor, kPath, kReplicaList, kUpstreamList };

// One table of a run, as far as the run took it.
struct Side {
  ClusterTable where;
  fs::ClientHandle client;
  fs::Identity identity;  // The connection's user as this cluster knows it.
  fs::InodeRef table;

  // The table client of the side's cluster, with the side's identity made the current one: a run
  // that asks both clusters asks each as its own.
  fs::TableClient& AsUser() const {
    fs::Identity::SetCurrent(identity);
    return client->Attached<fs::TableClient>();
  }
  fs::Fid fid() const { return table->fid(); }
};

// What the run of one request works with.
struct Run {
  ZedaZOReplHandle& repl;
  ZedaZOConnectionHandle& connection;
  Side source;
  Side replica;
  uint64_t version = 0;  // What the change request returned.
  fs::DirectCopyInfo directCopy = fs::DC_NOT_DETERMINED;
  fs::ReplicaAddAnswers carried;
};

using Request = int32_t (*)(Run& run);

struct KindEntry {
  Use source;
  Use replica;
  Request request;
  Changed refresh;
  int answered;  // The table service's answer that this kind reports as `mapped`; 0 for none.
  int32_t mapped;
  Shape shape;
};

// What one side's failures say and give.
struct SideTexts {
  const char* notValid;
  const char* cannotOpen;
  int32_t code;
};
constexpr SideTexts kSourceTexts = {"source table not valid", "source table cannot open",
                                    kBadSource};
constexpr SideTexts kReplicaTexts = {"replica table not valid", "replica table cannot open",
                                     kBadReplica};
constexpr SideTexts kNewReplicaTexts = {"new replica not valid", "new replica cannot open",
                                        kBadNewReplica};

// The connection's user on a client of any cluster; the run's scope puts the thread's own back.
Status UseConnectionUser(const Run& run, fs::VorClient& client) {
  if (&client == run.connection.cluster()) {
    fs::Identity::SetCurrent(run.connection.identity());
    return Status::Ok();
  }
  return fs::apiCommonSetThreadUser(client, run.connection.userInfo());
}

int32_t Prepare(Run& run, Side& side, const char* path, Use use, const SideTexts& texts) {
  if (use == Use::kNone) return 0;
  std::optional<ClusterTable> where;
  if (path != nullptr) where = mdb_set_cluster_table(path);
  if (!where) {
    VORN_ERROR(LibTableApi, "%s", texts.notValid);
    return texts.code;
  }
  side.where = *std::move(where);
  if (use == Use::kResolve) return 0;
  fs::Result<fs::ClientHandle> client = fs::GetVorClient(side.where.cluster);
  if (!client.ok()) {
    VORN_ERROR(LibTableApi, "%s", texts.cannotOpen);
    return texts.code;
  }
  side.client = *std::move(client);
  // The user goes first: the open is a request of that user's too.
  if (const Status user = UseConnectionUser(run, *side.client); !user.ok()) {
    VORN_ERROR(LibTableApi, "Error setting the thread user: %s(%d)", user);
    return user.code();
  }
  side.identity = fs::Identity::Current();
  std::string otherCluster;
  fs::Result<fs::InodeRef> table =
      fs::apiCommonOpenTable(*side.client, side.where.table, &otherCluster);
  if (!table.ok()) {
    VORN_ERROR(LibTableApi, "%s", texts.cannotOpen);
    return texts.code;
  }
  side.table = *std::move(table);
  return 0;
}

void CloseTable(Side& side) {
  if (side.table) fs::Close(std::move(side.table), true).IgnoreError();
}

int32_t CheckNotSameTable(const Run& run) {
  if (run.source.where.cluster == run.replica.where.cluster &&
      run.source.where.table == run.replica.where.table) {
    VORN_ERROR(LibTableApi, "Error source and replica are the same table");
    return kSameTable;
  }
  return 0;
}

int32_t FamilyMissing() {
  VORN_ERROR(LibTableApi, "Error specified column family not in the source table");
  return kFamilyNotInSource;
}

// The columns of the descriptor, by the source's family ids. Nothing when every column goes or
// none was named. A family that the source lacks would go out with id 0: refused.
int32_t AddColumnList(const Run& run, fs::TableReplicaDesc* desc) {
  if (run.repl.allColumns) return 0;
  fs::Identity::SetCurrent(run.source.identity);  // A lookup may read the schema.
  for (const auto& [family, qualifiers] : run.repl.columns) {
    const fs::Result<int32_t> id = fs::apiCommonGetFamilyId(*run.source.table, family.c_str());
    if (!id.ok() || *id == 0) return FamilyMissing();
    fs::Qualifier* column = desc->add_columns();
    column->set_cfid(*id);
    for (const std::string& qualifier : qualifiers) column->add_columns(qualifier);
  }
  return 0;
}

// Every family of the column map must be one of the source's, whether every column goes or not.
int32_t CheckFamilies(const Run& run, const fs::GetTableSchemaResponse& source) {
  for (const auto& [family, qualifiers] : run.repl.columns) {
    bool found = false;
    for (const fs::ColumnFamilyAttr& attr : source.cfattrs()) {
      found = found || attr.schfamily().name() == family;
    }
    if (!found) return FamilyMissing();
  }
  return 0;
}

void AddSettings(const ZedaZOReplHandle& repl, fs::TableReplicaDesc* desc) {
  if (repl.compressionSet) {
    if (const std::optional<int> wire = CompressionOnWire(repl.compression)) {
      desc->set_compressonwire(static_cast<fs::FileCompressionType>(*wire));
    }
  }
  if (repl.encryption.set) desc->set_isencrypted(repl.encryption.value);
  if (repl.paused.set) desc->set_ispaused(repl.paused.value);
  if (repl.throttle.set) desc->set_isthrottled(repl.throttle.value);
  if (repl.synchronous.set) desc->set_issynchronous(repl.synchronous.value);
}

// The attributes of an open table; a failed read leaves `reply` empty.
Status ReadAttrs(const Side& side, fs::GetTableSchemaResponse* reply) {
  return side.AsUser().attrs().GetTableAttr(side.fid(), false, false, reply);
}

// What an add, with or without a first copy, sends of its replica.
void NameReplica(const Run& run, fs::TableReplicaDesc* desc) {
  desc->set_replicaclassname(kReplicaClassName);
  desc->set_clustername(run.replica.where.cluster);
  desc->set_tablepath(run.replica.where.table);
}

int32_t Code(Status status) { return status.code(); }

int32_t AddReplica(Run& run) {
  fs::TableReplicaDesc desc;
  NameReplica(run, &desc);
  fs::GetTableSchemaResponse replicaAttrs;
  if (ReadAttrs(run.replica, &replicaAttrs).ok()) desc.set_tableuuid(replicaAttrs.tableuuid());
  fs::GetTableSchemaResponse sourceAttrs;
  ReadAttrs(run.source, &sourceAttrs).IgnoreError();  // Read as no bulk load and no families.
  if (sourceAttrs.attr().bulkload()) {
    VORN_ERROR(LibTableApi, "Error source table bulkload flag is true");
    return kSourceInBulkLoad;
  }
  if (const int32_t refused = CheckFamilies(run, sourceAttrs)) return refused;
  if (const int32_t refused = AddColumnList(run, &desc)) return refused;
  AddSettings(run.repl, &desc);
  return Code(run.source.AsUser().replicas().AddTableReplica(run.source.fid(), desc, nullptr,
                                                             {.schema_version = &run.version}));
}

int32_t AutoSetup(Run& run) {
  fs::GetTableSchemaResponse sourceAttrs;
  ReadAttrs(run.source, &sourceAttrs).IgnoreError();
  if (const int32_t refused = CheckFamilies(run, sourceAttrs)) return refused;
  fs::TableReplicaDesc desc;
  if (const int32_t refused = AddColumnList(run, &desc)) return refused;
  NameReplica(run, &desc);
  AddSettings(run.repl, &desc);
  desc.set_rstate(fs::REPLICA_STATE_WAIT_TILL_BULKLOAD);
  fs::TableReplAutoSetupInfo setup;
  setup.set_multimaster(run.repl.multiMaster.value);
  setup.set_useexistingreplica(run.repl.useExistingReplica.value);
  return Code(run.source.AsUser().replicas().AddTableReplica(
      run.source.fid(), desc, &setup,
      {.schema_version = &run.version, .direct_copy = &run.directCopy, .carried = &run.carried}));
}

int32_t AddUpstream(Run& run) {
  fs::TableUpstreamDesc upstream;
  upstream.set_clustername(run.source.where.cluster);
  upstream.set_tablepath(run.source.where.table);
  fs::GetTableSchemaResponse sourceAttrs;
  if (ReadAttrs(run.source, &sourceAttrs).ok()) upstream.set_tableuuid(sourceAttrs.tableuuid());
  return Code(
      run.replica.AsUser().replicas().AddTableUpstream(run.replica.fid(), upstream, &run.version));
}

int32_t RemoveReplica(Run& run) {
  fs::TableReplicaDesc desc;
  desc.set_clustername(run.replica.where.cluster);
  desc.set_tablepath(run.replica.where.table);
  return Code(run.source.AsUser().replicas().RemoveTableReplica(run.source.fid(), desc));
}

int32_t RemoveUpstream(Run& run) {
  fs::TableUpstreamDesc upstream;
  upstream.set_clustername(run.source.where.cluster);
  upstream.set_tablepath(run.source.where.table);
  return Code(run.replica.AsUser().replicas().RemoveTableUpstream(run.replica.fid(), upstream));
}

int32_t EditReplicaWith(Run& run, bool allColumns, const fs::TableReplicaDesc& desc) {
  return Code(run.source.AsUser().replicas().EditTableReplica(
      run.source.fid(), run.replica.where.cluster.c_str(), run.replica.where.table.c_str(), nullptr,
      allColumns, desc, &run.version));
}

int32_t SetPaused(Run& run, bool paused) {
  fs::TableReplicaDesc desc;
  desc.set_ispaused(paused);
  return EditReplicaWith(run, false, desc);
}

int32_t PauseReplica(Run& run) { return SetPaused(run, true); }
int32_t ResumeReplica(Run& run) { return SetPaused(run, false); }

// The edit's new replica, opened as the connection's user for its attributes and closed again.
int32_t NameNewReplica(Run& run, fs::TableReplicaDesc* desc) {
  Side fresh;
  if (const int32_t error =
          Prepare(run, fresh, run.repl.newReplicaTable, Use::kOpen, kNewReplicaTexts)) {
    CloseTable(fresh);
    return error;
  }
  fs::GetTableSchemaResponse attrs;
  const Status read = ReadAttrs(fresh, &attrs);
  CloseTable(fresh);
  if (!read.ok()) {
    // An edit without the new replica's uuid would succeed and change nothing that was asked.
    VORN_ERROR(LibTableApi, "new replica cannot open");
    return kBadNewReplica;
  }
  desc->set_tableuuid(attrs.tableuuid());
  desc->set_clustername(fresh.where.cluster);
  desc->set_tablepath(fresh.where.table);
  return 0;
}

int32_t EditReplica(Run& run) {
  fs::TableReplicaDesc desc;
  if (const int32_t refused = AddColumnList(run, &desc)) return refused;
  AddSettings(run.repl, &desc);
  if (run.repl.newReplicaTableSet) {
    if (const int32_t error = NameNewReplica(run, &desc)) return error;
  }
  return EditReplicaWith(run, run.repl.allColumns, desc);
}

int32_t ListReplicas(Run& run) {
  ReplList& list = run.repl.list;
  list.listCluster = run.source.where.cluster;
  list.listTable = run.source.where.table;
  list.identity = run.source.identity;
  const std::shared_ptr<const fs::TableSchema> schema =
      run.source.table->Attached<fs::Table>().schema();
  return Code(run.source.AsUser().replicas().ListTableReplicas(
      run.source.fid(), true, false, run.repl.refreshNow.value, false, false,
      schema != nullptr ? schema->version() : 0, list.replicaList.get()));
}

int32_t ListUpstreams(Run& run) {
  ReplList& list = run.repl.list;
  list.isUpstreamList = true;
  list.identity = run.replica.identity;
  return Code(run.replica.AsUser().replicas().ListTableUpstreams(run.replica.fid(),
                                                                 list.upstreamList.get()));
}

using enum Use;
// By kind.
constexpr KindEntry kKinds[] = {
    {kOpen, kOpen, AddReplica, Changed::kSource, EEXIST, kReplicaExists, Shape::kDescriptor},
    {kOpen, kOpen, AddUpstream, Changed::kReplica, EEXIST, kUpstreamExists, Shape::kPath},
    {kOpen, kResolve, RemoveReplica, Changed::kNone, ENOENT, kNoSuchReplica, Shape::kPath},
    {kResolve, kOpen, RemoveUpstream, Changed::kNone, ENOENT, kNoSuchUpstream, Shape::kPath},
    {kOpen, kResolve, PauseReplica, Changed::kSource, 0, 0, Shape::kPath},
    {kOpen, kResolve, ResumeReplica, Changed::kSource, 0, 0, Shape::kPath},
    {kOpen, kResolve, EditReplica, Changed::kSource, 0, 0, Shape::kDescriptor},
    {kOpen, kNone, ListReplicas, Changed::kNone, 0, 0, Shape::kReplicaList},
    {kNone, kOpen, ListUpstreams, Changed::kNone, 0, 0, Shape::kUpstreamList},
    {kOpen, kResolve, AutoSetup, Changed::kSource, 0, 0, Shape::kDescriptor},
};

// The change reaches every tablet of the changed table now rather than at its next request.
void Refresh(Run& run, Changed changed) {
  const Side& side = changed == Changed::kSource ? run.source : run.replica;
  if (changed == Changed::kNone || !side.table) return;
  side.AsUser().attrs().RefreshSchemaOnAllTablets(side.table->Attached<fs::Table>(), run.version);
}

// What the caller is told of the request's answer.
int32_t Outcome(const Run& run, const KindEntry& entry, int32_t answer) {
  if (answer == ENOSYS) return kNotSupported;
  if (entry.answered != 0 && answer == entry.answered) return entry.mapped;
  // A copy that the service will not make directly; a refusal for another reason says so itself.
  const bool toldOfCopy = answer == 0 || run.carried.direct_copy;
  if (run.repl.kind == ZedaZOReplHandle::kAutoSetup && toldOfCopy &&
      run.directCopy != fs::DC_ENABLED) {
    return kDirectCopyNotEnabled;
  }
  return answer;
}

// Resolves and opens the tables, then asks; the early failures go out unmapped.
int32_t Ask(Run& run, const KindEntry& entry, bool* asked) {
  if (const int32_t error =
          Prepare(run, run.source, run.repl.srcTable, entry.source, kSourceTexts)) {
    return error;
  }
  // Listing upstreams names the table through the replica's path, and fails as the replica.
  if (const int32_t error =
          Prepare(run, run.replica, run.repl.replicaTable, entry.replica, kReplicaTexts)) {
    return error;
  }
  if (entry.source != kNone && entry.replica != kNone) {
    if (const int32_t same = CheckNotSameTable(run)) return same;
  }
  *asked = true;
  const int32_t answer = entry.request(run);
  if (answer == 0) Refresh(run, entry.refresh);
  return answer;
}

void CallBack(ZedaZOReplHandle& repl, Shape shape, int32_t outcome, bool listed) {
  hb_admin_t admin = repl.adminHandle;
  switch (shape) {
    case Shape::kDescriptor:
      repl.descCallback(outcome, admin, &repl, repl.userData);
      return;
    case Shape::kPath:
      repl.pathCallback(outcome, admin, repl.srcTable, repl.replicaTable, repl.userData);
      return;
    case Shape::kReplicaList:
      repl.replicaListCallback(outcome, admin, repl.srcTable, listed ? &repl.list : nullptr,
                               repl.refreshNow.value, repl.userData);
      return;
    case Shape::kUpstreamList:
      repl.upstreamListCallback(outcome, admin, repl.replicaTable, listed ? &repl.list : nullptr,
                                repl.userData);
      return;
  }
}

}  // namespace

void ZedaZOReplHandle::doWork() {
  const KindEntry& entry = kKinds[kind];
  const fs::ScopedIdentity threadUser(fs::Identity::Current());
  Run run{.repl = *this, .connection = *adminHandle->connection};
  bool asked = false;
  const int32_t answer = Ask(run, entry, &asked);
  const int32_t outcome = asked ? Outcome(run, entry, answer) : answer;
  CloseTable(run.source);
  CloseTable(run.replica);
  inFlight = false;
  // The call-back may send a descriptor again, on another admin handle, or destroy it.
  ZedaZOAdminHandle* const admin = adminHandle;
  CallBack(*this, entry.shape, outcome, asked);
  if (entry.shape != Shape::kDescriptor) delete this;
  admin->replDone();
}

}  // namespace vorn::db
