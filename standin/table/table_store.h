#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "proto/dbserver.pb.h"
#include "standin/table/tablet_rows.h"

namespace vorn::standin::table {

using fs::Fid;

// The most families, replicas, indexes and upstreams that one table may have.
inline constexpr size_t kMostPerTable = 64;

// One range of a table's keys: start included, end excluded, an empty end for no bound.
struct Tablet {
  Fid fid;
  std::string start;
  std::string end;
  std::vector<std::string> partitions;  // Exclusive ends of its partitions, ascending.
  std::optional<fs::TimeRange> times;   // Of a stream's tablet.
  TabletRows rows;
  int64_t replicated_time = 0;  // The put time that replication has reached.
  bool in_sync = false;

  bool Holds(const std::string& key) const { return start <= key && (end.empty() || key < end); }
};

// A table with all it keeps. Its tablets are contiguous and ordered by start key.
struct TableRecord {
  Fid fid;
  Fid parent;
  bool index = false;  // An index table.
  fs::TableAttr attr;
  fs::TableAces aces;
  std::vector<fs::ColumnFamilyAttr> families;  // Each with its id in `schfamily`.
  int32_t next_family_id = 1;
  uint64_t schema_version = 1;  // Raised by every change.
  uint64_t stamp = 0;           // The value that lookups and scans echo.
  uint64_t tablet_map_version = 1;
  int64_t last_put_time = 0;
  std::map<std::string, Tablet> tablets;  // By start key.
  std::vector<fs::TableReplicaDesc> replicas;
  std::vector<fs::TableReplicaDesc> indexes;
  uint32_t next_replica_idx = 1;
  std::vector<fs::TableUpstreamDesc> upstreams;
  uint32_t next_upstream_idx = 1;
  std::map<uint32_t, fs::TableActivity> reports;  // What each container reports of replication.
  std::string uuid;                               // 16 bytes.
  // The segment files that imports took in: a request sent again after its reply was lost finds
  // its files there, and imports nothing twice.
  std::set<Fid> imported_files;

  const Tablet* TabletFor(const std::string& key) const;
  Tablet* TabletFor(const std::string& key);
  // The time of a new put, in milliseconds since the epoch: now, and later than the put before.
  int64_t NextPutTime();

  const fs::ColumnFamilyAttr* Family(const std::string& name) const;
  fs::ColumnFamilyAttr* Family(const std::string& name);
};

// Every table of a cluster, and which table each tablet belongs to. Any thread; a function that is
// handed in runs under the store's lock and must not call the store. A change of a table's tablets
// must raise its `tablet_map_version`, which makes the store find them anew.
class TableStore {
 public:
  void Add(TableRecord table);

  // ENOENT for a file id that names no table. A uniquifier of 0 matches any.
  template <typename Function>
  auto With(const Fid& table, Function change) -> decltype(change(std::declval<TableRecord&>())) {
    const PutNotice notice(*this);
    std::lock_guard lock(mutex_);
    ++changes_;
    TableRecord* record = Lookup(table);
    if (record == nullptr) return fs::Status(ENOENT);
    const Reindexing reindexing(*this, *record, notice);
    return change(*record);
  }

  // For a tablet: its table and itself. ESTALE when no table has it any more.
  template <typename Function>
  auto WithTablet(const Fid& tablet, Function change)
      -> decltype(change(std::declval<TableRecord&>(), std::declval<Tablet&>())) {
    const PutNotice notice(*this);
    std::lock_guard lock(mutex_);
    ++changes_;
    const auto [record, found] = LookupTablet(tablet);
    if (found == nullptr) return fs::Status(ESTALE);
    const Reindexing reindexing(*this, *record, notice);
    return change(*record, *found);
  }

  // Reads a tablet and its table, which `read` must leave as they are, without counting a change;
  // `read` is also given the count of changes that what it reads reflects. ESTALE as WithTablet.
  template <typename Function>
  auto ReadTablet(const Fid& tablet, Function read)
      -> decltype(read(std::declval<const TableRecord&>(), std::declval<const Tablet&>(),
                       uint64_t{})) {
    std::lock_guard lock(mutex_);
    const auto [record, found] = LookupTablet(tablet);
    if (found == nullptr) return fs::Status(ESTALE);
    return read(std::as_const(*record), std::as_const(*found), changes_.load());
  }

  // Every call that may change the store counts one, as it begins: what a read found while the
  // count stood at n still holds while the count is n.
  uint64_t changes() const { return changes_.load(); }

  std::optional<TableRecord> Find(const Fid& table) const;

  // Forgets the table; its tablets then answer ESTALE.
  void Remove(const Fid& table);

  // Runs after every change that gave a table a new put time, under the store's lock, so it must
  // not call the store. Set before the first request.
  void OnPut(std::function<void()> noticed) { on_put_ = std::move(noticed); }

  // Runs after such a change too, on the same thread but once the store's lock is released, so it
  // may call the store. Set before the first request.
  void AfterPut(std::function<void()> stored) { after_put_ = std::move(stored); }

 private:
  // Calls `after_put_` on leaving a call of the store whose change gave a table a new put time.
  // Made before the lock is taken, so that it ends after the lock is released.
  class PutNotice {
   public:
    explicit PutNotice(TableStore& store) : store_(store) {}
    ~PutNotice() {
      if (put && store_.after_put_) store_.after_put_();
    }
    PutNotice(const PutNotice&) = delete;
    PutNotice& operator=(const PutNotice&) = delete;

    mutable bool put = false;

   private:
    TableStore& store_;
  };

  // Enters the table's tablets anew when a change raised the version of its tablet map.
  class Reindexing {
   public:
    Reindexing(TableStore& store, const TableRecord& table, const PutNotice& notice)
        : store_(store),
          notice_(notice),
          table_(table),
          version_(table.tablet_map_version),
          put_time_(table.last_put_time) {}
    ~Reindexing() {
      if (table_.tablet_map_version != version_) store_.Reindex(table_);
      if (table_.last_put_time == put_time_) return;
      notice_.put = true;
      if (store_.on_put_) store_.on_put_();
    }
    Reindexing(const Reindexing&) = delete;
    Reindexing& operator=(const Reindexing&) = delete;

   private:
    TableStore& store_;
    const PutNotice& notice_;
    const TableRecord& table_;
    const uint64_t version_;
    const int64_t put_time_;
  };

  struct Owner {
    Fid table;
    std::string start;
  };

  static Fid Key(const Fid& fid) { return {fid.cid, fid.cinum, 0}; }
  TableRecord* Lookup(const Fid& table);
  // A tablet and its table; null for both when no table has it any more.
  std::pair<TableRecord*, Tablet*> LookupTablet(const Fid& tablet);
  // Under mutex_: enters the table's tablets anew, and takes out those that it entered before.
  void Reindex(const TableRecord& table);
  void Unindex(const Fid& key);

  mutable std::mutex mutex_;
  std::map<Fid, TableRecord> tables_;  // Guarded by mutex_. The keys have the uniquifier 0.
  std::map<Fid, Owner> owners_;        // Guarded by mutex_. Of each tablet, likewise.
  // Guarded by mutex_: the tablets that each table entered in `owners_` when it was last indexed,
  // so that a table's change or removal touches its own entries and no other table's.
  std::map<Fid, std::vector<Fid>> entered_;
  std::atomic<uint64_t> changes_ = 0;  // Raised under mutex_.
  std::function<void()> on_put_;
  std::function<void()> after_put_;
};

}  // namespace vorn::standin::table
