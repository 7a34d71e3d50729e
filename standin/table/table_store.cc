/*
 * Keeps tables in one map by file id and finds the table behind a tablet's id through a second
 * map, so neither search walks all the tables. Both maps are keyed with the uniquifier set to 0; a
 * nonzero one in a request is compared afterwards with the id in the record. Reindex and Unindex
 * keep the second map in step with a table's tablets, and like both lookups they rely on a caller
 * that holds the mutex.
 */
#include "standin/table/table_store.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace vorn::standin::table {

int64_t TableRecord::NextPutTime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock that stands still or steps back cannot repeat a time: after a put at 1000, a clock at
  // 990 gives 1001, and one at 1005 gives 1005.
  last_put_time = std::max(last_put_time + 1, ms);
  return last_put_time;
}

const Tablet* TableRecord::TabletFor(const std::string& key) const {
  // The one candidate is the last tablet that starts at or below the key. With starts "a" and "m",
  // the key "h" leads to "a", whose end is then checked.
  auto after = tablets.upper_bound(key);
  if (after == tablets.begin()) return nullptr;
  const Tablet& tablet = std::prev(after)->second;
  return tablet.Holds(key) ? &tablet : nullptr;
}

Tablet* TableRecord::TabletFor(const std::string& key) {
  return const_cast<Tablet*>(std::as_const(*this).TabletFor(key));
}

const fs::ColumnFamilyAttr* TableRecord::Family(const std::string& name) const {
  for (const fs::ColumnFamilyAttr& family : families) {
    if (family.schfamily().name() == name) return &family;
  }
  return nullptr;
}

fs::ColumnFamilyAttr* TableRecord::Family(const std::string& name) {
  return const_cast<fs::ColumnFamilyAttr*>(std::as_const(*this).Family(name));
}

void TableStore::Add(TableRecord table) {
  std::lock_guard lock(mutex_);
  ++changes_;
  const Fid key = Key(table.fid);
  TableRecord& added = tables_.insert_or_assign(key, std::move(table)).first->second;
  Reindex(added);
}

std::optional<TableRecord> TableStore::Find(const Fid& table) const {
  std::lock_guard lock(mutex_);
  const auto found = tables_.find(Key(table));
  if (found == tables_.end()) return std::nullopt;
  if (table.uniq != 0 && table.uniq != found->second.fid.uniq) return std::nullopt;
  return found->second;
}

void TableStore::Remove(const Fid& table) {
  std::lock_guard lock(mutex_);
  ++changes_;
  const Fid key = Key(table);
  Unindex(key);
  tables_.erase(key);
}

TableRecord* TableStore::Lookup(const Fid& table) {
  const auto found = tables_.find(Key(table));
  if (found == tables_.end()) return nullptr;
  if (table.uniq != 0 && table.uniq != found->second.fid.uniq) return nullptr;
  return &found->second;
}

std::pair<TableRecord*, Tablet*> TableStore::LookupTablet(const Fid& tablet) {
  const auto owner = owners_.find(Key(tablet));
  TableRecord* record = owner == owners_.end() ? nullptr : Lookup(owner->second.table);
  if (record == nullptr) return {};
  const auto found = record->tablets.find(owner->second.start);
  // The index gives just a start key, so the tablet found there must still bear the id asked for.
  if (found == record->tablets.end() || Key(found->second.fid) != Key(tablet)) return {};
  if (tablet.uniq != 0 && tablet.uniq != found->second.fid.uniq) return {};
  return {record, &found->second};
}

void TableStore::Reindex(const TableRecord& table) {
  const Fid key = Key(table.fid);
  // The old entries go first, so that a tablet merged away or given a new id is no longer found.
  Unindex(key);
  std::vector<Fid>& entered = entered_[key];
  for (const auto& [start, tablet] : table.tablets) {
    const Fid tablet_key = Key(tablet.fid);
    owners_[tablet_key] = {key, start};
    entered.push_back(tablet_key);
  }
}

void TableStore::Unindex(const Fid& key) {
  const auto entered = entered_.find(key);
  if (entered == entered_.end()) return;
  for (const Fid& tablet : entered->second) {
    const auto owner = owners_.find(tablet);
    // An entry that another table has since taken over stays.
    if (owner != owners_.end() && owner->second.table == key) owners_.erase(owner);
  }
  entered_.erase(entered);
}

}  // namespace vorn::standin::table
