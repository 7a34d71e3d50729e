#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "standin/catalog.h"
#include "standin/net/request.h"
#include "standin/net/service.h"
#include "standin/table/table_store.h"

namespace vorn::fs {
class IPPort;
class TableActivity;
}  // namespace vorn::fs

namespace vorn::standin {

namespace fileserver {
struct State;
}

namespace table {
struct Shared;
}

// Requests to the table service of the file servers.
Match TableCall(uint16_t procedure = 0);

// How the table service behaves. A test may change these at any time.
struct TableSettings {
  // Listings of families give only their short form (`schfamilies`), as older servers do.
  std::atomic<bool> families_in_short_form = false;

  // Answered in every table's schema: producers put message counts into row keys, as servers
  // ask of them unless told otherwise.
  std::atomic<bool> message_count_key = true;

  // Scans of a stream's message rows return rows older than the minimum time they ask for, as
  // servers without that check do.
  std::atomic<bool> scans_ignore_min_stamp = false;

  // A tablet that was given no partitions answers this many, cut evenly over the first eight
  // bytes of its key range, when it is above 0.
  std::atomic<uint32_t> even_partitions = 0;
};

// A table for a test to make, without requests.
struct NewTable {
  std::vector<std::string> split_keys = {};  // Ascending; n keys make n + 1 tablets.
  // The masters of the tablets' containers, taken in turn; the volume's first data container when
  // empty.
  std::vector<NodeId> servers = {};
  std::vector<uint32_t> containers = {};  // Or the containers themselves, taken in turn.
  bool json = false;
  bool bulk_load = false;  // In bulk-load mode: it takes imports of full loads, and no rows.
  bool stream = false;     // A stream's table, whose message rows are kept per topic feed.
  std::vector<std::string> families = {};
  // Of a JSON table: the document path that each of `families` holds, in turn. The family
  // "default", at the root, comes first of all by itself.
  std::vector<std::string> json_paths = {};

  // An index table, whose attributes name the table that it indexes as the parent. That table then
  // lists it under `index_name`.
  bool index = false;
  std::optional<fs::Fid> index_of = {};
  std::string index_name = {};
};

// A schema refresh that a tablet was sent.
struct Refresh {
  fs::Fid tablet;
  uint64_t version = 0;
};

// The table service, program 35, over one store of tables. Every file server serves it, for the
// tables and tablets of its containers. A table is a key-value store of the namespace with its own
// subtype; an orphan has no name until the file server's directory connect gives it one.
class TableService {
 public:
  TableService(Catalog& catalog, fileserver::State& files);
  ~TableService();

  Service& service() { return service_; }
  // Program 39, which takes puts of rows that carry object-store index information.
  Service& index_service() { return index_service_; }
  TableSettings& settings();

  // A table made at `path`, whose directory must exist. Returns its file id.
  fs::Fid MakeTable(std::string_view path, const NewTable& how = {});

  std::optional<table::TableRecord> Find(const fs::Fid& table) const;

  // The table is gone, as after the removal of its file.
  void Drop(const fs::Fid& table);
  std::vector<table::Tablet> Tablets(const fs::Fid& table) const;

  // What a busy cluster does to tablets while clients use them. The old tablet's file id then
  // answers ESTALE; a key that left it answers ERANGE.
  fs::Status Split(const fs::Fid& tablet);
  fs::Status SplitAt(const fs::Fid& tablet, const std::string& key);  // The upper half from `key`.
  fs::Status Merge(const fs::Fid& tablet);
  fs::Result<fs::Fid> Move(const fs::Fid& tablet, uint32_t cid);  // The tablet's new file id.

  // A container of the volume that no server holds, a snapshot's or a mirror's.
  uint32_t AddContainerWithoutServers(uint32_t volume_id, bool snapshot);

  // What the tablets and containers report of replication.
  void SetReport(const fs::Fid& table, uint32_t cid, const fs::TableActivity& report);
  void SetReplicatedTime(const fs::Fid& tablet, int64_t time, bool in_sync);
  void SetPartitions(const fs::Fid& tablet, std::vector<std::string> split_keys);
  void SetTimeRange(const fs::Fid& tablet, int64_t first, int64_t last);

  // A row as a put would store it, with `block` as the block of family 1, without a request.
  void PutRow(const fs::Fid& table, const std::string& key, std::string block);

  // The gateways that a lookup for `cluster` answers, and where they were found.
  void SetGateways(const std::string& cluster, std::vector<fs::IPPort> gateways, int source);

  // Policies that may not be given to a table or a family: a change that tags one is refused.
  void ForbidTagging(uint32_t policy_id);

  std::vector<Refresh> Refreshes() const;

  // What the streams service, which serves the same tables, works on.
  table::Shared& shared() { return *shared_; }

 private:
  void ListIndex(const fs::Fid& primary, const fs::Fid& index, const std::string& name);

  std::unique_ptr<table::Shared> shared_;
  Service service_;
  Service index_service_;
};

}  // namespace vorn::standin
