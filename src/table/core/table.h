#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/mutex.h"
#include "dispatch/single_flight.h"
#include "file/inode/inode_attachment.h"
#include "table/core/table_cache_bytes.h"
#include "table/core/table_schema.h"
#include "table/core/tablet_cache.h"

namespace vorn::fs {

class Inode;
class TableAttr;
class TableReplicaListResponse;
class ObjectStoreTableAttrs;
class TableClient;
class SchemaFamily;

// The attributes that a table's TableAttr gives its handle.
struct TableFlags {
  bool json = false;
  bool stream = false;  // Its schema is read again at every check.
  bool client_compression = false;
  bool has_secondary_index = false;
  bool policy_wire_encryption = false;
  bool object_location = false;
};

// What callers are told of a table's kind, once its attributes have been read.
struct BasicAttrs {
  bool json = false;
  bool has_secondary_index = false;
  bool stream = false;
  bool object_location = false;
};

// A copy of the whole tablet map: each tablet's start key and file id, in key order.
struct TabletMap {
  struct Tablet {
    std::string start;
    Fid fid;
  };
  std::vector<Tablet> tablets;
  uint32_t version = 0;  // As the server numbered the map.
  int64_t fetched_ms = 0;
  uint64_t bytes = 0;  // Counted in the client's table cache.
};

struct TableStats {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  uint64_t tablets = 0;
};

// The table state of an open table's inode: its name, attributes and statistics, its schema, the
// indexes each user was shown, the failure of a put that nobody waited for and the time of the
// last update. Made by the open and kept after the last close, until the inode goes.
//
// Thread-safe: one mutex guards it all and is never held across a request. The schema is an
// immutable snapshot, so readers keep theirs while a refresh swaps in the next.
class Table : public InodeAttachment {
 public:
  // The longest name kept.
  static constexpr size_t kMaxName = 254;

  explicit Table(Inode& inode);
  ~Table() override;

  Inode& inode() const { return inode_; }
  const Fid& fid() const;

  // The path by which it was opened, cut to kMaxName bytes.
  std::string name() const;
  void SetName(std::string_view path);

  // Takes what the handle keeps of the attributes, and makes the basic attributes.
  void setTableAttr(const TableAttr& attr);
  TableFlags flags() const;
  std::optional<BasicAttrs> getTableBasicAttrs() const;  // None before the first SetTableAttr.
  void FillObjectStoreTableAttrs(ObjectStoreTableAttrs* out) const;

  void UpdateTableStats(const TableStats& stats);
  TableStats getStats() const;

  // Null until a schema has been loaded.
  std::shared_ptr<const TableSchema> schema() const;

  // Readings of the cached schema, which never load one. A reader of the JSON maps keeps the
  // snapshot it was given for as long as it needs them; dropping it is the release.
  int getNumCF() const;
  Status GetSchemaFamily(int32_t id, SchemaFamily* out) const;  // ENOENT if it is not cached.
  void GetSchemaFamilyIds(std::vector<uint32_t>* out) const;    // In the listing's order.
  Result<std::shared_ptr<const TableSchema>> GetIdtoJsonPathMap() const;  // ENOENT without maps.
  Result<std::shared_ptr<const TableSchema>> GetJsonPathToIdMap() const;
  Result<std::shared_ptr<const TableSchema>> GetSortedCFIds() const;

  // The serialised listing, if the cached schema is newer than `version`; else empty.
  std::string GetSerializedSchemaBytes(uint64_t version) const;

  // Forgets the schema, the attributes' record, the index information, the tablet map and the
  // cached tablets.
  void ResetTable();

  // Whether the schema must be read again: none is loaded, the table is a stream's, or it is
  // older than the schema's time to live.
  bool needsSchemaRefresh(int64_t now_ms) const;

  // A schema newer than the cached one takes its place, and the cached index information goes
  // with it. An equal or older one only renews the time and the field-6 value. Returns whether the
  // schema was replaced.
  bool InstallSchema(const ColumnFamilyScanResponse& listing, int64_t now_ms);

  // The indexes listed for a user before: `found` is false if there is no entry for the user.
  void GetCachedIndexInfo(uint32_t uid, TableReplicaListResponse* reply, bool* found) const;

  // Keeps the secondary indexes of a successful listing for the user; an index already kept
  // keeps its first description. Nothing is kept while the client's table cache is full.
  void UpdateIndexInfoCache(uint32_t uid, const TableReplicaListResponse& reply);
  void ClearCachedIndexInfo();

  // A put that nobody waited for failed: the next row operation is told, once.
  void set_periodic_flush_failed(int code);
  int check_and_clear_periodic_flush();
  // The recorded failure, which stays recorded; 0 when none.
  int periodic_flush_failure() const { return flush_failure_.load(std::memory_order_relaxed); }

  // The table's last update, as the server reported it.
  uint64_t last_update_time() const { return last_update_.load(std::memory_order_relaxed); }
  void set_last_update_time(uint64_t time) { last_update_.store(time, std::memory_order_relaxed); }

  TabletCache& tablets() { return tablets_; }

  // The prefetched tablet map, if one is held.
  std::shared_ptr<const TabletMap> tablet_map() const;

  // Takes a newly fetched map in the place of the one held.
  void InstallTabletMap(TabletMap map);

  // The map held is still the server's latest: it counts as fetched now.
  void RenewTabletMap(uint32_t version, int64_t now_ms);
  void ClearPrefetchedTabletMap();

  // One fetch of the tablet map at a time.
  SingleFlight<int, Status>& map_fetches() { return map_fetches_; }

  // Gives back what it caches: the index information and the prefetched tablet map.
  bool Evict() override;

 private:
  uint64_t DropIndexInfo();       // Needs mutex_; returns the bytes.
  uint64_t DropTabletMap();       // Needs mutex_; returns the bytes.
  void GiveBack(uint64_t bytes);  // Without mutex_.

  Inode& inode_;
  TableClient* const owner_;
  const std::shared_ptr<TableCacheBytes> cache_bytes_;

  mutable Mutex mutex_;
  std::string name_;                           // Guarded by mutex_.
  TableFlags flags_;                           // Guarded by mutex_.
  std::optional<BasicAttrs> basic_;            // Guarded by mutex_.
  std::optional<std::string> s3_bucket_info_;  // Guarded by mutex_; serialised.
  uint64_t prepare_for_delete_ = 0;            // Guarded by mutex_.
  TableStats stats_;                           // Guarded by mutex_.
  std::shared_ptr<const TableSchema> schema_;  // Guarded by mutex_.

  // The indexes each user was shown, by id, and their descriptions, serialised.
  std::unordered_map<uint32_t, std::vector<uint32_t>> index_ids_by_user_;  // Guarded by mutex_.
  std::unordered_map<uint32_t, std::string> index_descs_;                  // Guarded by mutex_.
  uint64_t index_bytes_ = 0;                                               // Guarded by mutex_.

  std::shared_ptr<const TabletMap> tablet_map_;  // Guarded by mutex_.
  SingleFlight<int, Status> map_fetches_;
  TabletCache tablets_{""};

  std::atomic<int> flush_failure_ = 0;
  std::atomic<uint64_t> last_update_ = 0;
};

}  // namespace vorn::fs
