#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/table/handles.h"
#include "client/client_handle.h"
#include "file/inode/inode_ref.h"
#include "security/identity.h"
#include "vorn/export.h"
#include "vorn/table.h"
#include "vorn/table_host.h"

namespace vorn::fs {
class TableReplicaDesc;
class TableReplicaListResponse;
class TableReplicaStatus;
class TableUpstreamDesc;
class TableUpstreamListResponse;
}  // namespace vorn::fs

// The public types of replication, which the interface's classes derive from.
struct hb_repl_type {};
struct hb_repl_list_type {};
struct hb_repl_column_type {};
struct hb_repl_stats_type {};

namespace vorn::db {

class ZedaZOReplHandle;

// The texts of descriptors, column names and table paths fit this many bytes with their
// terminator; anything longer is refused with EINVAL.
inline constexpr size_t kReplTextRoom = 1024;

// A setting of a descriptor and whether the caller gave it.
struct ReplFlag {
  bool value = false;
  bool set = false;
};

// One entry of a column listing: a family, or a family, a colon and a qualifier. Its two halves are
// made on first asking and belong to the descriptor.
struct FamQual : hb_repl_column_type {
  FamQual(std::string entryName, ZedaZOReplHandle* descriptor)
      : name(std::move(entryName)), owner(descriptor) {}

  std::string name;
  ZedaZOReplHandle* owner;
  std::optional<std::string> family;
  std::optional<std::string> qualifier;  // Empty, and never null, for a whole family.
};

// What a list request hands its call-back: the replicas of a table with their statistics, or its
// upstreams, and the cursor from which each is taken as a descriptor of its own.
struct ReplList : hb_repl_list_type {
  ReplList();
  ~ReplList();

  bool isUpstreamList = false;
  std::string listCluster;  // Of the listed table.
  std::string listTable;
  std::unique_ptr<fs::TableReplicaListResponse> replicaList;
  std::unique_ptr<fs::TableUpstreamListResponse> upstreamList;
  int32_t replicaCursor = 0;
  int32_t upstreamCursor = 0;
  fs::Identity identity;  // Who the listing ran as.
};

// A replica's replication statistics.
struct ReplStats : hb_repl_stats_type {
  ReplStats();
  ~ReplStats();

  std::unique_ptr<fs::TableReplicaStatus> status;
};

// What a descriptor taken from a list describes, and the texts that its getters hand out.
struct TableDesc {
  TableDesc();
  ~TableDesc();

  bool isUpstream = false;
  std::string clusterName;  // Of a listed replica.
  std::string tablePath;
  std::unique_ptr<fs::TableReplicaDesc> replica;
  ReplStats status;
  std::unique_ptr<fs::TableUpstreamDesc> upstream;
  // The arrays that the column listings returned, and their entries: all kept until the end, so
  // that a second listing leaves the first one valid.
  std::deque<std::vector<FamQual*>> columnArrays;
  std::deque<FamQual> columnList;
  std::string tableText;
  std::string uuidText;
  // Who the listing ran as; listing the columns of a listed replica runs as that user too.
  fs::Identity identity;
};

// A replication descriptor: what a caller fills and hands to the descriptor operations (add,
// edit, auto setup), what a list hands out per item, and the request that the admin handle queues
// and a pool worker runs. The paths are the caller's strings, not copied: keep them unchanged while
// an operation may read them.
//
// One thread at a time: the caller's, or from the queueing to the call-back the worker's.
class ZedaZOReplHandle : public ZedaZOOpHandle, public hb_repl_type {
 public:
  // The kinds of operation; the numbers are those of the request log.
  enum Kind : uint32_t {
    kAddReplica = 0,
    kAddUpstream = 1,
    kRemoveReplica = 2,
    kRemoveUpstream = 3,
    kPauseReplica = 4,
    kResumeReplica = 5,
    kEditReplica = 6,
    kListReplicas = 7,
    kListUpstreams = 8,
    kAutoSetup = 9,
  };

  ZedaZOReplHandle();
  ~ZedaZOReplHandle() override;

  // Runs the queued operation, calls back, and deletes a handle that its entry point made.
  void doWork() override;

  const char* srcTable = nullptr;
  bool srcTableSet = false;
  const char* replicaTable = nullptr;
  bool replicaTableSet = false;
  const char* newReplicaTable = nullptr;
  bool newReplicaTableSet = false;
  ReplFlag paused;
  ReplFlag synchronous;
  ReplFlag throttle;
  ReplFlag multiMaster;
  ReplFlag encryption;
  ReplFlag refreshNow;
  ReplFlag useExistingReplica;
  int32_t compression = 0;
  bool compressionSet = false;
  bool allColumns = false;  // Set by the empty column name; never cleared.
  // Family to its qualifiers, in byte order; an empty set is the whole family.
  std::map<std::string, std::set<std::string>> columns;

  // The operation's call-back; the one of its kind's shape is set.
  hb_repl_desc_cb descCallback = nullptr;
  hb_repl_path_cb pathCallback = nullptr;
  hb_repl_list_replica_cb replicaListCallback = nullptr;
  hb_repl_list_upstream_cb upstreamListCallback = nullptr;
  bool inFlight = false;
  bool isListItem = false;
  void* userData = nullptr;
  Kind kind = kAddReplica;

  ReplList list;
  TableDesc desc;
};

// A uuid of a table is this long.
inline constexpr size_t kUuidBytes = 16;

// The interface's compression values, and the compression that a replica's description carries
// for them: 0 none, 2 LZF, 3 LZ4, 4 zlib. 1, as any other value, sends none.
inline constexpr int32_t kSendNoCompression = 1;
std::optional<int> CompressionOnWire(int32_t value);  // A FileCompressionType.
std::optional<int32_t> CompressionValue(int wire);

inline ZedaZOReplHandle* Repl(hb_repl_t repl) { return static_cast<ZedaZOReplHandle*>(repl); }

// The cluster and the table path of a table path: "/vorn/c1/apps/t1" is /apps/t1 of c1, any other
// path is a table of the default cluster. Nothing when no cluster is known or the path names a
// cluster without a table, and when either part does not fit its text.
struct ClusterTable {
  std::string cluster;
  std::string table;
};
std::optional<ClusterTable> mdb_set_cluster_table(std::string_view path);

// The shared client of a cluster and a table opened on it: 0, or the error of either. The caller
// closes the table.
int32_t mdb_set_client_inode(std::string_view cluster, std::string_view tablePath,
                             fs::ClientHandle* client, fs::InodeRef* table);

}  // namespace vorn::db
