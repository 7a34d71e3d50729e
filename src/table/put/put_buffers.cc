// The put path of a table: rows into buffers by range and user, back-pressure, marking buffers
// for flush, and the flushes that callers wait for.

#include "table/put/put_buffers.h"

#include <algorithm>
#include <array>
#include <list>
#include <string_view>
#include <unordered_set>

#include "base/check.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/io/write/write_queue.h"
#include "proto/security.pb.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_cache.h"
#include "table/core/tablet_locator.h"
#include "table/put/put_buffer.h"
#include "table/put/put_buffer_client.h"
#include "table/put/put_buffer_controller.h"
#include "table/put/put_buffer_map.h"
#include "table/put/put_lane.h"
#include "table/put/ranges_in_flight.h"
#include "table/put/row_encoding.h"
#include "table/put/row_objects.h"
#include "table/put/slow_op.h"

namespace vorn::fs {
namespace {

// Takes rows into per-user buffers of a key range and sees each buffer through to its flush.
// PutRow first tries the calling thread's lane, then GetPutBuffer, which finds or makes a buffer
// and returns it locked. FlushPutBuffer marks a buffer: it leaves the map, joins the flushing list
// and goes to the write queue or back to the caller. MarkPutBufferClean ends that path and wakes
// the waiters. The table's mutex_ guards the shared State and is taken before a buffer's mutex,
// which is taken before a lane's. Waiting may release mutex_, so state read before a wait must be
// read again.
constexpr uint64_t kMemoryThreshold = 32 << 20;
constexpr int kBuckets = 17;
constexpr uint64_t kBucketBytes = 8192;
// The room a thread reserves for its next rows of a range: small, since what lanes leave unfilled
// when their buffer goes is sent as nothing.
constexpr uint64_t kLaneRoom = 4096;

// A setting of zero or below selects the default of 32 << 20, which is 33,554,432 bytes. The same
// limit applies separately to the bytes still buffered and to the bytes marked but not yet clean.
uint64_t MemoryThreshold() {
  const int64_t set = Settings().tables.put_buffer_memory_threshold;
  return set > 0 ? static_cast<uint64_t>(set) : kMemoryThreshold;
}

// Buckets are 8192 bytes wide and the last one is open-ended: 20,000 bytes fall in bucket 2, while
// 131,072 bytes and all larger sizes fall in bucket 16.
int BucketOf(uint64_t bytes) {
  return bytes < kBuckets * kBucketBytes ? static_cast<int>(bytes / kBucketBytes) : kBuckets - 1;
}

// Whether a row may go into its thread's lane: a plain put of rows the buffer encodes, with no
// lock held and nobody to collect its buffer.
bool MayUseLane(const PutOptions& options, ApiCommonPut& put, uint64_t rowSize) {
  return !options.lock_held && options.waiter == nullptr && options.collected == nullptr &&
         rowSize > 0 && put.getARow() == nullptr;
}

// Statuses of marking after which the locks were released, so that a walk starts again.
bool LocksWereReleased(int status) { return status == EBUSY || status == ENOMSG; }

// The line of a step that `timer` found slow: `with_tablet` names the table and the tablet of
// `key` when the tablet cache holds it, `without` the table alone. The cache nests inside any lock.
void LogSlow(const SlowOp& timer, TraceLevel level, Table& table, const Fid& fid,
             std::string_view key, const char* with_tablet, const char* without) {
  const std::optional<int64_t> took = timer.SlowMillis();
  if (!took) return;
  if (const TabletCache::Entry tablet = table.tablets().Find(key)) {
    VORN_TRACE(Client, level, with_tablet, table.name(), fid, tablet->fid, *took);
  } else {
    VORN_TRACE(Client, level, without, table.name(), fid, *took);
  }
}

}  // namespace

struct PutBuffers::State {
  PutBufferMap map;
  // By size, as BucketOf sorts them. A buffer is in one list at most, and a negative bucket_ means
  // that it is in none. The pointers own nothing, so a buffer must leave its bucket when it is
  // marked.
  std::array<std::list<PutBuffer*>, kBuckets> buckets;
  std::list<std::shared_ptr<PutBuffer>> flushing;  // Oldest first.
  RangesInFlight<PutBuffer*> flushing_ranges;      // Of the flushing list.
  uint64_t buffered = 0;                           // Rows in buffers not yet marked.
  uint64_t flushed = 0;                            // Rows in buffers marked and not yet clean.
  // Counted under mutex_, so that MarkPutBufferClean can skip the notification when nobody waits.
  int mem_waiters = 0;
  Condition mem_cond;
  int all_flush_waiters = 0;
  Condition flush_cond;
  int waiting_for_turn = 0;  // Buffers on the flushing list that wait for their controller.
};

// A buffer together with its locked mutex. The lock is declared last and so destroyed first: the
// mutex is released before the hold that may keep the buffer alive.
struct PutBuffers::Held {
  std::shared_ptr<PutBuffer> buffer;
  MutexLock lock;
};

PutBuffers::PutBuffers(Inode& inode)
    : inode_(inode), table_(inode.Attached<Table>()), state_(std::make_unique<State>()) {}

PutBuffers::~PutBuffers() = default;

// On failure no buffer has the row and it stays the caller's to release. The size limit itself is
// already too large: a row of exactly kMaxRowBytes is refused.
Status PutBuffers::PutRow(ApiCommonPut* put, uint64_t rowSize, const PutOptions& options) {
  const std::string_view key = put->getKey();
  if (rowSize >= kMaxRowBytes) {
    VORN_ERROR(Client, "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld",
               table_.name(), DumpPrintableString(key), rowSize, kMaxRowBytes);
    return Status(E2BIG);
  }
  if (table_.check_and_clear_periodic_flush() != 0) return Status(EIO);
  const bool lane = MayUseLane(options, *put, rowSize);
  // The lane path takes the lane's mutex but not mutex_. If there is no lane, or it is sealed or
  // too full, the row takes the full path below, which may reserve lane room for the rows after
  // it.
  if (lane && PutInLane(put, key, rowSize)) return Status::Ok();
  const SlowOp timer;
  VORN_ASSIGN(Held held, GetPutBuffer(key, rowSize, options, lane));
  // The buffer is still locked through `held`, so it cannot be marked between being chosen and
  // receiving the row. Lanes draw from the same counter, which gives all rows of this table's
  // buffers one common order; relaxed ordering is enough, since each increment is atomic.
  held.buffer->AddRow(put, rowSize, next_seq_.fetch_add(1, std::memory_order_relaxed));
  LogSlow(timer, TraceLevel::kError, table_, inode_.fid(), key,
          "PutRow for table %s with fid %llu.%llu.%llu tablet %llu.%llu.%llu took %lld ms",
          "PutRow for table %s with fid %llu.%llu.%llu took %lld ms");
  return Status::Ok();
}

Status PutBuffers::PutListed(ApiCommonPut* put, size_t index, const PutOptions& options,
                             bool* taken) {
  *taken = false;
  VORN_DEBUG(ApiCommon, " PutOrDeleteRPC numCells = %lld, iter=%lld, typ=%lld", put->getNumCells(),
             index, put->getType());
  // An empty row counts as success but leaves `taken` false, so the caller can tell that no buffer
  // holds it.
  if (IsEmptyRow(*put)) {
    VORN_DEBUG(ApiCommon,
               "PutOrDeleteRPC: Ignoring put request with no data for table %s, row# %lld",
               table_.name(), index);
    return Status::Ok();
  }
  const uint64_t size = EncodedSizeBound(*put);
  // This comes before PutRow because another thread may mark and send the buffer as soon as the
  // row is in it, even before PutRow returns.
  put->acquireGlobalReference();
  const Status added = PutRow(put, size, options);
  if (!added.ok()) {
    VORN_ERROR(ApiCommon, "PutRow failed for table %s, error: %s (%lld), row# %lld", table_.name(),
               added, added.code(), index);
    put->releaseInternalReference();
    return added;
  }
  *taken = true;
  return Status::Ok();
}

// Puts all the rows into the one buffer that `key` selects, so they must all belong to its range.
// Room is sought for totalBytes at once, and that total, not the single sizes, is added to the
// count of buffered bytes. A failure to get the buffer is reported as ENOMEM, whatever its cause.
Status PutBuffers::PutRowMut(std::string_view key, std::deque<ApiCommonPut*> puts,
                             std::deque<uint64_t> sizes, uint64_t totalBytes,
                             PutBufferWaiter* waiter, CollectedBuffers* collected) {
  if (table_.check_and_clear_periodic_flush() != 0) return Status(EIO);
  Result<Held> held = GetPutBuffer(
      key, totalBytes, {.wait_for_queue = true, .waiter = waiter, .collected = collected});
  if (!held.ok()) {
    VORN_DEBUG(Client, " -- Error PutRowMut -- table: %s, totalBytes=%lld err=%lld", table_.name(),
               totalBytes, held.code());
    return Status(ENOMEM);
  }
  // The two queues are consumed in step, one size for each put, so unequal lengths would pair rows
  // with wrong sizes or read from an empty queue.
  VORN_CHECK(puts.size() == sizes.size());
  while (!puts.empty()) {
    held->buffer->AddRow(puts.front(), sizes.front(),
                         next_seq_.fetch_add(1, std::memory_order_relaxed));
    puts.pop_front();
    sizes.pop_front();
  }
  return Status::Ok();
}

// Succeeds if the row fits in what this thread reserved earlier. With 4096 bytes of room, a row of
// 1000 leaves 3096; a row of 3500 after it is turned away, and the lane stays in the cache for
// ReserveLane to refill.
bool PutBuffers::PutInLane(ApiCommonPut* put, std::string_view key, uint64_t rowSize) {
  LaneCache& lanes = LaneCache::Mine();
  PutLane* lane = lanes.Find(this, inode_.client().credentials().CallerUid(), key);
  if (lane == nullptr) return false;
  MutexLock lock(lane->mutex);
  if (lane->sealed) {
    // Unlock before Drop: the cache may have the last hold on the lane, and a mutex must not be
    // destroyed while locked.
    lock.unlock();
    lanes.Drop(lane);
    return false;
  }
  if (lane->room < rowSize) return false;
  lane->room -= rowSize;
  lane->rows.push_back({next_seq_.fetch_add(1, std::memory_order_relaxed), put, rowSize});
  return true;
}

// Called with the buffer's mutex held. The buffer's lane_room_ counts whole reservations,
// including the part already filled with rows, so just the unfilled part is taken off: of 4096
// reserved with 3000 used, 1096 go back and 3000 stay counted.
void PutBuffers::GiveBackLane(PutBuffer& buffer, std::string_view key, uint32_t uid) {
  PutLane* lane = LaneCache::Mine().Find(this, uid, key);
  if (lane == nullptr) return;
  MutexLock lane_lock(lane->mutex);
  // The thread's cached lane may still belong to an earlier buffer of the same range, whose room
  // must not be taken off this one.
  if (lane->sealed || lane->buffer != &buffer) return;
  buffer.lane_room_ -= lane->room;
  lane->room = 0;
}

// Needs the buffer's mutex held, and runs before the row itself is added, which is why rowSize is
// counted here. Buffers of streams and those under a controller get no lanes.
void PutBuffers::ReserveLane(PutBuffer& buffer, std::string_view key, uint64_t rowSize,
                             uint32_t uid) {
  if (buffer.stream_ || buffer.controller_ != nullptr) return;
  // Not for the buffer's first row: a lane pays off only for the rows after it, and a table of many
  // tablets often has one row from each writer in a buffer.
  if (buffer.bytes_used_ + buffer.lane_room_ == 0) return;
  const uint64_t taken = buffer.bytes_used_ + buffer.lane_room_ + rowSize;
  const uint64_t target = TargetPutBufferSize();
  if (taken >= target) return;
  // The reservation may not take the buffer past its target size. With a target of 5000, 1000
  // bytes used, 500 reserved by lanes and a row of 500, `taken` is 2000 and the lane gets 3000
  // rather than 4096.
  const uint64_t room = std::min(kLaneRoom, target - taken);
  buffer.lane_room_ += room;
  LaneCache& lanes = LaneCache::Mine();
  if (PutLane* lane = lanes.Find(this, uid, key); lane != nullptr) {
    MutexLock lane_lock(lane->mutex);
    if (!lane->sealed && lane->buffer == &buffer) {
      lane->room += room;
      return;
    }
    lane_lock.unlock();
    lanes.Drop(lane);
  }
  // The buffer and this thread's cache share the lane: the buffer needs it to collect the rows
  // when it seals its lanes, the thread to find it for its next row.
  auto made = std::make_shared<PutLane>(this, uid, &buffer, buffer.range());
  made->room = room;
  buffer.lanes_.push_back(made);
  lanes.Keep(std::move(made));
}

// Returns the user's buffer for `key`, locked and with the row's bytes already accounted for. It
// searches under mutex_; if nothing usable is found it applies the memory limits, makes a buffer
// without the lock, then searches again before entering it. With lock_held the caller's own lock
// is adopted, may be released on the way, and is held again on return.
Result<PutBuffers::Held> PutBuffers::GetPutBuffer(std::string_view key, uint64_t rowSize,
                                                  const PutOptions& options, bool lane) {
  const SlowOp timer;
  VorClient& client = inode_.client();
  const uint32_t uid = client.credentials().CallerUid();
  MutexLock lock(mutex_, std::defer_lock);
  if (options.lock_held) {
    lock = MutexLock(mutex_, std::adopt_lock);
  } else {
    lock.lock();
  }
  // A caller that held the lock holds it again on return; it stays the caller's.
  const auto give_back = [&] {
    if (options.lock_held) {
      // Creation fails while mutex_ is released, so it must be taken again before it is handed
      // back. The release() then leaves it locked with no owner here.
      if (!lock.owns_lock()) lock.lock();
      lock.release();
    }
  };

  bool must_wait = false;
  Held held;
  held.buffer = SearchPutBuffer(lock, key, rowSize, uid, &must_wait, &held.lock);
  if (held.buffer == nullptr) {
    CheckMemoryLimits(lock, &must_wait);
    WaitForFlushedBytes(lock, key);
    // Waiting for the write queue and looking up the tablet happen without mutex_, so that other
    // threads can go on putting and marking meanwhile.
    lock.unlock();
    if (must_wait && options.wait_for_queue) {
      VORN_DEBUG(Client, "Table %s, Waiting for background threads. Too many pending requests.",
                 table_.name());
      const SlowOp waiting;
      WriteQueue::Get().Wait();
      VORN_DEBUG(Client, "Table %s, Done waiting for background threads.", table_.name());
      LogSlow(waiting, TraceLevel::kError, table_, inode_.fid(), key,
              "Waiting for background threads for table %s with fid %llu.%llu.%llu, tablet "
              "%llu.%llu.%llu took %lld ms",
              "GetPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
    }
    Result<std::shared_ptr<PutBuffer>> made = CreatePutBuffer(key);
    if (!made.ok()) {
      VORN_ERROR(Client, "Failed to create put buffer -- table: %s, key %s", table_.name(),
                 DumpPrintableString(key));
      give_back();
      return made.status();
    }
    lock.lock();
    // Another thread may have made this user's buffer meanwhile, or filled the range again while
    // the overlapping ranges were flushed: search and insert until one of them holds.
    for (;;) {
      // If this finds a buffer that another thread entered meanwhile, the one just made is dropped
      // without having been in the map.
      held.buffer = SearchPutBuffer(lock, key, rowSize, uid, &must_wait, &held.lock);
      if (held.buffer != nullptr) break;
      const std::shared_ptr<PutBuffer>& fresh = *made;
      VORN_DEBUG(Client, "Inserting to putbufMap for table %s: startKey %s, endKey %s",
                 table_.name(), DumpPrintableString(fresh->start()),
                 DumpPrintableString(fresh->end()));
      if (state_->map.Insert(fresh->range(), fresh, fresh->uid()) == 0) {
        EnterNewBuffer(lock, fresh);
        held.buffer = fresh;
        // Taken only after EnterNewBuffer, which locks and unlocks this mutex itself. Nobody can
        // mark the buffer in between, because mutex_ is still held.
        held.lock = MutexLock(fresh->mutex());
        break;
      }
      // The insertion failed because of an overlap or an entry of the same user. If the map holds
      // [a, m) and the new buffer covers [a, f), the old range is flushed and removed, and the
      // next pass can insert. This may release mutex_, hence the loop.
      FlushRangeBuffers(lock, fresh->start(), fresh->end());
    }
  }
  if (lane) ReserveLane(*held.buffer, key, rowSize, uid);
  // The bytes are counted before the row is added. That is sound because the buffer's mutex stays
  // locked until the row is in: a thread that wants to mark the buffer waits for it and then
  // subtracts a size that includes the row.
  InsertPbufInSizeBucket(*held.buffer, rowSize);
  state_->buffered += rowSize;
  if (options.collected != nullptr) {
    Collect(*held.buffer, held.buffer, options.waiter, options.collected);
  }
  if (options.lock_held) {
    lock.release();
  } else {
    lock.unlock();
  }
  LogSlow(timer, TraceLevel::kError, table_, inode_.fid(), key,
          "GetPutBuffer for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
          "GetPutBuffer for table %s with fid %llu.%llu.%llutook %lld ms");
  return held;
}

std::shared_ptr<PutBuffer> PutBuffers::SearchPutBuffer(MutexLock& lock, std::string_view key,
                                                       uint64_t rowSize, uint32_t uid,
                                                       bool* must_wait, MutexLock* held) {
  const SlowOp timer;
  std::shared_ptr<PutBuffer> found = FindPutBuffer(lock, key, rowSize, uid, must_wait, held);
  LogSlow(timer, TraceLevel::kError, table_, inode_.fid(), key,
          "SearchPutBuffer for table %s with fid %llu.%llu.%llu tablet %llu.%llu.%llu took %lld "
          "ms",
          "SearchPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
  return found;
}

// On success the buffer's lock passes to the caller through `held`. Null means that the caller
// must make a new buffer; mutex_ may have been released meanwhile if the old one had to wait for
// its controller.
std::shared_ptr<PutBuffer> PutBuffers::FindPutBuffer(MutexLock& lock, std::string_view key,
                                                     uint64_t rowSize, uint32_t uid,
                                                     bool* must_wait, MutexLock* held) {
  std::shared_ptr<PutBuffer> buffer = state_->map.Lookup(key, uid);
  if (buffer == nullptr) {
    VORN_DEBUG(Client, "SearchPutBuffer: Table: %s, key: %s not found", table_.name(),
               DumpPrintableString(key));
    return nullptr;
  }
  MutexLock buffer_lock(buffer->mutex());
  // A buffer waiting for its controller's turn is already marked but still in the map. The
  // caller's new buffer then fails to insert, and FlushRangeBuffers waits until the old one has
  // left.
  if (buffer->flushed_) return nullptr;
  // What this thread reserved and left unfilled counts no more, so that it may take this row.
  GiveBackLane(*buffer, key, uid);
  if (buffer->shouldFlush(rowSize)) {
    VORN_DEBUG(Client, "SearchPutBuffer: Table: %s, key: %s flushed", table_.name(),
               DumpPrintableString(key));
    (void)FlushPutBuffer(lock, buffer_lock, *buffer, must_wait, false, true);
    return nullptr;
  }
  *must_wait = false;
  *held = std::move(buffer_lock);
  return buffer;
}

// Runs without mutex_ and leaves the map alone: the buffer counts as not valid until
// EnterNewBuffer sets it up.
Result<std::shared_ptr<PutBuffer>> PutBuffers::CreatePutBuffer(std::string_view key) {
  const SlowOp timer;
  VorClient& client = inode_.client();
  auto creds = std::make_unique<CredentialsMsg>();
  if (const Status added = client.credentials().AddCredentials(creds.get()); !added.ok()) {
    VORN_ERROR(Client, " CreatePutBuffer: table: %s, failed to add credentials, rc %lld",
               table_.name(), added.code());
    return added;
  }
  TabletLocator& locator = client.Attached<TableClient>().locator();
  Result<std::shared_ptr<const TabletEntry>> tablet = locator.GetTabletEntry(table_, key);
  if (!tablet.ok()) {
    VORN_ERROR(Client,
               " CreatePutBuffer: table: %s, %llu.%llu.%llu failed to get tablet entry rc %lld",
               table_.name(), inode_.fid(), tablet.code());
    return tablet.status();
  }
  const TabletEntry& entry = **tablet;
  const bool stream = table_.flags().stream;
  SharedKeyRange range(*tablet);
  // The buffer normally covers its whole tablet. In a stream table, a key with a topic feed gets
  // bounds narrowed to that feed, so that the buffer can be placed under the feed's controller.
  if (stream && GetQuorelTopicFeedSize(key) > 0) {
    FeedRange feed = GetQuorelStartAndEndKeyForPutBuffer(entry.start, entry.end, key);
    VORN_DEBUG(Client, "Quorel message row tablet start key %s pbuf start key %s",
               DumpPrintableString(entry.start), DumpPrintableString(feed.start));
    VORN_DEBUG(Client, "Quorel message row tablet end key %s pbuf end key %s",
               DumpPrintableString(entry.end), DumpPrintableString(feed.end));
    range = SharedKeyRange(std::move(feed.start), std::move(feed.end));
  } else {
    VORN_DEBUG(Client, "Regular table, pbuf tablet start key %s, end key %s",
               DumpPrintableString(range.start()), DumpPrintableString(range.end()));
  }
  auto made = std::make_shared<PutBuffer>(*this, InodePin(inode_), Identity::Current(),
                                          ShareCredentials(std::move(creds)), *std::move(tablet),
                                          std::move(range), stream, Clock::NowMs());
  LogSlow(timer, TraceLevel::kDebug, table_, inode_.fid(), key,
          "CreatePutBuffer for table %s with fid%llu.%llu.%llu, tablet %llu.%llu.%llu took %lld "
          "ms",
          "CreatePutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
  return made;
}

// Buffers made in a row with equal credentials share one message. The comparison is by serialized
// bytes, and only the latest message is remembered: credentials A, B, A make three messages, and
// the older ones live on through the buffers that hold them. It has a lock of its own because
// CreatePutBuffer runs without mutex_.
std::shared_ptr<const CredentialsMsg> PutBuffers::ShareCredentials(
    std::unique_ptr<CredentialsMsg> made) {
  std::string bytes = made->SerializeAsString();
  MutexLock lock(creds_mutex_);
  if (last_creds_ == nullptr || bytes != last_creds_bytes_) {
    last_creds_ = std::move(made);
    last_creds_bytes_ = std::move(bytes);
  }
  return last_creds_;
}

// Called with mutex_ held, right after the buffer went into the map. Until valid_ is set,
// FlushPutBuffer ignores the buffer.
void PutBuffers::EnterNewBuffer(MutexLock& /*lock*/, const std::shared_ptr<PutBuffer>& buffer) {
  MutexLock buffer_lock(buffer->mutex());
  buffer->valid_ = true;
  if (buffer->stream_) {
    const size_t feed = GetQuorelTopicFeedSize(buffer->start());
    if (feed > 0) {
      buffer->controller_ = inode_.client().Attached<PutBufferClient>().AddToController(
          inode_.fid(), std::string_view(buffer->start()).substr(0, feed + 1), buffer.get(),
          &buffer->controller_key_);
      // Unlike controller_, which ReleaseController resets, this plain pointer stays set, and
      // WaitingFor compares it to tell whether two buffers are under the same controller.
      buffer->feed_ = buffer->controller_.get();
    }
  }
  inode_.client().Attached<PutBufferClient>().AddToAgeList(buffer);
}

// Marks at most one buffer per call, starting from the fullest bucket. It does not wait for a
// controller's permission, so mutex_ stays held throughout.
void PutBuffers::CheckMemoryLimits(MutexLock& lock, bool* must_wait) {
  if (state_->buffered <= MemoryThreshold()) return;
  const SlowOp timer;
  std::vector<std::shared_ptr<PutBuffer>> refused;
  for (;;) {
    MutexLock buffer_lock;
    std::shared_ptr<PutBuffer> largest = GetLargestPutBuffer(&buffer_lock);
    if (largest == nullptr) break;
    VORN_DEBUG(Client, "CheckMemoryLimits for table %s, Flushing PutBuffer %p size = %lld",
               table_.name(), largest.get(), largest->bytesUsed());
    (void)FlushPutBuffer(lock, buffer_lock, *largest, must_wait, false, false);
    // A buffer that was refused is set aside and the next largest tried. Refused buffers go back
    // to their buckets only after the loop; otherwise the same one would be picked again without
    // end.
    if (largest->flushed_) break;
    refused.push_back(std::move(largest));
  }
  for (const std::shared_ptr<PutBuffer>& buffer : refused) InsertPbufInSizeBucket(*buffer, 0);
  if (const std::optional<int64_t> took = timer.SlowMillis()) {
    VORN_ERROR(Client, "CheckMemoryLimits for table %s took %lld ms", table_.name(), *took);
  }
}

// Holds writers back while too many marked bytes are not yet clean. The wait releases mutex_, so a
// search made before it no longer counts.
void PutBuffers::WaitForFlushedBytes(MutexLock& lock, std::string_view key) {
  State& state = *state_;
  const uint64_t threshold = MemoryThreshold();
  if (state.flushed <= threshold || state.flushing.empty()) return;
  VORN_DEBUG(Client, "START flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
             table_.name(), state.flushed, threshold, state.flushing.size());
  ++state.mem_waiters;
  const SlowOp timer;
  // An empty flushing list also ends the wait, since then no flush is left that could lower the
  // count.
  state.mem_cond.Wait(lock, [&] { return state.flushed <= threshold || state.flushing.empty(); });
  --state.mem_waiters;
  LogSlow(timer, TraceLevel::kError, table_, inode_.fid(), key,
          "Waiting for flushedPutBytes to go below PUT_BUFFER_MEMORY_THRESHOLD for table %s "
          "with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
          "GetPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
  VORN_DEBUG(Client, "DONE flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
             table_.name(), state.flushed, threshold, state.flushing.size());
}

// Marks one buffer; the caller holds both locks. Returns 0 when marked or not valid, EBUSY when
// already marked, EPERM when the controller refuses and the caller will not wait, and ENOMSG when
// it was marked after both locks had been released for a time. After ENOMSG the caller must read
// the map again. With `here` set, the buffer is not queued: the caller gets it and must flush it.
int PutBuffers::FlushPutBuffer(MutexLock& lock, MutexLock& buffer_lock, PutBuffer& buffer,
                               bool* must_wait, bool background, bool wait_for_permission,
                               std::shared_ptr<PutBuffer>* here) {
  *must_wait = false;
  if (!buffer.valid_) {
    VORN_DEBUG(Client, "pbuf invalid, cannot enqueue for flush");
    return 0;
  }
  if (buffer.flushed_) {
    VORN_DEBUG(Client, "Flush in progress by another thread, valid (%d), flushed (%d)",
               buffer.valid_, buffer.flushed_);
    return EBUSY;
  }
  int result = 0;
  // An own hold, so that the controller outlives the wait below, during which no lock is held.
  const std::shared_ptr<QuorelPutBufferController> controller = buffer.controller_;
  const bool allowed = controller == nullptr || controller->GetFlushPermission(&buffer);
  VORN_DEBUG(Client, "WaitingForPermission %d flushAllowed %d putbuffer %p", wait_for_permission,
             allowed, &buffer);
  if (!allowed && !wait_for_permission) {
    VORN_DEBUG(Client,
               "Flushed not allowed by controller so did not enqueue, valid (%d), flushed (%d)",
               buffer.valid_, buffer.flushed_);
    return EPERM;
  }
  const std::shared_ptr<PutBuffer> self = buffer.shared_from_this();
  RemovePbufFromSizeBucket(buffer);
  // Rows in lanes were not yet in the buffered count. Sealing adds them, so that the subtraction
  // of bytesUsed() below comes out even: 5000 bytes counted and 3000 from lanes make 8000, which
  // then move from buffered to flushed.
  state_->buffered += buffer.SealLanes();
  inode_.client().Attached<PutBufferClient>().RemoveFromAgeList(buffer);
  // It takes its place on the flushing list now, also when it must wait for its turn: a buffer of
  // its range marked meanwhile then finds it there and does not send a row of its keys first.
  buffer.earlier_ = EarlierBuffersOfItsRange(buffer);
  // The same buffers as plain pointers, which WaitingFor compares without following them.
  // MarkPutBufferClean clears the list under mutex_.
  buffer.after_.assign(buffer.earlier_.size(), nullptr);
  std::ranges::transform(buffer.earlier_, buffer.after_.begin(),
                         [](const std::shared_ptr<PutBuffer>& earlier) { return earlier.get(); });
  // Entered after the search for earlier buffers, so that it does not find itself. The iterator is
  // kept for MarkPutBufferClean; a std::list leaves it intact while other entries come and go.
  buffer.flushing_pos_ = state_->flushing.insert(state_->flushing.end(), self);
  state_->flushing_ranges.Add(buffer.start(), buffer.end(), &buffer);
  if (!allowed) {
    // Marked, so that nobody adds to it or marks it, while it waits its turn without locks.
    buffer.flushed_ = true;
    buffer.marking_ = true;
    ++state_->waiting_for_turn;
    buffer_lock.unlock();
    lock.unlock();
    (void)controller->GetFlushPermissionBlock(&buffer);
    // Both are taken again in the usual order, mutex_ first; the other way round could deadlock
    // with a thread that holds mutex_ and wants this buffer.
    lock.lock();
    buffer_lock.lock();
    --state_->waiting_for_turn;
    result = ENOMSG;
  }

  VORN_DEBUG(Client, "Removing from putbufMap for table %s: startKey %s, endKey %s", table_.name(),
             DumpPrintableString(buffer.start()), DumpPrintableString(buffer.end()));
  state_->map.Remove(buffer.start(), buffer.uid());
  state_->buffered -= buffer.bytesUsed();
  state_->flushed += buffer.bytesUsed();
  buffer.flushed_ = true;
  buffer.marking_ = false;
  // Wakes threads in FlushRangePutBuffers that found the buffer marked and wait for it to leave
  // the map.
  buffer.progressed_.NotifyAll();
  VORN_DEBUG(Client, "EnqueueFlush putbuffer %p periodicFlush %d", &buffer, background);
  if (here != nullptr) {
    *here = self;
    return result;
  }
  *must_wait = WriteQueue::Get().Enq(self, [](Status) {});
  return result;
}

// The buffers on the flushing list that must land before this one because their ranges overlap.
// Must run before the buffer itself joins the list.
std::vector<std::shared_ptr<PutBuffer>> PutBuffers::EarlierBuffersOfItsRange(
    const PutBuffer& buffer) const {
  // If no buffer waits for its turn, none on the list can depend on this one, which is not on the
  // list yet, so the search is skipped.
  const std::vector<const PutBuffer*> waiting =
      state_->waiting_for_turn > 0 ? WaitingFor(buffer) : std::vector<const PutBuffer*>{};
  std::vector<std::shared_ptr<PutBuffer>> earlier;
  for (PutBuffer* flushing : state_->flushing_ranges.Meeting(buffer.start(), buffer.end())) {
    // One that cannot land before this one is not waited for: its controller holds it behind
    // this buffer's turn, and the buffers of its keys behind it.
    if (std::ranges::find(waiting, flushing) != waiting.end()) continue;
    // One waiting for its turn may keep its rows for long, and this buffer waits only for a key.
    if (flushing->marking_ && !SharesAKeyBeforeSorting(buffer, *flushing)) continue;
    earlier.push_back(flushing->shared_from_this());
  }
  return earlier;
}

// Collects the buffers that cannot land until `buffer` does, directly or through others, starting
// with `buffer` itself. Leaving these out of earlier_ prevents a cycle in which two buffers wait
// for each other.
std::vector<const PutBuffer*> PutBuffers::WaitingFor(const PutBuffer& buffer) const {
  // A buffer waiting for its turn waits for every buffer registered ahead of it; one on its way
  // may wait for those it found on the list when it was marked. Either may then wait through
  // others, until nothing more is found.
  std::vector<const PutBuffer*> found{&buffer};
  const auto is_found = [&](const PutBuffer* candidate) {
    return std::ranges::find(found, candidate) != found.end();
  };
  // Repeated because a buffer late in the list may hold up one before it. If A stands behind C in
  // a controller and C is found only after A was checked, the next pass finds A. A pass that adds
  // nothing ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::shared_ptr<PutBuffer>& flushing : state_->flushing) {
      const PutBuffer* candidate = flushing.get();
      if (is_found(candidate)) continue;
      bool waits = std::ranges::any_of(candidate->after_, is_found);
      if (!waits && candidate->marking_) {
        // marking_ is set only after a controller refused permission, so controller_ is not null
        // here.
        QuorelPutBufferController& controller = *candidate->controller_;
        waits = std::ranges::any_of(found, [&](const PutBuffer* ahead) {
          return ahead->feed_ == &controller && controller.IsAhead(ahead, candidate);
        });
      }
      if (waits) {
        found.push_back(candidate);
        grew = true;
      }
    }
  }
  return found;
}

// Hashes the smaller buffer's keys and looks up the larger one's: 3 rows against 1000 cost 3
// insertions and at most 1000 lookups. A buffer without rows shares nothing.
bool PutBuffers::SharesAKeyBeforeSorting(const PutBuffer& one, const PutBuffer& other) {
  const PutBuffer& smaller = one.rows_.size() <= other.rows_.size() ? one : other;
  const PutBuffer& larger = &smaller == &one ? other : one;
  std::unordered_set<std::string_view> keys;
  keys.reserve(smaller.rows_.size());
  for (size_t row = 0; row < smaller.rows_.size(); ++row) keys.insert(smaller.RowKey(row));
  for (size_t row = 0; row < larger.rows_.size(); ++row) {
    if (keys.contains(larger.RowKey(row))) return true;
  }
  return false;
}

// Empties the range, including buffers entered while mutex_ was released. The caller holds mutex_
// and a hold on the range, which may leave the map meanwhile. Returns the first status that is not
// 0.
int PutBuffers::FlushRangePutBuffers(MutexLock& lock, KeyRange& range) {
  int result = 0;
  while (!range.buffers.empty()) {
    const auto first = range.buffers.begin();
    // Copied, because marking takes the entry out of the range and leaves `first` dangling.
    const uint32_t uid = first->first;
    const std::shared_ptr<PutBuffer> buffer = first->second;
    MutexLock buffer_lock(buffer->mutex());
    VORN_DEBUG(Client, "flushPutBuffers keyrange %p, size %d, flushing pbuf %p", &range,
               range.buffers.size(), buffer.get());
    bool must_wait = false;
    const int status = FlushPutBuffer(lock, buffer_lock, *buffer, &must_wait, false, true);
    if (result == 0) result = status;
    if (status == EBUSY) {
      VORN_DEBUG(Client,
                 "flushPutBuffers, waiting on another thread to finish flushing this putbuffer %p",
                 buffer.get());
      // The thread that marks this buffer needs mutex_ to finish, so it must be free during the
      // wait. The buffer's lock is then dropped before mutex_ is taken again, to keep the lock
      // order.
      lock.unlock();
      buffer->progressed_.Wait(buffer_lock, [&] { return !buffer->marking_; });
      buffer_lock.unlock();
      lock.lock();
    }
    // Whatever the outcome, the user's entry goes: a buffer once marked is out of its range.
    const auto still = range.buffers.find(uid);
    // While mutex_ was free the user may have entered a new buffer here. Comparing the pointer
    // keeps that one for the next pass instead of dropping it with its rows unmarked.
    if (still != range.buffers.end() && still->second == buffer) {
      range.buffers.erase(still);
    }
  }
  return result;
}

int PutBuffers::FlushAllRanges(MutexLock& lock) {
  int result = 0;
  PutBufferMap::Ranges& ranges = state_->map.ranges();
  for (auto next = ranges.begin(); next != ranges.end();) {
    const std::shared_ptr<KeyRange> range = next->second;
    const int status = FlushRangePutBuffers(lock, *range);
    state_->map.RemoveRange(*range);
    // EBUSY and ENOMSG say how the marking went, not that it failed, so they do not become the
    // result.
    if (result == 0 && !LocksWereReleased(status)) result = status;
    // The range is out of the map, and others may have changed it meanwhile: from the top.
    next = ranges.begin();
  }
  return result;
}

// Empties and removes all ranges that overlap [start, end); an empty end is unbounded. The views
// must stay valid while mutex_ is released, which GetPutBuffer ensures by holding the new buffer
// they point into.
void PutBuffers::FlushRangeBuffers(MutexLock& lock, std::string_view start, std::string_view end) {
  VORN_DEBUG(Client, " -- Enter FlushRangeBuffers -- Table: %s, startKey: %s", table_.name(),
             DumpPrintableString(start));
  PutBufferMap& map = state_->map;
  for (auto next = map.Find(start); next != map.ranges().end();) {
    const std::shared_ptr<KeyRange> range = next->second;
    // Ranges are ordered and do not overlap, so the first that starts at or after `end` ends the
    // walk. For [b, f), the ranges [a, c) and [d, e) are flushed and [f, h) is not.
    if (!end.empty() && !range->start().empty() && !(range->start() < end)) break;
    VORN_DEBUG(Client, "FlushRangeBuffers tablet-> startKey: %s",
               DumpPrintableString(range->start()));
    (void)FlushRangePutBuffers(lock, *range);
    map.RemoveRange(*range);
    next = map.Find(start);
  }
  VORN_DEBUG(Client, " -- Exit FlushRangeBuffers -- Table: %s, endKey: %s", table_.name(),
             DumpPrintableString(end));
}

// Waits for an empty list, so buffers that other threads mark during the wait are waited for too.
void PutBuffers::WaitForAllFlushes(MutexLock& lock) {
  State& state = *state_;
  if (state.flushing.empty()) return;
  ++state.all_flush_waiters;
  state.flush_cond.Wait(lock, [&] { return state.flushing.empty(); });
  --state.all_flush_waiters;
}

Status PutBuffers::FlushPutBuffers() {
  {
    MutexLock lock(mutex_);
    (void)FlushAllRanges(lock);
    WaitForAllFlushes(lock);
  }
  // Read after the wait, so that it covers the flushes just finished; the status of the marking
  // itself is not passed on.
  return Status(table_.check_and_clear_periodic_flush());
}

Status PutBuffers::FlushAndWait() {
  {
    MutexLock lock(mutex_);
    (void)FlushAllRanges(lock);
    WaitForAllFlushes(lock);
  }
  return Status(table_.periodic_flush_failure());
}

// Both arguments are ignored: it flushes everything and waits for it.
Status PutBuffers::FlushBuffers(uint64_t /*upto*/, bool /*wait*/) { return FlushPutBuffers(); }

Status PutBuffers::FlushPutBuffers(uint64_t streamId) {
  PutBufferWaiter waiter;
  CollectedBuffers collected;
  {
    MutexLock lock(mutex_);
    // Both walks happen under one hold of mutex_, so no buffer slips from the map to the flushing
    // list unseen. One that waits for its turn is in both and is entered twice; count stays right,
    // because MarkPutBufferClean counts down once per entry.
    for (const std::shared_ptr<PutBuffer>& buffer : state_->flushing) {
      if (!buffer->HoldsStream(streamId)) continue;
      ++waiter.count;
      buffer->put_waiters_.push_back(&waiter);
    }
    for (const auto& [start, range] : state_->map.ranges()) {
      for (const auto& [uid, buffer] : range->buffers) {
        MutexLock buffer_lock(buffer->mutex());
        if (buffer->HoldsStream(streamId)) Collect(*buffer, buffer, &waiter, &collected);
      }
    }
  }
  return FlushSpecificPutBuffers(collected, &waiter, true);
}

// Records the buffer once per collection, however many rows it took: three rows in one buffer give
// one entry and a count of 1. The caller holds mutex_, which keeps the count in step with
// MarkPutBufferClean. The waiter must outlive its registration.
void PutBuffers::Collect(PutBuffer& buffer, const std::shared_ptr<PutBuffer>& held,
                         PutBufferWaiter* waiter, CollectedBuffers* collected) {
  if (std::ranges::find(*collected, held) != collected->end()) return;
  collected->push_back(held);
  if (waiter == nullptr) return;
  ++waiter->count;
  buffer.put_waiters_.push_back(waiter);
}

Status PutBuffers::FlushSpecificPutBuffers(CollectedBuffers& collected, PutBufferWaiter* waiter,
                                           bool wait) {
  int result = 0;
  std::shared_ptr<PutBuffer> here;
  MutexLock lock(mutex_);
  for (size_t i = 0; i < collected.size(); ++i) {
    PutBuffer& buffer = *collected[i];
    MutexLock buffer_lock(buffer.mutex());
    // Already marked by another thread. Its waiter entry still stands, so the wait below covers
    // it.
    if (!buffer.valid_ || buffer.flushed_) continue;
    bool must_wait = false;
    // The others go to their queues first, so that they are on their way meanwhile.
    const bool last = wait && i + 1 == collected.size();
    const int status =
        FlushPutBuffer(lock, buffer_lock, buffer, &must_wait, false, true, last ? &here : nullptr);
    if (result == 0 && status != 0 && !LocksWereReleased(status)) result = status;
  }
  if (here != nullptr) {
    lock.unlock();
    // Its failure reaches its rows and, below, the result.
    (void)here->FlushWrite();
    lock.lock();
  }
  if (wait && waiter != nullptr) {
    // Without `wait` the waiter stays registered, and WaitBehind can do this later.
    waiter->done.Wait(lock, [&] { return waiter->count <= 0; });
    for (const std::shared_ptr<PutBuffer>& buffer : collected) {
      // Read only after the count has reached zero; `collected` keeps the buffers alive until
      // then. The first error wins.
      if (result == 0) result = buffer->flush_err_;
    }
  }
  collected.clear();
  return Status(result);
}

// Marks the buffers of the range holding `key`, then waits just for the flushing buffers whose
// range holds it.
Status PutBuffers::FlushRange(std::string_view key) {
  MutexLock lock(mutex_);
  if (const std::shared_ptr<KeyRange> range = state_->map.FindFirstInRange(key, key)) {
    (void)FlushRangePutBuffers(lock, *range);
    state_->map.RemoveRange(*range);
  }
  if (state_->flushing.empty()) return Status::Ok();
  PutBufferWaiter waiter;
  for (const std::shared_ptr<PutBuffer>& buffer : state_->flushing) {
    // Ranges are half-open and an empty bound is unbounded: [b, d) holds c but not d.
    const bool holds = (buffer->start().empty() || buffer->start() <= key) &&
                       (buffer->end().empty() || key < buffer->end());
    if (!holds) continue;
    ++waiter.count;
    buffer->put_waiters_.push_back(&waiter);
  }
  waiter.done.Wait(lock, [&] { return waiter.count <= 0; });
  return Status::Ok();
}

void PutBuffers::WaitBehind(PutBufferWaiter* waiter) {
  if (waiter == nullptr) return;
  MutexLock lock(mutex_);
  waiter->done.Wait(lock, [&] { return waiter->count <= 0; });
}

// The buffer may have been flushed since it was picked, so valid_ is checked under both locks.
// Nothing waits for a controller here: if permission is refused, the buffer stays in the map as it
// was.
void PutBuffers::FlushAged(PutBuffer& buffer) {
  MutexLock lock(mutex_);
  MutexLock buffer_lock(buffer.mutex());
  bool must_wait = false;
  if (buffer.valid_) (void)FlushPutBuffer(lock, buffer_lock, buffer, &must_wait, true, false);
}

// `extra` is the row about to be added: a buffer of 8000 bytes taking 500 more moves from bucket 0
// to bucket 1. An empty buffer skips the early return, so it is entered even if its bucket number
// already matches.
void PutBuffers::InsertPbufInSizeBucket(PutBuffer& buffer, uint64_t extra) {
  const int bucket = BucketOf(buffer.bytesUsed() + extra);
  if (bucket == buffer.bucket_ && buffer.bytesUsed() != 0) return;
  RemovePbufFromSizeBucket(buffer);
  VORN_DEBUG(Client, "Inserting pbuf %p in SizeBucket. Old:%d New %d (%d --> %d)", &buffer,
             buffer.bucket_, bucket, buffer.bytesUsed(), buffer.bytesUsed() + extra);
  std::list<PutBuffer*>& list = state_->buckets[bucket];
  buffer.bucket_pos_ = list.insert(list.begin(), &buffer);
  buffer.bucket_ = bucket;
}

void PutBuffers::RemovePbufFromSizeBucket(PutBuffer& buffer) {
  if (buffer.bucket_ < 0) return;
  state_->buckets[buffer.bucket_].erase(buffer.bucket_pos_);
  buffer.bucket_ = -1;
}

// Hands the buffer over locked and out of its bucket; the caller must mark it or put it back.
// Largest is meant by bucket only: 99,000 and 105,000 bytes both fall in bucket 12, and whichever
// was entered last is taken.
std::shared_ptr<PutBuffer> PutBuffers::GetLargestPutBuffer(MutexLock* held) {
  for (int bucket = kBuckets - 1; bucket >= 0; --bucket) {
    std::list<PutBuffer*>& list = state_->buckets[bucket];
    if (list.empty()) continue;
    PutBuffer& buffer = *list.front();
    *held = MutexLock(buffer.mutex());
    RemovePbufFromSizeBucket(buffer);
    return buffer.shared_from_this();
  }
  return nullptr;
}

void PutBuffers::ReleaseController(PutBuffer& buffer) {
  if (buffer.controller_ == nullptr) return;
  VORN_DEBUG(Client, "Done with flushwrite for putbuffer %p, return flush permission to controller",
             &buffer);
  // The permission goes back while the buffer is still registered, and controller_ is reset last
  // because both calls need it.
  buffer.controller_->ReturnFlushPermission(&buffer);
  inode_.client().Attached<PutBufferClient>().RemoveFromController(buffer.controller_key_,
                                                                   *buffer.controller_, &buffer);
  buffer.controller_.reset();
}

void PutBuffers::MarkPutBufferClean(PutBuffer& buffer) {
  {
    MutexLock lock(mutex_);
    State& state = *state_;
    // Subtracts what marking added, so bytesUsed() must not change between the two.
    state.flushed -= buffer.bytesUsed();
    // The list's hold is moved out first, so that erasing the entry does not release it while the
    // locks are held.
    std::shared_ptr<PutBuffer> self = std::move(*buffer.flushing_pos_);
    state.flushing.erase(buffer.flushing_pos_);
    state.flushing_ranges.Remove(buffer.start(), buffer.end(), &buffer);
    buffer.after_.clear();
    if (state.mem_waiters > 0) state.mem_cond.NotifyAll();
    if (state.all_flush_waiters > 0 && state.flushing.empty()) state.flush_cond.NotifyAll();
    MutexLock buffer_lock(buffer.mutex());
    for (PutBufferWaiter* waiter : buffer.put_waiters_) {
      // The waiter may live on the stack of the thread it wakes. Since mutex_ is held here, that
      // thread cannot return and destroy it before NotifyAll is done.
      if (--waiter->count == 0) waiter->done.NotifyAll();
    }
    buffer.put_waiters_.clear();
    buffer.valid_ = false;
    buffer_lock.unlock();
    lock.unlock();
    // Others hold the buffer while its flush completes, so this is never the last hold.
    self.reset();
  }
}

}  // namespace vorn::fs
