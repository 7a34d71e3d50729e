#include "table/core/tablet_locator.h"

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

std::string Printable(std::string_view key) { return DumpPrintableString(key); }

// The start of a call's time, if slow calls are logged.
std::optional<MonoTime> StartTime() {
  if (slowOpsTraceThreshold <= 0) return std::nullopt;
  return Clock::Now();
}

// The milliseconds since `start` if they make the call slow.
std::optional<int64_t> SlowMillis(const std::optional<MonoTime>& start) {
  if (!start) return std::nullopt;
  const int64_t millis = (Clock::Now() - *start) / Millis(1);
  const int64_t threshold = slowOpsTraceThreshold;
  if (threshold <= 0 || millis < threshold) return std::nullopt;
  return millis;
}

uint64_t TableStamp(const Table& table) {
  const auto schema = table.schema();
  return schema == nullptr ? 0 : schema->cookie();
}

// A listing's snapshot pairs are taken up to the first tablet that names no read-write container;
// a single lookup takes only its own tablet's.
void RecordSnapshots(CidCache& cache, const TabletLookupResponse& reply, bool first_only) {
  for (const TabletDesc& desc : reply.tablets()) {
    if (!desc.has_rwcid()) break;
    cache.snapshots().AddSnapMapEntry(desc.fid().cid(), desc.rwcid());
    if (first_only) break;
  }
}

}  // namespace

Result<std::shared_ptr<const TabletEntry>> TabletLocator::GetTabletEntry(Table& table,
                                                                         std::string_view key,
                                                                         bool with_partitions) {
  const std::optional<MonoTime> start = StartTime();
  TabletCache& cache = table.tablets();
  // Read first: a lookup asked before a tablet was forgotten may still name it, so it is neither
  // cached nor shared with a caller who comes after.
  const uint64_t asked_at = cache.forgotten();
  std::shared_ptr<const TabletEntry> found = cache.Find(key);
  if (found == nullptr || (with_partitions && !found->has_partitions)) {
    const auto fetch = [&]() -> Result<std::shared_ptr<const TabletEntry>> {
      VORN_ASSIGN(TabletEntry entry, LookupTabletRPC(table, key, with_partitions));
      // The caller and the cache hold one copy.
      TabletCache::Entry made = TabletCache::Share(std::move(entry));
      cache.AddTabletEntry(made, asked_at);
      return made;
    };
    VORN_ASSIGN(found,
                misses_.Do({table.fid(), std::string(key), with_partitions, asked_at}, fetch));
  }
  if (const auto millis = SlowMillis(start)) {
    VORN_ERROR(
        Tabletcache,
        "GetTableEntry for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld "
        "ms",
        table.name(), table.fid(), found->fid, *millis);
  }
  return found;
}

void TabletLocator::InvalidateTabletEntry(Table& table, const TabletEntry& entry) {
  table.tablets().Invalidate(entry);
}

void TabletLocator::ForgetStaleTablet(Table& table, const Fid& gone) {
  table.tablets().Forget(gone);
}

void TabletLocator::ClearTabletCache(Table& table) { table.tablets().Clear(); }

