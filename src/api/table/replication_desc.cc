// Replication descriptors: made and filled by the caller, or taken from a listing, and read.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/table/argument_check.h"
#include "api/table/mdb.h"
#include "api/table/replication_handle.h"
#include "base/trace.h"
#include "client/connect.h"
#include "client/startup.h"
#include "config/cluster_table.h"
#include "config/path_names.h"
#include "file/names/close.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "table/rows/table_admin.h"

namespace vorn::db {

ReplList::ReplList()
    : replicaList(std::make_unique<fs::TableReplicaListResponse>()),
      upstreamList(std::make_unique<fs::TableUpstreamListResponse>()) {}
ReplList::~ReplList() = default;

ReplStats::ReplStats() : status(std::make_unique<fs::TableReplicaStatus>()) {}
ReplStats::~ReplStats() = default;

TableDesc::TableDesc()
    : replica(std::make_unique<fs::TableReplicaDesc>()),
      upstream(std::make_unique<fs::TableUpstreamDesc>()) {}
TableDesc::~TableDesc() = default;

ZedaZOReplHandle::ZedaZOReplHandle() : ZedaZOOpHandle(kReplicationOperation) {}
ZedaZOReplHandle::~ZedaZOReplHandle() = default;

std::optional<ClusterTable> mdb_set_cluster_table(std::string_view path) {
  // The clusters that start-up read, or before it the installed file.
  const fs::FCClusterConfParser* clusters = fs::ClusterTable();
  const std::optional<fs::ClusterOfPath> cluster = clusters != nullptr
                                                       ? fs::parseClusterName(path, *clusters)
                                                       : fs::parseClusterName(path, nullptr);
  if (!cluster || cluster->name.empty() || cluster->name.size() >= kReplTextRoom) {
    return std::nullopt;
  }
  std::string_view table = path;
  if (cluster->given) {
    const size_t slash = path.find('/', std::string_view("/vorn/").size());
    if (slash == std::string_view::npos) return std::nullopt;
    table = path.substr(slash);
  }
  if (table.size() >= kReplTextRoom) return std::nullopt;
  return ClusterTable{cluster->name, std::string(table)};
}

namespace {

struct CompressionPair {
  int32_t value;
  fs::FileCompressionType wire;
};
constexpr CompressionPair kCompressions[] = {
    {0, fs::FCT_OFF}, {2, fs::FCT_LZF}, {3, fs::FCT_LZ4}, {4, fs::FCT_ZLIB}};

}  // namespace

std::optional<int> CompressionOnWire(int32_t value) {
  for (const CompressionPair& pair : kCompressions) {
    if (pair.value == value) return pair.wire;
  }
  return std::nullopt;
}

std::optional<int32_t> CompressionValue(int wire) {
  for (const CompressionPair& pair : kCompressions) {
    if (pair.wire == wire) return pair.value;
  }
  return std::nullopt;
}

namespace {

constexpr char kNoDescriptor[] = "hb_repl_t pointer is NULL";
constexpr char kNoTableDescriptor[] = "table descriptor is NULL";
constexpr char kNoStats[] = "stats handle is NULL";
constexpr char kNoOutput[] = "output pointer is NULL";

// A removal that finds no such family or column.
constexpr int32_t kNoSuchColumn = -10025;

int32_t SetPath(hb_repl_t repl, const char* path, const char* nullText,
                const char* ZedaZOReplHandle::*field, bool ZedaZOReplHandle::*mark) {
  if (const int refused =
          CheckArguments({{repl == nullptr, kNoDescriptor}, {path == nullptr, nullText}})) {
    return refused;
  }
  Repl(repl)->*field = path;
  Repl(repl)->*mark = true;
  return 0;
}

int32_t SetFlag(hb_repl_t repl, int32_t value, ReplFlag ZedaZOReplHandle::*flag) {
  if (const int refused = CheckArguments({{repl == nullptr, kNoDescriptor}})) return refused;
  ReplFlag& setting = Repl(repl)->*flag;
  setting.value = static_cast<uint8_t>(value) != 0;
  setting.set = true;
  return 0;
}

// A column name as family and qualifier, split at its first colon. The name ends at its
// terminator or after `length` bytes, whichever comes first.
struct ColumnName {
  std::string family;
  std::string qualifier;
  bool hasColon = false;
};

int32_t ParseColumn(hb_repl_t repl, const char* name, size_t length, ColumnName* out) {
  if (const int refused = CheckArguments(
          {{repl == nullptr, kNoDescriptor}, {name == nullptr, "column pointer is NULL"}})) {
    return refused;
  }
  const std::string_view column(name, strnlen(name, length));
  if (column.size() >= kReplTextRoom) return MDB_REFUSE("column name is too long");
  const size_t colon = column.find(':');
  out->hasColon = colon != std::string_view::npos;
  out->family = column.substr(0, colon);
  if (out->hasColon) out->qualifier = column.substr(colon + 1);
  return 0;
}

std::string UuidText(const std::string& uuid) {
  const auto* b = reinterpret_cast<const unsigned char*>(uuid.data());
  char text[40];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

int32_t CheckDescriptor(hb_repl_t repl, const void* out) {
  return CheckArguments({{repl == nullptr, kNoTableDescriptor}, {out == nullptr, kNoOutput}});
}

// A yes or no of a descriptor: the caller's own setting, a listed replica's field, or a listed
// upstream's field, or the refusal that an upstream has none.
struct BoolGetter {
  ReplFlag ZedaZOReplHandle::*own;
  bool (fs::TableReplicaDesc::*replica)() const;
  bool (fs::TableUpstreamDesc::*upstream)() const;  // Null where an upstream has no such field.
  const char* upstreamRefusal;
};

int32_t GetBool(hb_repl_t repl, bool* out, const BoolGetter& getter) {
  if (const int refused = CheckDescriptor(repl, out)) return refused;
  const ZedaZOReplHandle& handle = *Repl(repl);
  if (!handle.isListItem) {
    *out = (handle.*getter.own).value;
  } else if (!handle.desc.isUpstream) {
    *out = (*handle.desc.replica.*getter.replica)();
  } else if (getter.upstream != nullptr) {
    *out = (*handle.desc.upstream.*getter.upstream)();
  } else {
    return MDB_REFUSE("%s", getter.upstreamRefusal);
  }
  return 0;
}

template <typename T, typename Read>
int32_t GetStat(hb_repl_stats_t stats, T* out, Read read) {
  if (const int refused =
          CheckArguments({{stats == nullptr, kNoStats}, {out == nullptr, kNoOutput}})) {
    return refused;
  }
  return read(*static_cast<ReplStats*>(stats)->status, out);
}

// A figure of the statistics as it stands.
template <typename T, typename Field>
int32_t GetFigure(hb_repl_stats_t stats, T* out, Field (fs::TableReplicaStatus::*field)() const) {
  return GetStat(stats, out, [field](const fs::TableReplicaStatus& status, T* value) {
    *value = static_cast<T>((status.*field)());
    return 0;
  });
}

// A listed replica's column list, each family named by the replica's table on its cluster.
int32_t ListedColumns(ZedaZOReplHandle& repl, std::vector<std::string>* names) {
  const fs::ScopedIdentity user(repl.desc.identity);
  fs::ClientHandle client;
  fs::InodeRef table;
  if (const int32_t error =
          mdb_set_client_inode(repl.desc.clusterName, repl.desc.tablePath, &client, &table)) {
    return error;
  }
  int32_t error = 0;
  for (const fs::Qualifier& column : repl.desc.replica->columns()) {
    const std::optional<std::string> family = fs::apiCommonGetFamilyName(*table, column.cfid());
    if (!family) {
      VORN_ERROR(LibTableApi, "Family %d of table %s is not known to it", column.cfid(),
                 repl.desc.tablePath);
      error = ENOENT;
      break;
    }
    if (column.columns_size() == 0) names->push_back(*family);
    for (const std::string& qualifier : column.columns()) {
      names->push_back(*family + ":" + qualifier);
    }
  }
  fs::Close(std::move(table), true).IgnoreError();
  return error;
}

void OwnColumns(const ZedaZOReplHandle& repl, std::vector<std::string>* names) {
  for (const auto& [family, qualifiers] : repl.columns) {
    if (qualifiers.empty()) names->push_back(family);
    for (const std::string& qualifier : qualifiers) names->push_back(family + ":" + qualifier);
  }
}

// One half of a column entry, made on first asking: the family before the first colon, the
// qualifier after it, or none for an entry without a colon.
int32_t EntryPart(hb_repl_column_t column, const char** text, size_t* length, bool qualifier) {
  if (const int refused = CheckArguments({{column == nullptr, "column entry is NULL"},
                                          {text == nullptr || length == nullptr, kNoOutput}})) {
    return refused;
  }
  FamQual& entry = *static_cast<FamQual*>(column);
  std::optional<std::string>& made = qualifier ? entry.qualifier : entry.family;
  const size_t colon = entry.name.find(':');
  if (!made) {
    if (!qualifier) made = entry.name.substr(0, colon);
    if (qualifier && colon != std::string::npos) made = entry.name.substr(colon + 1);
  }
  *text = made ? made->c_str() : nullptr;
  *length = made ? std::strlen(made->c_str()) : 0;
  return 0;
}

}  // namespace

int32_t mdb_set_client_inode(std::string_view cluster, std::string_view tablePath,
                             fs::ClientHandle* clientOut, fs::InodeRef* tableOut) {
  fs::Result<fs::ClientHandle> client = fs::GetVorClient(cluster);
  if (!client.ok()) return client.status().code();
  *clientOut = *std::move(client);
  std::string otherCluster;
  fs::Result<fs::InodeRef> table = fs::apiCommonOpenTable(**clientOut, tablePath, &otherCluster);
  if (!table.ok()) return table.status().code();
  *tableOut = *std::move(table);
  return 0;
}

}  // namespace vorn::db

using vorn::db::CheckArguments;
using vorn::db::kReplTextRoom;
using vorn::db::Repl;
using vorn::db::ZedaZOReplHandle;
namespace fs = vorn::fs;

extern "C" {

int32_t mdb_create_repl(hb_repl_t* repl) {
  if (const int refused = CheckArguments({{repl == nullptr, vorn::db::kNoDescriptor}})) {
    return refused;
  }
  *repl = new ZedaZOReplHandle();
  return 0;
}

int32_t mdb_repl_destory_config(hb_repl_t repl) {
  if (const int refused = CheckArguments({{repl == nullptr, "repl handle is NULL"}})) {
    return refused;
  }
  delete Repl(repl);
  return 0;
}

int32_t mdb_repl_set_src(hb_repl_t repl, const char* path) {
  return vorn::db::SetPath(repl, path, "src pointer is NULL", &ZedaZOReplHandle::srcTable,
                           &ZedaZOReplHandle::srcTableSet);
}

int32_t mdb_repl_set_dst(hb_repl_t repl, const char* path) {
  return vorn::db::SetPath(repl, path, "replica pointer is NULL", &ZedaZOReplHandle::replicaTable,
                           &ZedaZOReplHandle::replicaTableSet);
}

int32_t mdb_repl_set_new_replica(hb_repl_t repl, const char* path) {
  return vorn::db::SetPath(repl, path, "new replica pointer is NULL",
                           &ZedaZOReplHandle::newReplicaTable,
                           &ZedaZOReplHandle::newReplicaTableSet);
}

int32_t mdb_repl_set_sync(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::synchronous);
}

int32_t mdb_repl_set_pause(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::paused);
}

