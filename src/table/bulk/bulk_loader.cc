/*
 * Cuts rows that arrive in ascending key order into segments and passes them through two queues to
 * a pool of worker threads. AppendRow fills the current segment and, once it begins a new one,
 * moves the old one to flushPending_, waiting there while that list is full. A worker writes the
 * segment to its file, moves it to importReady_ and hands batches from that list to
 * ImportSpillsFromList. The queues, end_ and the saved error are shared under mutex_; the first
 * error wakes all waiters and stops the stages. Init starts the threads, and FinishBulkLoad queues
 * the last segment, drains the queues and joins them.
 */
#include "table/bulk/bulk_loader.h"

#include <algorithm>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "rpc/rpc_binding.h"
#include "table/bulk/bulk_load_row.h"
#include "table/bulk/bulk_load_spill.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_schema.h"
#include "table/core/tablet_locator.h"
#include "table/segment/key_order.h"
#include "table/segment/spill.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kFullSpillSize = 0x200000;
constexpr uint32_t kIncrementalSpillSize = 0x2000000;
constexpr uint32_t kFullSpillsPerRpc = 16;
// Equals the length of the workers_ array that StartWorkers indexes, so the two must be raised
// together.
constexpr uint32_t kMostThreads = 32;
constexpr uint32_t kLoadRpcTimeoutSeconds = 300;

// Clamps in 64 bits before narrowing: with UINT32_MAX as the most, a value of 1 << 32 becomes
// UINT32_MAX, where a plain cast would make it 0.
uint32_t Within(uint64_t value, uint32_t least, uint32_t most) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(value, least, most));
}

}  // namespace

// Before clamping, the pending bound times the spill size is half the budget in both modes. A
// budget of 1 << 30 gives an incremental load 16 pending segments of 1 << 25 and 8 workers, and a
// full load 256 pending segments of 1 << 21 and 16 workers. The lower bound of 1 matters for small
// budgets: with a pending bound of 0, AppendToFlushPendingList would wait until the load failed.
BulkLoadParameters BulkLoadParametersFor(uint64_t budget, bool incremental) {
  if (incremental) {
    return {.spillSize = kIncrementalSpillSize,
            .pendListSize = Within(budget >> 26, 1, UINT32_MAX),
            .spillsPerRpc = 1,
            .numThreads = Within(budget >> 27, 1, kMostThreads)};
  }
  return {.spillSize = kFullSpillSize,
          .pendListSize = Within(budget >> 22, 1, UINT32_MAX),
          .spillsPerRpc = kFullSpillsPerRpc,
          .numThreads = Within(budget >> 26, 1, kMostThreads)};
}

BulkLoader::BulkLoader() : dataChunks_(Spill::FamilyWriter::kDataChunk) {
  dataChunks_.OnSlabBegun([this] {
    // Taking the mutex before notifying keeps the wake-up from falling between the slab thread's
    // test of its condition and its sleep.
    MutexLock lock(slabMutex_);
    slabWanted_.NotifyOne();
  });
}

BulkLoader::~BulkLoader() {
  // A load that was never finished is abandoned, not drained.
  if (numThreads_ > 0) UpdateSavedError(Status(ECANCELED));
  // The saved error makes the workers leave with segments still queued. They must be joined before
  // ReleaseMem frees those segments and the chunks under them.
  StopWorkers();
  ReleaseMem();
}

