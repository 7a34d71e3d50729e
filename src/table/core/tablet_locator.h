#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/single_flight.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

class Table;
class TableClient;
class TabletLookupResponse;

// Where a table's tablets are: the tablet of a row key, from the table's tablet cache or with a
// lookup at a server of the table's container, and listings of consecutive tablets, paged or from
// the table's prefetched map.
//
// Waits; any thread or fiber. Results are positive codes; a lookup that found no server of the
// container sets `no_server` where it is asked for.
class TabletLocator {
 public:
  // Tablets a listing asks for at once.
  static constexpr uint32_t kPageSize = 1000;

  explicit TabletLocator(TableClient& tables) : tables_(tables) {}

  // The tablet that holds `key`. With `with_partitions` (the bulk loader's) it also has its
  // partition keys; a cached entry without them does not do then. Concurrent misses on one key
  // share one lookup.
  Result<std::shared_ptr<const TabletEntry>> GetTabletEntry(Table& table, std::string_view key,
                                                            bool with_partitions = false);

  // After a server answered ERANGE for this tablet, which has split or merged: its entry goes,
  // and an entry of the same file id with other bounds stays.
  void InvalidateTabletEntry(Table& table, const TabletEntry& entry);

  // After a server answered ESTALE for this file id, which names no tablet any more: every entry
  // of it goes, and a lookup asked before is not cached when it lands, so the next lookup finds
  // where the tablet went.
  void ForgetStaleTablet(Table& table, const Fid& gone);
  void ClearTabletCache(Table& table);

  // The lookup itself, cached by nobody. EIO when the reply lists no tablet, or a first one that
  // does not hold the key.
  Result<TabletEntry> LookupTabletRPC(Table& table, std::string_view key, bool with_partitions,
                                      bool* no_server = nullptr);

  // Up to `max_tablets` consecutive tablets from the one that holds `start`.
  Status GetTabletsRPC(Table& table, std::string_view start, uint32_t max_tablets,
                       TabletLookupResponse* reply, bool* no_server = nullptr);

  // The entry's partition keys, asked of the tablet's own server.
  Status LookupPartitionRPC(Table& table, TabletEntry* entry, bool* no_server = nullptr);

  // Lists the table's tablets from the one that holds `start`, kPageSize at a time, and hands each
  // page to `visit`, which returns false to stop. The walk ends at the table's end: a tablet
  // without an end key, or a page without tablets. A failed listing or a page's own status is the
  // result, and so is EIO for a page that ends where the walk stood, which would come again and
  // again.
  Status ForEachTabletPage(Table& table, std::string_view start,
                           const std::function<bool(const TabletLookupResponse&)>& visit);

  // The tablets whose start keys lie from the one holding `start` to `stop` (empty: the end),
  // from the prefetched map, which is fetched whole when it is missing or older than its time to
  // live. One fetch at a time; the others wait for it.
  Status GetFullTabletMap(Table& table, std::string_view start, std::string_view stop,
                          TabletLookupResponse* reply);

  // How many tablets start from `start` to `end` (empty: the end), by fresh listings.
  Result<int> GetNumTabletsInRange(Table& table, std::string_view start, std::string_view end);

  // Estimates each tablet's rows and size from the table's statistics.
  static void PopulateTabletStats(const Table& table, TabletLookupResponse* reply);

 private:
  Status FetchTabletMap(Table& table);
  static void FillFromMap(const Table& table, std::string_view start, std::string_view stop,
                          TabletLookupResponse* reply);

  TableClient& tables_;
  // By table, key, partitions wanted and the cache's forgotten() when they were asked.
  SingleFlight<std::tuple<Fid, std::string, bool, uint64_t>,
               Result<std::shared_ptr<const TabletEntry>>>
      misses_;
};

}  // namespace vorn::fs
