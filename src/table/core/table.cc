/*
 * Keeps what a client has learnt of one table beside its inode: flags, schema, statistics, tablet
 * map and each user's index descriptions, guarded by one mutex. Replies are installed by the
 * setters; getters hand out copies or shared pointers to const objects, so a reader keeps its
 * version while another thread installs the next. The bytes of index descriptions and tablet map
 * are also counted in a counter obtained from the TableClient. The Drop methods run under the
 * mutex and return the bytes released, which their caller must pass to GiveBack exactly once, or
 * that counter drifts.
 */
#include "table/core/table.h"

#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "table/core/table_client.h"

namespace vorn::fs {
namespace {

// Added to the encoded size of each cached index description.
constexpr uint64_t kIndexDescOverhead = 64;

}  // namespace

// `cache_bytes_` is read through `owner_`. Members are initialised in the order of their
// declaration, so `owner_` must stay declared before it.
Table::Table(Inode& inode)
    : inode_(inode),
      owner_(&inode.client().Attached<TableClient>()),
      cache_bytes_(owner_->cache_bytes()) {}

// Whatever the table still holds must leave the shared counter with it, or those bytes would count
// as used for good.
Table::~Table() {
  MutexLock lock(mutex_);
  const uint64_t freed = DropIndexInfo() + DropTabletMap();
  GiveBack(freed);
}

// Takes no lock, which lets the trace lines below call it while the mutex is held.
const Fid& Table::fid() const { return inode_.fid(); }

// Takes the mutex, so methods that already hold it, such as InstallSchema, read `name_` directly.
std::string Table::name() const {
  MutexLock lock(mutex_);
  return name_;
}

void Table::SetName(std::string_view path) {
  MutexLock lock(mutex_);
  // A longer path is cut to kMaxName bytes, and the tablets get the same cut name.
  name_ = path.substr(0, kMaxName);
  tablets_.set_table_name(name_);
}

void Table::setTableAttr(const TableAttr& attr) {
  MutexLock lock(mutex_);
  // The flags are replaced as a whole. The two optional ones count as off when the record does not
  // carry them.
  flags_ = {
      .json = attr.isjson(),
      .stream = attr.isstream(),
      .client_compression = attr.clientcompression(),
      .has_secondary_index = attr.hassecondaryindex(),
      .policy_wire_encryption = attr.has_policywireencryption() && attr.policywireencryption(),
      .object_location = attr.has_isolt() && attr.isolt()};
  // As with the bucket's versions, a record without the timestamp leaves the earlier one in place.
  if (attr.has_preparefordeletetimestamp()) prepare_for_delete_ = attr.preparefordeletetimestamp();
  // A later record without the bucket's versions leaves the ones kept.
  if (attr.has_s3bucketvninfo()) s3_bucket_info_ = attr.s3bucketvninfo().SerializeAsString();
  // Being set at all tells getTableBasicAttrs that attributes have arrived; ResetTable empties it
  // again while `flags_` keeps its values.
  basic_ = BasicAttrs{.json = flags_.json,
                      .has_secondary_index = flags_.has_secondary_index,
                      .stream = flags_.stream,
                      .object_location = flags_.object_location};
  // WantsEncryptedRows reads this flag from the inode, so a new policy takes effect from the next
  // attempt that prepares rows.
  inode_.set_tableWireSecurity(flags_.policy_wire_encryption);
  VORN_DEBUG(Inode, "setTableAttr for fid %llu.%llu.%llu %d", fid(), flags_.object_location);
}

TableFlags Table::flags() const {
  MutexLock lock(mutex_);
  return flags_;
}

// Empty until attributes have been set, and again after ResetTable.
std::optional<BasicAttrs> Table::getTableBasicAttrs() const {
  MutexLock lock(mutex_);
  return basic_;
}

void Table::FillObjectStoreTableAttrs(ObjectStoreTableAttrs* out) const {
  MutexLock lock(mutex_);
  // Version 0 stands for no cached schema.
  out->set_schemavn(schema_ == nullptr ? 0 : schema_->version());
  out->set_isolt(flags_.object_location);
  if (s3_bucket_info_) out->mutable_s3bucketvninfo()->ParseFromString(*s3_bucket_info_);
  // Zero means that no timestamp is known, and the field is then left out.
  if (prepare_for_delete_ != 0) out->set_preparefordeletetimestamp(prepare_for_delete_);
}

void Table::UpdateTableStats(const TableStats& stats) {
  MutexLock lock(mutex_);
  stats_ = stats;
  VORN_DEBUG(Inode, "UpdateTableStats for fid %llu.%llu.%llu", fid());
}

TableStats Table::getStats() const {
  MutexLock lock(mutex_);
  return stats_;
}

// Only the pointer is copied under the mutex. The schema behind it is const, so the caller may
// read it without the lock, even after a newer one is installed.
std::shared_ptr<const TableSchema> Table::schema() const {
  MutexLock lock(mutex_);
  return schema_;
}

int Table::getNumCF() const {
  const auto cached = schema();
  return cached == nullptr ? 0 : static_cast<int>(cached->families().size());
}

Status Table::GetSchemaFamily(int32_t id, SchemaFamily* out) const {
  const auto cached = schema();
  return cached == nullptr ? Status(ENOENT) : cached->GetSchemaFamily(id, out);
}

// The vector is emptied first, so without a cached schema the caller gets no ids rather than its
// old ones.
void Table::GetSchemaFamilyIds(std::vector<uint32_t>* out) const {
  out->clear();
  const auto cached = schema();
  if (cached == nullptr) return;
  for (const auto& family : cached->families()) out->push_back(static_cast<uint32_t>(family.id));
}

// Hands out the whole schema, from which the caller takes the map it wants. ENOENT covers three
// cases: no schema cached, one without JSON maps, and one without families. The two methods below
// answer the same.
Result<std::shared_ptr<const TableSchema>> Table::GetIdtoJsonPathMap() const {
  auto cached = schema();
  if (cached == nullptr || !cached->has_json_maps() || cached->families().empty()) {
    return Status(ENOENT);
  }
  return cached;
}

Result<std::shared_ptr<const TableSchema>> Table::GetJsonPathToIdMap() const {
  return GetIdtoJsonPathMap();
}

Result<std::shared_ptr<const TableSchema>> Table::GetSortedCFIds() const {
  return GetIdtoJsonPathMap();
}

// Gives the bytes only to a caller that is behind: with version 7 cached, asking with 5 returns
// them, while 7 or more returns an empty string, as does having no schema.
std::string Table::GetSerializedSchemaBytes(uint64_t version) const {
  const auto cached = schema();
  return cached != nullptr && cached->version() > version ? cached->bytes() : std::string();
}

// Forgets the tablets, schema, basic attributes, index descriptions and tablet map. The name,
// flags and statistics stay.
void Table::ResetTable() {
  VORN_DEBUG(Client, "--- Enter ResetTable -- table fid %llu.%llu.%llu", fid());
  tablets_.Clear();
  MutexLock lock(mutex_);
  schema_ = nullptr;
  basic_ = std::nullopt;
  const uint64_t freed = DropIndexInfo() + DropTabletMap();
  lock.unlock();
  GiveBack(freed);
}

bool Table::needsSchemaRefresh(int64_t now_ms) const {
  MutexLock lock(mutex_);
  if (schema_ == nullptr) {
    VORN_DEBUG(Inode, "needsSchemaRefresh: table fid = %llu.%llu.%llu, does not have schema cached",
               fid());
    return true;
  }
  // For a stream table the age of the schema does not matter: it is asked for again each time.
  if (flags_.stream) {
    VORN_DEBUG(Inode,
               "needsSchemaRefresh: table fid = %llu.%llu.%llu is a quorel table and needs schema "
               "refresh",
               fid());
    return true;
  }
  // A clock that went backwards counts as expired. With a lifetime of 1000 ms and a schema
  // refreshed at 5000, times 5000 to 6000 are valid, while 4999 and 6001 call for a refresh.
  const int64_t cached = schema_->refreshed_ms();
  if (now_ms >= cached && now_ms - cached <= Settings().tables.schema_ttl_millis) {
    VORN_DEBUG(Inode,
               "needsSchemaRefresh: table fid = %llu.%llu.%llu, cached schema is still valid",
               fid());
    return false;
  }
  VORN_DEBUG(Inode, "needsSchemaRefresh: table fid = %llu.%llu.%llu, cached schema has expired",
             fid());
  return true;
}

// Returns true only when a new schema was built. Statistics and the check of the tablet map apply
// in either case.
bool Table::InstallSchema(const ColumnFamilyScanResponse& listing, int64_t now_ms) {
  MutexLock lock(mutex_);
  if (listing.has_tablebasicstats()) {
    const TableBasicStats& stats = listing.tablebasicstats();
    stats_ = {stats.numrows(), stats.totalsize(), stats.numtablets()};
  }
  uint64_t freed = 0;
  // The map goes when the listing names a newer version or none at all: a map of version 4 is
  // dropped at 5 and kept at 4.
  if (tablet_map_ != nullptr &&
      (!listing.has_tabletmapversion() || tablet_map_->version < listing.tabletmapversion())) {
    VORN_DEBUG(Client,
               "Discarding cached tablet map of version %u as server returned version %u for table "
               "fid = %llu.%llu.%llu",
               tablet_map_->version,
               listing.has_tabletmapversion() ? int64_t(listing.tabletmapversion()) : -1, fid());
    freed += DropTabletMap();
  }
  // A listing of the same or an older version does not replace the families; it only renews the
  // cookie and the time that needsSchemaRefresh measures from.
  if (schema_ != nullptr && schema_->version() >= listing.schemaversion()) {
    schema_ = schema_->Renewed(listing.schemacookie(), now_ms);
    lock.unlock();
    GiveBack(freed);
    return false;
  }
  VORN_DEBUG(Client, "UpdateSchema: table %s, numCfs = %lld", name_, listing.cfattrs_size());
  for (const ColumnFamilyAttr& attr : listing.cfattrs()) {
    VORN_DEBUG(Client, "UpdateSchema: Table %s, adding cf = %s and id = %lld", name_,
               attr.schfamily().name(), attr.schfamily().familyid());
  }
  // Index descriptions go with the old schema, so the next GetCachedIndexInfo finds none and they
  // have to be fetched again.
  freed += DropIndexInfo();
  // Built from the flags held now, so the attributes should be set before the listing is
  // installed.
  schema_ = TableSchema::Build(listing, flags_.json, flags_.client_compression, now_ms);
  lock.unlock();
  GiveBack(freed);
  return true;
}

// The reply's status is 0 either way, so callers must go by `found`. A user cached with an empty
// list is found and gets no replicas, which differs from a user not cached.
void Table::GetCachedIndexInfo(uint32_t uid, TableReplicaListResponse* reply, bool* found) const {
  VORN_DEBUG(Inode, "GetCachedIndexInfo for fid %llu.%llu.%llu", fid());
  *found = false;
  reply->Clear();
  reply->set_status(0);
  MutexLock lock(mutex_);
  const auto user = index_ids_by_user_.find(uid);
  if (user != index_ids_by_user_.end()) {
    VORN_DEBUG(Inode, "Found %d index entries in the cache for user %u", user->second.size(), uid);
    for (const uint32_t id : user->second) {
      const auto desc = index_descs_.find(id);
      if (desc != index_descs_.end()) reply->add_replicas()->ParseFromString(desc->second);
    }
    *found = true;
  }
  lock.unlock();
  if (!*found) {
    VORN_DEBUG(Inode, "No cached index info found for user %u and fid %llu.%llu.%llu", uid, fid());
  }
}

void Table::UpdateIndexInfoCache(uint32_t uid, const TableReplicaListResponse& reply) {
  VORN_DEBUG(Inode,
             "UpdateIndexInfoCache - caching %d index entries for user %u and fid %llu.%llu.%llu",
             reply.replicas_size(), uid, fid());
  // At the maximum nothing new is stored, and this user's old list is removed so that it is not
  // served in place of the newer reply. The descriptions stay, as other users' lists may name
  // them.
  if (owner_->TableCacheCheckMax(fid())) {
    VORN_ERROR(Inode,
               "UpdateIndexInfoCache for fid %llu.%llu.%lluTable Cache Info already at maximum",
               fid());
    MutexLock lock(mutex_);
    if (index_ids_by_user_.erase(uid) > 0) {
      VORN_DEBUG(Inode, "Removing cached index entry for user %u and fid %llu.%llu.%llu", uid,
                 fid());
    }
    VORN_ERROR(Inode,
               "Unable to cache index information - error %d for user %u and fid %llu.%llu.%llu",
               ENOMEM, uid, fid());
    return;
  }

  MutexLock lock(mutex_);
  std::vector<uint32_t> ids;
  uint64_t added = 0;
  for (const TableReplicaDesc& desc : reply.replicas()) {
    if (!desc.has_siinfo()) continue;
    const uint32_t id = desc.idx();
    // Descriptions are shared by all users and counted once. One of 200 encoded bytes adds 264 for
    // the first user and 0 for the next. The bytes first stored for an id remain until
    // DropIndexInfo.
    if (!index_descs_.contains(id)) {
      std::string bytes = desc.SerializeAsString();
      added += bytes.size() + kIndexDescOverhead;
      index_descs_.emplace(id, std::move(bytes));
    }
    ids.push_back(id);
  }
  const size_t count = ids.size();
  index_ids_by_user_[uid] = std::move(ids);
  // Must grow by the same amount as the shared counter, because DropIndexInfo returns this sum to
  // be given back.
  index_bytes_ += added;
  if (added > 0) cache_bytes_->IncreaseTableCacheSize(added);
  VORN_DEBUG(Inode, "%d index entries cached for user %u and fid %llu.%llu.%llu", count, uid,
             fid());
  if (added > 0) {
    VORN_DEBUG(Inode, "IndexInfo for %llu.%llu.%llu cached for %d bytes", fid(), added);
  }
  // Evict takes this mutex, so it must be free before a release of cache memory that could reach
  // this table.
  lock.unlock();
  owner_->CheckAndReleaseCacheMemory();
}

void Table::ClearCachedIndexInfo() {
  VORN_DEBUG(Inode, "ClearCachedIndexInfo for fid %llu.%llu.%llu", fid());
  MutexLock lock(mutex_);
  const uint64_t freed = DropIndexInfo();
  lock.unlock();
  GiveBack(freed);
}

void Table::GiveBack(uint64_t bytes) {
  if (bytes > 0) cache_bytes_->DecreaseTableCacheSize(bytes);
}

// The caller holds the mutex. Setting the sum to zero makes a second drop return 0, so the same
// bytes are not given back twice.
uint64_t Table::DropIndexInfo() {
  index_ids_by_user_.clear();
  index_descs_.clear();
  return std::exchange(index_bytes_, 0);
}

void Table::set_periodic_flush_failed(int code) {
  MutexLock lock(mutex_);
  flush_failure_.store(code, std::memory_order_relaxed);
}

// The usual case, no failure, costs one load and no lock. A code is handed out once: of several
// threads asking, one gets it and the others get 0.
int Table::check_and_clear_periodic_flush() {
  if (flush_failure_.load(std::memory_order_relaxed) == 0) return 0;
  MutexLock lock(mutex_);
  // The code is read again by the exchange, since another thread may have taken it between the
  // load above and the lock.
  const int code = flush_failure_.exchange(0, std::memory_order_relaxed);
  if (code != 0) {
    VORN_ERROR(Client, "A background flush/put failed for table %s, aborting operation", name_);
  }
  return code;
}

std::shared_ptr<const TabletMap> Table::tablet_map() const {
  MutexLock lock(mutex_);
  return tablet_map_;
}

void Table::InstallTabletMap(TabletMap map) {
  // Read before the map is moved from. The old map's bytes are then given back and the new one's
  // added, both after the unlock.
  const uint64_t bytes = map.bytes;
  MutexLock lock(mutex_);
  const uint64_t freed = DropTabletMap();
  tablet_map_ = std::make_shared<const TabletMap>(std::move(map));
  lock.unlock();
  GiveBack(freed);
  if (bytes > 0) cache_bytes_->IncreaseTableCacheSize(bytes);
}

void Table::RenewTabletMap(uint32_t version, int64_t now_ms) {
  MutexLock lock(mutex_);
  if (tablet_map_ == nullptr) return;
  // Readers may still hold the old map, so a changed copy takes its place instead of an edit. Its
  // `bytes` are the same, so the shared counter needs no change.
  auto renewed = std::make_shared<TabletMap>(*tablet_map_);
  renewed->version = version;
  renewed->fetched_ms = now_ms;
  tablet_map_ = std::move(renewed);
}

void Table::ClearPrefetchedTabletMap() {
  VORN_DEBUG(Inode, "ClearPrefetchedTabletMap for fid %llu.%llu.%llu", fid());
  MutexLock lock(mutex_);
  const uint64_t freed = DropTabletMap();
  lock.unlock();
  GiveBack(freed);
}

// The caller holds the mutex. A reader with its own pointer keeps the map alive beyond this,
// though its bytes no longer count.
uint64_t Table::DropTabletMap() {
  if (tablet_map_ == nullptr) return 0;
  VORN_DEBUG(Inode, "PrefetchedTabletMap::ClearTabletMap for fid %llu.%llu.%llu", fid());
  const uint64_t bytes = tablet_map_->bytes;
  tablet_map_ = nullptr;
  return bytes;
}

bool Table::Evict() {
  MutexLock lock(mutex_);
  // Must be taken before the drops empty everything. It is not the same as `freed` being above 0:
  // a user cached with an empty list holds no counted bytes, yet makes this true.
  const bool had = !index_descs_.empty() || !index_ids_by_user_.empty() || tablet_map_ != nullptr;
  const uint64_t freed = DropIndexInfo() + DropTabletMap();
  lock.unlock();
  if (!had) return false;
  VORN_DEBUG(Inode, "Clearing table cache info for inode %p freeing memory %u", &inode_, freed);
  GiveBack(freed);
  return true;
}

}  // namespace vorn::fs