Status BulkLoader::Init(VorClient& client, Inode& table, std::string_view tableUuid) {
  {
    MutexLock lock(mutex_);
    // Tested and set under one lock, and not reset by a later failure: an Init that fails further
    // down cannot be tried again on the same loader.
    if (initialised_) return Status(EINVAL);
    RpcBinding::timeoutSeconds_ = kLoadRpcTimeoutSeconds;
    firstSegmentMade_ = false;
    initialised_ = true;
    tableUuid_ = std::string(tableUuid);
  }
  VORN_DEBUG(Client, "Initializing the bulkloader client");

  client_ = &client;
  inode_ = &table;
  table_ = &table.Attached<Table>();
  tablePath_ = table_->name();
  TableClient& tables = client.Attached<TableClient>();
  GetTableSchemaResponse attributes;
  if (!tables.attrs().GetTableAttr(table.fid(), false, false, &attributes).ok()) {
    VORN_ERROR(Client, "Get Table Attr failed for Bulk Load setup.%llu.%llu.%llu", table.fid());
    return Status(EINVAL);
  }
  // A table that is not in bulk load mode is loaded incrementally, except a JSON one, which gets
  // the full mode either way. The choice decides the parameters, the kind of tablet lookup and the
  // kind of import request.
  incremental_ = !attributes.attr().bulkload() && !table_->flags().json;
  VORN_DEBUG(Client, "Incremental BulkLoad is %s", incremental_ ? "enabled" : "disabled");

  parameters_ = BulkLoadParametersFor(Settings().tables.bulk_load_queue_size, incremental_);
  VORN_DEBUG(Client,
             "Bulkload parameter value to be used: SpillSz=%d PendListSz=%d numSpillperRPC=%d "
             "numThrd=%d\n",
             parameters_.spillSize, parameters_.pendListSize, parameters_.spillsPerRpc,
             parameters_.numThreads);

  // The workers act as the caller of Init: WorkerThread puts this identity on for as long as it
  // runs.
  identity_ = Identity::Current();
  VORN_TRY(client.credentials().AddCredentials(&credentials_));
  std::vector<uint32_t> ids;
  table_->GetSchemaFamilyIds(&ids);
  // A schema that lists families 7, 2, 5 keeps that order in familyOrder_, while familyIds_
  // becomes 2, 5, 7 for the binary search in CheckRow.
  familyOrder_.assign(ids.begin(), ids.end());
  familyIds_ = familyOrder_;
  std::ranges::sort(familyIds_);
  {
    MutexLock lock(mutex_);
    end_ = false;
  }
  ResetPerfStats();
  // Comes last because the workers read parameters_, identity_ and credentials_ without the lock,
  // so these must be final before the first thread runs.
  return StartWorkers();
}

Status BulkLoader::StartWorkers() {
  // If the slab thread fails to start, no worker exists yet and numThreads_ is still 0, so only
  // memory has to be released.
  if (const Status started = slabMaker_.Start("BulkLoaderMem", [this] { SlabThread(); });
      !started.ok()) {
    VORN_ERROR(Client, "Failed to create bulkloader importsegment thread with error %d",
               started.code());
    ReleaseMem();
    return started;
  }
  numThreads_ = parameters_.numThreads;
  for (uint32_t i = 0; i < numThreads_; ++i) {
    const Status started = workers_[i].Start("BulkLoader", [this, i] { WorkerThread(i); });
    if (!started.ok()) {
      VORN_ERROR(Client, "Failed to create bulkloader importsegment thread with error %d",
                 started.code());
      // Only the workers before i are running. After a failure at i = 3, StopWorkers joins 0, 1
      // and 2 and leaves the slot that never started alone.
      numThreads_ = i;
      StopWorkers();
      ReleaseMem();
      return started;
    }
  }
  return Status::Ok();
}

// Asks the workers to end once the lists are empty, and waits for them.
void BulkLoader::StopWorkers() {
  {
    // Set under the lock, so that a worker cannot find end_ false and then go to sleep after the
    // wake-up below.
    MutexLock lock(mutex_);
    end_ = true;
  }
  work_.NotifyAll();
  // The workers are joined before the slab thread is told to end, since an import may still split
  // a segment and fill new ones.
  for (uint32_t i = 0; i < numThreads_; ++i) workers_[i].Join();
  // The destructor then takes the load for finished, and a second call joins no worker.
  numThreads_ = 0;
  {
    MutexLock lock(slabMutex_);
    slabsEnd_ = true;
  }
  slabWanted_.NotifyAll();
  slabMaker_.Join();
}

// Keeps a few slabs of touched pages ready for the segments' data, while the appending thread
// fills the last ones.
void BulkLoader::SlabThread() {
  MutexLock lock(slabMutex_);
  for (;;) {
    slabWanted_.Wait(lock, [&] { return slabsEnd_ || dataChunks_.WantsSlab(); });
    if (slabsEnd_) return;
    // Unlocked while the slab is prepared, so that the appending thread's callback, which takes
    // the same mutex, is not held up by it.
    lock.unlock();
    dataChunks_.PrepareSlab();
    lock.lock();
  }
}