int32_t mdb_repl_set_throttle(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::throttle);
}

int32_t mdb_repl_set_encrypt(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::encryption);
}

int32_t mdb_repl_set_mmaster(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::multiMaster);
}

int32_t mdb_repl_desc_set_use_existing_replica(hb_repl_t repl, int32_t value) {
  return vorn::db::SetFlag(repl, value, &ZedaZOReplHandle::useExistingReplica);
}

int32_t mdb_repl_set_cmprs(hb_repl_t repl, int32_t value) {
  if (const int refused = CheckArguments({{repl == nullptr, vorn::db::kNoDescriptor}})) {
    return refused;
  }
  Repl(repl)->compression = value;
  Repl(repl)->compressionSet = true;
  return 0;
}

int32_t mdb_repl_add_col(hb_repl_t repl, const char* name, size_t length) {
  vorn::db::ColumnName column;
  if (const int32_t refused = vorn::db::ParseColumn(repl, name, length, &column)) return refused;
  ZedaZOReplHandle& handle = *Repl(repl);
  if (column.family.empty() && !column.hasColon) {
    handle.allColumns = true;
    return 0;
  }
  const auto [family, added] = handle.columns.try_emplace(column.family);
  if (!column.qualifier.empty()) {
    family->second.insert(column.qualifier);
  } else if (!added) {
    family->second.clear();  // "cf1" and "cf1:" both name the whole family.
  }
  return 0;
}