Result<TabletEntry> TabletLocator::LookupTabletRPC(Table& table, std::string_view key,
                                                   bool with_partitions, bool* no_server) {
  const std::optional<MonoTime> start = StartTime();
  const std::string name = table.name();
  VORN_DEBUG(Client,
             " -- Enter LookupTablet RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu",
             Printable(key), name, table.fid());
  TabletLookupRequest request;
  table.fid().CopyTo(request.mutable_table());
  request.set_key(key.data(), key.size());
  request.set_tablestamp(TableStamp(table));
  VORN_DEBUG(Client, " -- Enter LookupTablet RPC key=[%s], table name=%s, send rpc", Printable(key),
             name);
  TabletLookupResponse reply;
  bool unbound = false;
  Status result = TableCall(tables_.client(), kTabletLookupOp, table.fid(), request, &reply,
                            {.no_server = &unbound});
  VORN_DEBUG(Client, " -- Enter LookupTablet RPC key=[%s], table name=%s, rpc done", Printable(key),
             name);
  // A lookup answered with no tablet, or with one that does not hold the key, has nothing to
  // cache: the key's rows would be sent where they are refused, again and again.
  TabletEntry entry;
  if (result.ok() && reply.tablets_size() > 0) entry.set_fields(reply.tablets(0));
  if (result.ok() && (reply.tablets_size() == 0 || !entry.Contains(key))) result = Status(EIO);

  if (!result.ok()) {
    VORN_ERROR(Client,
               "LookupTabletRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu",
               Printable(key), name, table.fid());
    VORN_ERROR(Client, " -> error %s(%lld)", ErrorText(result), SignedResult(result, unbound));
  } else {
    RecordSnapshots(tables_.client().cid_cache(), reply, /*first_only=*/true);
    if (const auto millis = SlowMillis(start)) {
      VORN_ERROR(Client, "LookupTablet RPC for table %s tablet %llu.%llu.%llu took %lld ms", name,
                 entry.fid, *millis);
    }
    if (with_partitions) result = LookupPartitionRPC(table, &entry, &unbound);
  }
  VORN_DEBUG(
      Client,
      " -- Exit LookupTablet -- RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, error "
      "= %lld",
      Printable(key), name, table.fid(), SignedResult(result, unbound));
  if (no_server != nullptr) *no_server = unbound;
  if (!result.ok()) return result;
  return entry;
}

Status TabletLocator::GetTabletsRPC(Table& table, std::string_view start, uint32_t max_tablets,
                                    TabletLookupResponse* reply, bool* no_server) {
  const std::string name = table.name();
  VORN_DEBUG(Client, " -- Enter GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu",
             Printable(start), name, table.fid());
  TabletLookupRequest request;
  table.fid().CopyTo(request.mutable_table());
  request.set_key(start.data(), start.size());
  request.set_numtablets(max_tablets);
  request.set_tablestamp(TableStamp(table));
  bool unbound = false;
  const Status result = TableCall(tables_.client(), kTabletListingOp, table.fid(), request, reply,
                                  {.no_server = &unbound});
  if (result.ok()) {
    RecordSnapshots(tables_.client().cid_cache(), *reply, /*first_only=*/false);
  } else {
    VORN_ERROR(
        Client,
        "GetTabletsRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu, error = "
        "%lld",
        Printable(start), name, table.fid(), SignedResult(result, unbound));
  }
  VORN_DEBUG(Client,
             " -- Exit GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, error = "
             "%lld",
             Printable(start), name, table.fid(), SignedResult(result, unbound));
  if (no_server != nullptr) *no_server = unbound;
  return result;
}

Status TabletLocator::LookupPartitionRPC(Table& table, TabletEntry* entry, bool* no_server) {
  const std::optional<MonoTime> start = StartTime();
  const std::string name = table.name();
  VORN_DEBUG(Client, " -- Enter LookupPartitionRPC : table name=%s, tablet fid = %llu.%llu.%llu",
             name, entry->fid);
  GetPartitionSplitsRequest request;
  entry->fid.CopyTo(request.mutable_tablet());
  GetPartitionSplitsResponse reply;
  bool unbound = false;
  const Status result = TableCall(tables_.client(), kPartitionLookupOp, entry->fid, request, &reply,
                                  {.no_server = &unbound});
  if (result.ok()) {
    entry->partitions.assign(reply.splitkeys().begin(), reply.splitkeys().end());
    entry->has_partitions = true;
  } else {
    VORN_ERROR(
        Client,
        "LookupPartitionRPC failed for table name=%s, tablet fid = %llu.%llu.%llu, error = %lld",
        name, entry->fid, SignedResult(result, unbound));
  }
  VORN_DEBUG(Client,
             " -- Exit LookupPartitionRPC table name=%s table fid = %llu.%llu.%llu, error = %lld",
             name, table.fid(), SignedResult(result, unbound));
  if (const auto millis = SlowMillis(start); millis && result.ok()) {
    VORN_ERROR(Client, "LookupPartition RPC for table %s  tablet %llu.%llu.%llutook %lld ms", name,
               entry->fid, *millis);
  }
  if (no_server != nullptr) *no_server = unbound;
  return result;
}