// Tests the row before AppendRow changes anything for it. With familyIds_ 1, 4, 9 and a row of 4,
// 9, 4, the first two set bits 1 and 2 of `seen`, and the second 4 finds bit 1 set and is refused.
Status BulkLoader::CheckRow(const BulkLoadRow& row) {
  if (row.familyCount < 0 || row.familyCount > BulkLoadRow::kMaxFamilies) return Status(EINVAL);
  uint64_t seen = 0;  // Of the table's families, by their place in familyIds_.
  for (int i = 0; i < row.familyCount; ++i) {
    const auto id = static_cast<int32_t>(row.families[i].familyId);
    const auto found = std::ranges::lower_bound(familyIds_, id);
    if (found == familyIds_.end() || *found != id) return Status(EINVAL);
    const size_t place = found - familyIds_.begin();
    // The mask has room for 64 places. A family further back in the table is compared with the
    // row's earlier ones instead, as a shift by 64 or more would be undefined.
    if (place < 64) {
      if ((seen >> place & 1) != 0) return Status(EINVAL);
      seen |= uint64_t{1} << place;
    } else {
      for (int j = 0; j < i; ++j) {
        if (row.families[j].familyId == row.families[i].familyId) return Status(EINVAL);
      }
    }
  }
  return Status::Ok();
}

// The current segment, the last key and the first-segment mark are the appending thread's own;
// the lock guards what the workers share. A tablet lookup may wait, so it is made without it.
Status BulkLoader::AppendRow(const BulkLoadRow& row) {
  if (GetSavedError() != 0) return Status::Ok();
  const std::string_view key = row.keyView();
  if (const Status checked = CheckRow(row); !checked.ok()) {
    UpdateSavedError(checked);
    return checked;
  }
  // An equal key is refused too, so keys must rise strictly: after "a" and "b", another "b" fails
  // the load.
  if (haveLastKey_ && Compare(key, lastKey_) <= 0) {
    VORN_ERROR(Client, "received out-of-order rows for table %s", tablePath_);
    UpdateSavedError(Status(EINVAL));
    return Status(EINVAL);
  }
  // Remembered before the test for values, so a row that is passed over still counts for the order
  // of the next one.
  lastKey_.assign(key);
  haveLastKey_ = true;
  const bool hasValue =
      std::any_of(row.families, row.families + row.familyCount,
                  [](const BulkLoadRow::Family& family) { return family.length > 0; });
  if (!hasValue) return Status::Ok();

  SpillPtr previous;
  // The size is tested before the row is added, so a segment of exactly spillSize takes one more
  // row. A key outside the segment's range begins a new one however small the current one is.
  if (current_ == nullptr || current_->Size() > parameters_.spillSize ||
      !current_->IsKeyInSpill(key)) {
    Result<SpillPtr> made = NewSegment(key);
    if (!made.ok()) {
      UpdateSavedError(made.status());
      return made.status();
    }
    // Although only the appending thread fills current_, FreeLists takes it under the lock as
    // well, so the exchange is locked.
    MutexLock lock(mutex_);
    previous = std::move(current_);
    current_ = *std::move(made);
    // One segment per load gets this mark; SplitSpill passes it on to just one half when that
    // segment is cut.
    if (!firstSegmentMade_) {
      current_->setFirstSegment(true);
      firstSegmentMade_ = true;
    }
  }
  // The row goes into the new segment before the old one is handed over, because the hand-over
  // takes mutex_ itself and may wait for room.
  current_->AppendRow(row);
  if (previous != nullptr) AppendToFlushPendingList(std::move(previous));
  return Status::Ok();
}

Result<BulkLoader::SpillPtr> BulkLoader::NewSegment(std::string_view key) {
  VORN_ASSIGN(
      const std::shared_ptr<const TabletEntry> entry,
      client_->Attached<TableClient>().locator().GetTabletEntry(*table_, key, incremental_));
  // An incremental segment ends at a partition bound, and the search for that bound needs at least
  // one split key.
  if (incremental_ && entry->partitions.empty()) {
    VORN_ERROR(Client, "Invalid setup of destination table %s for incremental bulk load.",
               tablePath_);
    return Status(EINVAL);
  }
  return BulkLoadSpill::Create(*this, *entry, key);
}

