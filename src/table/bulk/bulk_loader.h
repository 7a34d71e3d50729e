#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/event.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "proto/security.pb.h"
#include "security/identity.h"
#include "table/segment/chunk_pool.h"

namespace vorn::fs {

class BulkLoadSpill;
class Inode;
class Table;
class VorClient;
struct BulkLoadRow;

// How a load is cut and paced, from the memory budget.
struct BulkLoadParameters {
  uint32_t spillSize = 0;     // A segment grows past it by at most its last row.
  uint32_t pendListSize = 0;  // Closed segments that may wait to be written.
  uint32_t spillsPerRpc = 0;  // Segments of one tablet in one import.
  uint32_t numThreads = 0;    // Workers, at most 32.
};

// A full load cuts a segment per tablet and sends up to 16 in a request; an incremental one a
// segment per partition, each alone. The worker count is kept within 1 to 32 and the pending bound
// at 1 or more, whatever the budget.
BulkLoadParameters BulkLoadParametersFor(uint64_t budget, bool incremental);

// The statistics of a load's segment files and imports. Workers add to them without the lock.
struct BulkLoadStats {
  std::atomic<uint64_t> filesCreated = 0;
  std::atomic<uint64_t> createMillis = 0;
  std::atomic<uint64_t> importRequests = 0;
  std::atomic<uint64_t> importMillis = 0;
  std::atomic<uint64_t> spillsSent = 0;
  std::atomic<uint64_t> bytesSent = 0;
  std::atomic<uint64_t> retries = 0;
  std::atomic<int64_t> resetMs = 0;
};

// Loads rows into one table without puts: the rows, in ascending key order, are cut into segments,
// one for each tablet key range (or partition), which worker threads write as segment files in the
// tablets' containers and have the tablets' servers import. The first error ends the load:
// appends then drop their rows, and FinishBulkLoad returns it.
//
// Init, AppendRow and FinishBulkLoad come from one thread at a time, in that order; the workers
// are threads of the loader's own. The table must stay open until FinishBulkLoad returns.
class BulkLoader {
 public:
  using SpillPtr = std::unique_ptr<BulkLoadSpill>;
  using SpillList = std::deque<SpillPtr>;

  BulkLoader();
  ~BulkLoader();
  BulkLoader(const BulkLoader&) = delete;
  BulkLoader& operator=(const BulkLoader&) = delete;

  // EINVAL when called twice or when the table's attributes cannot be read; the error of a
  // worker that cannot be started, after the ones started were stopped.
  Status Init(VorClient& client, Inode& table, std::string_view tableUuid);

  // 0, also once the load has failed, or the error that this row made the load's: EINVAL for a
  // row out of order, of more than 64 families, of a family unknown at Init or of one family
  // twice; a tablet lookup's failure. A row without a non-empty value is passed over. May wait
  // while enough closed segments wait to be written.
  Status AppendRow(const BulkLoadRow& row);

  // Hands over the last segment, lets the workers finish and joins them. The load's first error,
  // or success.
  Status FinishBulkLoad();

  // Releases what segments are left. A second call releases nothing.
  void ReleaseMem();

  Status GetSavedError() const;
  // Saves the load's first error and wakes everybody who waits; later ones are dropped.
  void UpdateSavedError(Status error);

  void ResetPerfStats();
  void PrintPerfStats();

  // What the segments read of their load.
  VorClient& client() const { return *client_; }
  Inode& inode() const { return *inode_; }
  Table& table() const { return *table_; }
  bool incremental() const { return incremental_; }
  const std::vector<int32_t>& familyIds() const { return familyIds_; }
  const CredentialsMsg& credentials() const { return credentials_; }
  std::string_view tableUuid() const { return tableUuid_; }
  const BulkLoadParameters& parameters() const { return parameters_; }
  BulkLoadStats& stats() { return stats_; }
  const std::string& tablePath() const { return tablePath_; }

  // The import of a batch of written segments (segment_import.cc). Consumes the batch; saves the
  // load's error on failure.
  void ImportSpillsFromList(SpillList batch);

 private:
  class Import;

  Status StartWorkers();
  void StopWorkers();
  void WorkerThread(uint32_t index);
  void SlabThread();
  void AppendToFlushPendingList(SpillPtr segment);
  Status CheckRow(const BulkLoadRow& row);
  Result<SpillPtr> NewSegment(std::string_view key);
  void SaveLocked(Status error);
  bool Failed() const { return savedError_ != 0; }
  void FreeLists();

  VorClient* client_ = nullptr;
  Inode* inode_ = nullptr;
  Table* table_ = nullptr;
  std::string tablePath_;
  Identity identity_;
  CredentialsMsg credentials_;
  std::string tableUuid_;
  std::vector<int32_t> familyIds_;    // Sorted, for the checks of rows.
  std::vector<int32_t> familyOrder_;  // As the schema lists them.
  BulkLoadParameters parameters_;
  bool incremental_ = false;

  // The segments' family data, reused from one segment to the next; it outlives every segment.
  // Its fresh slabs are made ahead by a thread of their own, from Init to the end of the workers.
  ChunkPool dataChunks_;
  Mutex slabMutex_;
  Condition slabWanted_;
  bool slabsEnd_ = false;  // Guarded by slabMutex_.
  Thread slabMaker_;

  mutable Mutex mutex_;
  bool initialised_ = false;  // Guarded by mutex_, as is all that follows.
  bool firstSegmentMade_ = false;
  bool end_ = false;
  SpillPtr current_;
  SpillList flushPending_;
  SpillList importReady_;
  std::string lastKey_;
  bool haveLastKey_ = false;
  int savedError_ = 0;
  uint32_t numActiveRpcs_ = 0;
  Condition work_;
  Condition space_;

  // Set with the saved error: it cuts short a pause for a busy tablet.
  Event failed_;

  uint32_t numThreads_ = 0;
  std::array<Thread, 32> workers_;
  BulkLoadStats stats_;

  friend class BulkLoadSpill;
};

}  // namespace vorn::fs