namespace {

bool MapIsValid(const Table& table, const TabletMap* map) {
  VORN_DEBUG(Inode, "PrefetchedTabletMap::IsValid for fid %llu.%llu.%llu", table.fid());
  if (map == nullptr) {
    VORN_DEBUG(Inode, "No cached tablet entries found for fid %llu.%llu.%llu", table.fid());
    return false;
  }
  const uint64_t age = uint64_t(Clock::WallMs()) - uint64_t(map->fetched_ms);
  if (age <= uint64_t(Settings().tables.tablet_map_ttl_millis)) {
    VORN_DEBUG(Inode, "Tablet map found in the cache for fid %llu.%llu.%llu with %u tablet entries",
               table.fid(), map->tablets.size());
    return true;
  }
  VORN_DEBUG(Inode, "Cached tablet map has expired for fid %llu.%llu.%llu", table.fid());
  return false;
}

}  // namespace

Status TabletLocator::GetFullTabletMap(Table& table, std::string_view start, std::string_view stop,
                                       TabletLookupResponse* reply) {
  VORN_DEBUG(Inode, "GetFullTabletMap for fid %llu.%llu.%llu", table.fid());
  reply->Clear();
  if (const auto map = table.tablet_map(); !MapIsValid(table, map.get())) {
    const Status fetched = table.map_fetches().Do(0, [&] {
      // Another caller may have fetched it meanwhile.
      const auto now = table.tablet_map();
      return now != nullptr && MapIsValid(table, now.get()) ? Status::Ok() : FetchTabletMap(table);
    });
    if (!fetched.ok()) {
      VORN_ERROR(Inode, "GetTabletsRPC failed for startkey = [%s]", Printable(start));
      return fetched;
    }
  } else {
    VORN_DEBUG(Inode, "Found cached tablet map for fid %llu.%llu.%llu", table.fid());
  }
  FillFromMap(table, start, stop, reply);
  return Status::Ok();
}

Status TabletLocator::ForEachTabletPage(
    Table& table, std::string_view start,
    const std::function<bool(const TabletLookupResponse&)>& visit) {
  std::string key(start);
  while (true) {
    TabletLookupResponse page;
    VORN_TRY(GetTabletsRPC(table, key, kPageSize, &page));
    if (page.status() != 0) return Status(page.status());
    if (!visit(page) || page.tablets_size() == 0) return Status::Ok();
    const std::string& next = page.tablets(page.tablets_size() - 1).endkey();
    if (next.empty()) return Status::Ok();
    if (!KeyLess(key, next)) {
      VORN_ERROR(Client, "GetTabletsRPC for table %s from key [%s] ended at [%s]", table.name(),
                 Printable(key), Printable(next));
      return Status(EIO);
    }
    key = next;
  }
}