void BulkLoader::AppendToFlushPendingList(SpillPtr segment) {
  MutexLock lock(mutex_);
  // With a bound of 2, a third segment waits until a worker takes one from the list. Failure is
  // part of the condition because failed workers take no more segments, and the wait would not
  // end.
  while (flushPending_.size() >= parameters_.pendListSize && !Failed()) {
    VORN_DEBUG(Client, "WorkerThread %u waiting because flushpending list is full", 0u);
    space_.Wait(lock);
  }
  if (Failed()) {
    VORN_ERROR(Client,
               "Freeing the bulkload spill %llu.%llu.%llu as the error is already set to %u.",
               segment->segmentFid(), savedError_);
    // The segment is destroyed without the lock, so that its destructor does not hold up the
    // workers.
    lock.unlock();
    segment.reset();
    return;
  }
  flushPending_.push_back(std::move(segment));
  work_.NotifyOne();
}

void BulkLoader::WorkerThread(uint32_t index) {
  const ScopedIdentity as(identity_);
  const uint32_t perRpc = parameters_.spillsPerRpc;
  MutexLock lock(mutex_);
  while (!Failed()) {
    // A worker has something to do when a segment waits to be written, when a full batch waits to
    // be imported, or when a partial batch waits and no request is under way. Failure and end_
    // also count, so that it can leave.
    const auto ready = [&] {
      if (Failed()) return true;
      if (end_) return true;
      return !flushPending_.empty() || importReady_.size() >= perRpc ||
             (!importReady_.empty() && numActiveRpcs_ == 0);
    };
    while (!ready()) {
      VORN_DEBUG(Client, "WorkerThread %u, waiting..., numActiveRpcs %u", index, numActiveRpcs_);
      work_.Wait(lock);
    }
    if (Failed()) break;
    // A segment that another worker is writing is in neither list, but nothing is lost by leaving:
    // with end_ set, that worker imports what it has written itself.
    if (end_ && flushPending_.empty() && importReady_.empty()) {
      VORN_DEBUG(Client, "WorkerThread %u, exiting as there is no work and end is called", index);
      return;
    }

    // Once the load has failed nothing more is written or imported: what was taken goes.
    for (uint32_t taken = 0; taken < perRpc && !Failed(); ++taken) {
      if (flushPending_.empty()) {
        space_.NotifyOne();
        break;
      }
      SpillPtr segment = std::move(flushPending_.front());
      flushPending_.pop_front();
      space_.NotifyOne();
      lock.unlock();
      VORN_DEBUG(Client,
                 "Thread %u, writing spill to spill file %llu.%llu.%llu numload=%lld flush=%lld",
                 index, segment->segmentFid(), int64_t{0}, int64_t{0});
      const Status written = segment->WriteToFile();
      if (!written.ok()) {
        VORN_ERROR(Client,
                   "Failed to write spillfile for table %s, with error %s(%lld) for spillfid "
                   "%llu.%llu.%llu",
                   tablePath_, ErrorText(written), int64_t{written.code()}, segment->segmentFid());
        segment.reset();
        // The lock is not held here, as UpdateSavedError takes it. Saving the error wakes the
        // other workers, so this one can simply return.
        UpdateSavedError(written);
        return;
      }
      lock.lock();
      // Another worker may have failed the load during the write; the segment is then dropped
      // instead of queued for import.
      if (Failed()) {
        lock.unlock();
        segment.reset();
        lock.lock();
        break;
      }
      importReady_.push_back(std::move(segment));
    }

    // A partial batch is sent only when no import is running or the load is ending. Otherwise it
    // stays in importReady_ to grow: with 5 segments ready and one request active, nothing is sent
    // until that request ends or 16 have gathered.
    if (!Failed() && (importReady_.size() >= perRpc || end_ || numActiveRpcs_ == 0)) {
      SpillList batch;
      while (!importReady_.empty() && batch.size() < perRpc) {
        batch.push_back(std::move(importReady_.front()));
        importReady_.pop_front();
      }
      if (!batch.empty()) {
        ++numActiveRpcs_;
        lock.unlock();
        VORN_DEBUG(Client, "Thread %u, loading the import segment list, segment count %u", index,
                   static_cast<uint32_t>(batch.size()));
        ImportSpillsFromList(std::move(batch));
        lock.lock();
        PrintPerfStats();
        // Lowered under the lock before the wake-up, since a waiting worker tests for zero to
        // decide whether a partial batch may go.
        --numActiveRpcs_;
        // Written segments may have gathered while this import ran.
        work_.NotifyAll();
      }
    }
  }
  VORN_ERROR(Client, "WorkerThread %u, exiting as error is set %u", index, savedError_);
}