int32_t mdb_repl_remove_col(hb_repl_t repl, const char* name, size_t length) {
  vorn::db::ColumnName column;
  if (const int32_t refused = vorn::db::ParseColumn(repl, name, length, &column)) return refused;
  auto& columns = Repl(repl)->columns;
  const auto family = columns.find(column.family);
  if (family == columns.end()) return vorn::db::kNoSuchColumn;
  if (!column.hasColon) {
    columns.erase(family);
    return 0;
  }
  if (family->second.erase(column.qualifier) == 0) return vorn::db::kNoSuchColumn;
  if (family->second.empty()) columns.erase(family);
  return 0;
}

int32_t mdb_repl_clear_col(hb_repl_t repl) {
  if (const int refused = CheckArguments({{repl == nullptr, vorn::db::kNoDescriptor}})) {
    return refused;
  }
  Repl(repl)->columns.clear();
  return 0;
}

int32_t mdb_repl_get_columns(hb_repl_t repl, hb_repl_column_t** array, size_t* count) {
  if (const int refused =
          CheckArguments({{repl == nullptr, vorn::db::kNoTableDescriptor},
                          {array == nullptr || count == nullptr, vorn::db::kNoOutput}})) {
    return refused;
  }
  ZedaZOReplHandle& handle = *Repl(repl);
  std::vector<std::string> names;
  if (!handle.isListItem) {
    vorn::db::OwnColumns(handle, &names);
  } else if (!handle.desc.isUpstream) {
    if (const int32_t error = vorn::db::ListedColumns(handle, &names)) return error;
  }
  std::vector<vorn::db::FamQual*>& made = handle.desc.columnArrays.emplace_back();
  for (std::string& name : names) {
    made.push_back(&handle.desc.columnList.emplace_back(std::move(name), &handle));
  }
  *array = reinterpret_cast<hb_repl_column_t*>(made.data());
  *count = made.size();
  return 0;
}