Status TabletLocator::FetchTabletMap(Table& table) {
  Status result;
  TabletMap fetched;
  const auto held = table.tablet_map();
  bool keep_held = false;
  uint32_t version = 0;
  if (tables_.TableCacheCheckMax(table.fid())) {
    VORN_ERROR(Inode, "GetFullTabletMap for fid %llu.%llu.%lluTable Cache Info already at maximum",
               table.fid());
    result = Status(ENOMEM);
  } else {
    VORN_DEBUG(Inode, "Sending RPC to fetch tablet map for fid %llu.%llu.%llu", table.fid());
    result = ForEachTabletPage(table, "", [&](const TabletLookupResponse& page) {
      version = static_cast<uint32_t>(page.tabletmapversion());
      if (held != nullptr && held->version == version) {
        VORN_DEBUG(Inode,
                   "Cached tablet map is already at the latest version %u for table fid "
                   "%llu.%llu.%llu",
                   version, table.fid());
        keep_held = true;
        return false;
      }
      for (const TabletDesc& desc : page.tablets()) {
        fetched.tablets.push_back({desc.startkey(), Fid::From(desc.fid())});
        fetched.bytes += desc.startkey().size() + desc.fid().ByteSizeLong();
      }
      return true;
    });
  }

  if (!result.ok()) {
    VORN_ERROR(Inode, "GetFullTabletMap failed for fid %llu.%llu.%llu, error = %lld", table.fid(),
               result.code());
    table.ClearPrefetchedTabletMap();
  } else {
    const int64_t now = Clock::WallMs();
    if (keep_held) {
      table.RenewTabletMap(version, now);
    } else {
      VORN_DEBUG(Inode, "tabletList for fid %llu.%llu.%llu = %p", table.fid(), &fetched);
      fetched.version = version;
      fetched.fetched_ms = now;
      const uint64_t bytes = fetched.bytes;
      const size_t count = fetched.tablets.size();
      table.InstallTabletMap(std::move(fetched));
      VORN_DEBUG(
          Inode,
          "Cached tablet map with %u entries and version %u for fid %llu.%llu.%llu at %llu ms",
          count, version, table.fid(), now);
      VORN_DEBUG(Inode, "TabletMap for %llu.%llu.%llu cached for %d bytes", table.fid(), bytes);
    }
  }
  tables_.CheckAndReleaseCacheMemory();
  return result;
}

void TabletLocator::FillFromMap(const Table& table, std::string_view start, std::string_view stop,
                                TabletLookupResponse* reply) {
  VORN_DEBUG(Inode, "PrefetchedTabletMap::FillFromCache for fid %llu.%llu.%llu", table.fid());
  const auto map = table.tablet_map();
  reply->set_status(0);
  if (map == nullptr) return;
  const auto& tablets = map->tablets;
  const size_t n = tablets.size();
  size_t at = 0;
  if (!start.empty() && n >= 2) {
    // The tablet that holds the key; never before the first, whatever the map starts with.
    const auto after = std::upper_bound(
        tablets.begin(), tablets.end(), start,
        [](std::string_view key, const TabletMap::Tablet& tablet) { return key < tablet.start; });
    at = after == tablets.begin() ? 0 : size_t(after - tablets.begin()) - 1;
  }
  int added = 0;
  for (; at < n && (stop.empty() || !KeyLess(stop, tablets[at].start)); ++at, ++added) {
    TabletDesc* desc = reply->add_tablets();
    tablets[at].fid.CopyTo(desc->mutable_fid());
    desc->set_startkey(tablets[at].start);
    desc->set_endkey(at + 1 < n ? tablets[at + 1].start : tablets[0].start);
  }
  reply->set_totaltablets(static_cast<uint32_t>(n));
  reply->set_tabletmapversion(map->version);
  VORN_DEBUG(Inode, "PrefetchedTabletMap::FillFromCache for fid %llu.%llu.%llu added %d entries",
             table.fid(), added);
}

Result<int> TabletLocator::GetNumTabletsInRange(Table& table, std::string_view start,
                                                std::string_view end) {
  int count = 0;
  VORN_TRY(ForEachTabletPage(table, start, [&](const TabletLookupResponse& page) {
    for (const TabletDesc& desc : page.tablets()) {
      if (!end.empty() && KeyLess(end, desc.startkey())) return false;
      ++count;
    }
    return true;
  }));
  return count;
}

void TabletLocator::PopulateTabletStats(const Table& table, TabletLookupResponse* reply) {
  const TableStats stats = table.getStats();
  const uint64_t total = std::max<uint64_t>(reply->totaltablets(), reply->tablets_size());
  for (TabletDesc& desc : *reply->mutable_tablets()) {
    SpaceUsage* usage = desc.mutable_spaceusage();
    usage->set_numrows(stats.rows / total);
    usage->set_val1(stats.bytes / (total * 8192));
  }
  VORN_DEBUG(Inode, "PopulateTabletStats for fid %llu.%llu.%llu totaltablets %d", table.fid(),
             reply->tablets_size());
}

}  // namespace vorn::fs