Status BulkLoader::FinishBulkLoad() {
  VORN_DEBUG(Client, "Finish bulkload is called ...");
  SpillPtr last;
  {
    MutexLock lock(mutex_);
    // Null when no row carried a value; the load then only has its threads to stop.
    last = std::move(current_);
  }
  if (last != nullptr) {
    VORN_DEBUG(Client,
               "\"Finish bulkload flushing current spill\"tablet startkey=[%s], endkey=[%s]tablet "
               "%llu.%llu.%llu spillfid %llu.%llu.%llu",
               DumpPrintableString(last->firstKey()), DumpPrintableString(last->upperBound()),
               last->GetTabletFid(), last->segmentFid());
    AppendToFlushPendingList(std::move(last));
  }
  StopWorkers();
  // Read after the join, so that an error from the very last import is included.
  const int saved = GetSavedError().code();
  // This only adds advice to the log; the code returned is the same.
  if (saved == EOPNOTSUPP) {
    VORN_ERROR(Client,
               "Bulkload operation for table %s failed with error %u. This is most likely because "
               "table is not put in the bulkload mode or does not support bulkload mode. Retry the "
               "operation after putting the table in bulkload mode",
               tablePath_, saved);
  }
  ReleaseMem();
  if (saved != 0) {
    VORN_ERROR(Client, "finish bulk load for table_ %s failed with error %u", tablePath_, saved);
  } else {
    VORN_DEBUG(Client, "Successfully completed the bulk load for table %s", tablePath_);
  }
  FlushTrace();
  return Status(saved);
}

void BulkLoader::FreeLists() {
  // The lists are moved into locals that outlive the locked block, so the segments are destroyed
  // after mutex_ is released.
  SpillList pending, ready;
  SpillPtr current;
  {
    MutexLock lock(mutex_);
    pending.swap(flushPending_);
    ready.swap(importReady_);
    current = std::move(current_);
  }
}

void BulkLoader::ReleaseMem() {
  // Segments go before the pool, because their family data lies in its chunks. The workers must
  // have been joined by now.
  FreeLists();
  dataChunks_.Release();
  tableUuid_.clear();
}

Status BulkLoader::GetSavedError() const {
  MutexLock lock(mutex_);
  return Status(savedError_);
}

// The caller holds mutex_. Both conditions are notified because the appending thread waits on
// space_ and the workers on work_, while failed_ ends the pause of an import that waits for a busy
// tablet.
void BulkLoader::SaveLocked(Status error) {
  if (error.ok() || savedError_ != 0) return;
  savedError_ = error.code();
  failed_.Set();
  work_.NotifyAll();
  space_.NotifyAll();
}

// Takes mutex_ itself, so a caller that already holds it must use SaveLocked.
void BulkLoader::UpdateSavedError(Status error) {
  MutexLock lock(mutex_);
  SaveLocked(error);
}

void BulkLoader::ResetPerfStats() {
  for (std::atomic<uint64_t>* counter :
       {&stats_.filesCreated, &stats_.createMillis, &stats_.importRequests, &stats_.importMillis,
        &stats_.spillsSent, &stats_.bytesSent, &stats_.retries}) {
    counter->store(0, std::memory_order_relaxed);
  }
  stats_.resetMs.store(Clock::NowMs(), std::memory_order_relaxed);
}

// WorkerThread calls this with mutex_ held, so one worker prints at a time. Nothing is printed
// until more than 1000 ms after the last reset, and printing resets the counters, so each line
// covers its own interval.
void BulkLoader::PrintPerfStats() {
  if ((Settings().tables.bulk_load_flags & 1) == 0) return;
  if (Clock::NowMs() - stats_.resetMs.load(std::memory_order_relaxed) <= 1000) return;
  // An interval may have had no files or requests, which would divide by zero. Four files in 100
  // ms give an average of 25.
  const auto average = [](uint64_t total, uint64_t count) {
    return count == 0 ? 0 : total / count;
  };
  const uint64_t files = stats_.filesCreated;
  const uint64_t requests = stats_.importRequests;
  VORN_INFO(Client,
            "numreates %llu, avgctime %llu(ms), numimportrpc %llu, avgimporttime %llu(ms), "
            "numspills %llu, numretriess %llu, totaldatasize %llu",
            files, average(stats_.createMillis, files), requests,
            average(stats_.importMillis, requests), uint64_t{stats_.spillsSent},
            uint64_t{stats_.retries}, uint64_t{stats_.bytesSent});
  ResetPerfStats();
}

}  // namespace vorn::fs