int32_t mdb_repl_desc_get_family(hb_repl_column_t column, const char** family, size_t* length) {
  return vorn::db::EntryPart(column, family, length, false);
}

int32_t mdb_repl_desc_get_qualifier(hb_repl_column_t column, const char** qualifier,
                                    size_t* length) {
  return vorn::db::EntryPart(column, qualifier, length, true);
}

int32_t mdb_repl_list_next_desc(hb_repl_list_t list, hb_repl_t* repl) {
  if (const int refused = CheckArguments({{list == nullptr, "replication list is NULL"},
                                          {repl == nullptr, vorn::db::kNoOutput}})) {
    return refused;
  }
  vorn::db::ReplList& from = *static_cast<vorn::db::ReplList*>(list);
  const int32_t replicas = from.replicaList->replicas_size();
  const int32_t upstreams = from.upstreamList->upstreams_size();
  int32_t& cursor = from.isUpstreamList ? from.upstreamCursor : from.replicaCursor;
  if (cursor >= (from.isUpstreamList ? upstreams : replicas)) {
    *repl = nullptr;
    return 0;
  }
  auto* item = new ZedaZOReplHandle();
  item->isListItem = true;
  item->desc.identity = from.identity;
  if (from.isUpstreamList) {
    item->desc.isUpstream = true;
    *item->desc.upstream = from.upstreamList->upstreams(cursor);
  } else {
    item->desc.clusterName = from.listCluster;
    item->desc.tablePath = from.listTable;
    const fs::TableReplicaDesc& replica = from.replicaList->replicas(cursor);
    *item->desc.replica = replica;
    for (const fs::TableReplicaStatus& status : from.replicaList->replicastats()) {
      if (status.idx() == replica.idx()) *item->desc.status.status = status;
    }
  }
  ++cursor;
  *repl = item;
  return 0;
}

int32_t mdb_repl_get_table(hb_repl_t repl, const char** table) {
  if (const int refused = vorn::db::CheckDescriptor(repl, table)) return refused;
  ZedaZOReplHandle& handle = *Repl(repl);
  std::string text;
  if (!handle.isListItem) {
    if (handle.srcTable == nullptr) return MDB_REFUSE("the descriptor has no source table");
    text = handle.srcTable;
  } else if (!handle.desc.isUpstream) {
    text = "/vorn/" + handle.desc.replica->clustername() + handle.desc.replica->tablepath();
  } else {
    text = "/vorn/" + handle.desc.upstream->clustername() + handle.desc.upstream->tablepath();
  }
  if (text.size() >= kReplTextRoom) return MDB_REFUSE("table text is too long");
  handle.desc.tableText = std::move(text);
  *table = handle.desc.tableText.c_str();
  return 0;
}

int32_t mdb_repl_get_pause(hb_repl_t repl, bool* paused) {
  return vorn::db::GetBool(repl, paused,
                           {&ZedaZOReplHandle::paused, &fs::TableReplicaDesc::ispaused,
                            &fs::TableUpstreamDesc::ispaused, nullptr});
}

int32_t mdb_repl_get_throttle(hb_repl_t repl, bool* throttled) {
  return vorn::db::GetBool(repl, throttled,
                           {&ZedaZOReplHandle::throttle, &fs::TableReplicaDesc::isthrottled,
                            nullptr, "upstream list has no throttle field"});
}

