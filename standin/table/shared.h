#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proto/common.pb.h"
#include "standin/catalog.h"
#include "standin/fileserver/state.h"
#include "standin/net/work_thread.h"
#include "standin/table/put_lanes.h"
#include "standin/table/table_service.h"
#include "standin/table/table_store.h"

namespace vorn::fs {
class CompressedRow;
class PutRequest;
class PutResponse;
}  // namespace vorn::fs

namespace vorn::standin::table {

// Takes a put of message rows to a stream's tablet in place of the table's own, under the store's
// lock; none for a put without message rows, which the table stores as any other. `may_write` says
// whether the caller may write a row's families.
using StreamPut = std::function<std::optional<fs::Status>(
    TableRecord& table, Tablet& tablet, const fs::PutRequest& request, std::string_view rows,
    const std::function<bool(const fs::CompressedRow&)>& may_write, fs::PutResponse* reply)>;

// Gateways as a lookup answers them.
struct Gateways {
  std::vector<fs::IPPort> addresses;
  int source = 0;
};

// All that the table service of one cluster keeps beside the namespace.
struct Shared {
  Shared(Catalog& catalog, fileserver::State& file_state) : catalog(catalog), files(file_state) {}

  Catalog& catalog;
  fileserver::State& files;
  TableStore store;
  TableSettings settings;
  StreamPut stream_put;  // Set before the first request, by the streams service.

  // Of the scan replies that connections make ahead: those made, and those that answered the
  // request they were made for.
  std::atomic<uint64_t> scans_made_ahead = 0;
  std::atomic<uint64_t> scans_answered_ahead = 0;

  mutable std::mutex mutex;  // Guards what follows.
  std::vector<Refresh> refreshes;
  std::map<std::string, Gateways> gateways;  // By cluster name.
  std::set<uint32_t> untaggable_policies;

  PutLanes put_lanes;  // Where large puts are stored.

  // Where imports run, away from the connections' threads. Last, so that it ends first.
  WorkThread importing{"standin-import"};
};

// A new tablet's file id in container `cid` of the volume. Its attributes name its table as the
// parent.
Fid NewTabletFid(Shared& shared, const Fid& table, uint32_t cid, uint32_t volume_id);

// The container of the volume whose master is `server`, or with 0 its first data container. Made
// if there is none.
uint32_t DataContainer(Shared& shared, uint32_t volume_id, NodeId server = 0);

// Raises the table's schema version for a change of its schema.
inline uint64_t Changed(TableRecord& table) { return ++table.schema_version; }

}  // namespace vorn::standin::table