int32_t mdb_repl_desc_get_issynchronous(hb_repl_t repl, bool* synchronous) {
  return vorn::db::GetBool(repl, synchronous,
                           {&ZedaZOReplHandle::synchronous, &fs::TableReplicaDesc::issynchronous,
                            nullptr, "upstream list has no synchronous field"});
}

int32_t mdb_repl_desc_get_isencrpted(hb_repl_t repl, bool* encrypted) {
  return vorn::db::GetBool(repl, encrypted,
                           {&ZedaZOReplHandle::encryption, &fs::TableReplicaDesc::isencrypted,
                            nullptr, "upstream list has no encryption field"});
}

int32_t mdb_repl_get_compress(hb_repl_t repl, int32_t* compression) {
  if (const int refused = vorn::db::CheckDescriptor(repl, compression)) return refused;
  const ZedaZOReplHandle& handle = *Repl(repl);
  if (!handle.isListItem) {
    *compression = handle.compressionSet ? handle.compression : vorn::db::kSendNoCompression;
    return 0;
  }
  if (handle.desc.isUpstream) return 0;  // An upstream says nothing of compression.
  if (const std::optional<int32_t> value =
          vorn::db::CompressionValue(handle.desc.replica->compressonwire())) {
    *compression = *value;
  }
  return 0;
}

int32_t mdb_repl_desc_get_replication_state(hb_repl_t repl, int32_t* state) {
  if (const int refused = vorn::db::CheckDescriptor(repl, state)) return refused;
  *state = Repl(repl)->desc.replica->rstate() == fs::REPLICA_STATE_REPLICATING ? 1 : 0;
  return 0;
}

int32_t mdb_repl_get_stats(hb_repl_t repl, hb_repl_stats_t* stats) {
  if (const int refused = vorn::db::CheckDescriptor(repl, stats)) return refused;
  ZedaZOReplHandle& handle = *Repl(repl);
  if (handle.desc.isUpstream) return MDB_REFUSE("upstream list has no stats");
  *stats = &handle.desc.status;
  return 0;
}

int32_t mdb_repl_stats_get_uuid(hb_repl_t repl, const char** uuid) {
  if (const int refused = vorn::db::CheckDescriptor(repl, uuid)) return refused;
  ZedaZOReplHandle& handle = *Repl(repl);
  const std::string& bytes =
      handle.desc.isUpstream ? handle.desc.upstream->tableuuid() : handle.desc.replica->tableuuid();
  if (bytes.size() != vorn::db::kUuidBytes) {
    return MDB_REFUSE("the descriptor has no uuid of %zu bytes", vorn::db::kUuidBytes);
  }
  handle.desc.uuidText = vorn::db::UuidText(bytes);
  *uuid = handle.desc.uuidText.c_str();
  return 0;
}

int32_t mdb_repl_stats_get_minpendingts(hb_repl_stats_t stats, uint64_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::minpendingts);
}

int32_t mdb_repl_stats_get_maxpendingts(hb_repl_stats_t stats, uint64_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::maxpendingts);
}

int32_t mdb_repl_stats_get_bucketspending(hb_repl_stats_t stats, uint64_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::bucketspending);
}

int32_t mdb_repl_stats_get_bytespending(hb_repl_stats_t stats, uint64_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::bytespending);
}

int32_t mdb_repl_stats_get_putspending(hb_repl_stats_t stats, uint64_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::putspending);
}

int32_t mdb_repl_stats_get_isuptodate(hb_repl_stats_t stats, bool* out) {
  return vorn::db::GetStat(stats, out, [](const fs::TableReplicaStatus& s, bool* v) {
    *v = s.putspending() == 0;
    return 0;
  });
}

int32_t mdb_repl_stats_get_copy_percentage(hb_repl_stats_t stats, uint8_t* out) {
  return vorn::db::GetFigure(stats, out, &fs::TableReplicaStatus::copytablepercentage);
}

int32_t mdb_repl_stats_get_error_code(hb_repl_stats_t stats, int32_t* out) {
  return vorn::db::GetStat(stats, out, [](const fs::TableReplicaStatus& s, int32_t* v) {
    if (s.eerrors_size() == 0) return MDB_REFUSE("the statistics hold no error");
    *v = static_cast<int32_t>(s.eerrors(0).ecode());
    return 0;
  });
}

}  // extern "C"

namespace vorn::db {

int32_t mdb_repl_set_refreshnow(void* repl, bool refresh) {
  if (const int refused = CheckArguments({{repl == nullptr, kNoDescriptor}})) return refused;
  ReplFlag& setting = static_cast<ZedaZOReplHandle*>(static_cast<hb_repl_t>(repl))->refreshNow;
  setting.value = refresh;
  setting.set = true;
  return 0;
}

}  // namespace vorn::db
