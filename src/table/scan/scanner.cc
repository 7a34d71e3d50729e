/*
 * Hands a table's rows to the caller from scan-ahead buffers, each filled by one fetch. A fetch
 * puts its buffer at the end of ready_, the oldest becomes current_, and rows leave it by
 * row_iterator_. Init comes first and prepares the request, and the closes free what is left. Once
 * a scan has made more than three fetches, a refill runs in the background: a write-queue job for
 * the blocking road, an operation for the call-back road. lock_ is held through a whole fetch,
 * while view_mutex_ inside it is held briefly, so that views and a waiting caller need not wait
 * for lock_.
 */
#include "table/scan/scanner.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/inode/inode.h"
#include "file/io/write/write_queue.h"
#include "table/core/table.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kFirstPrefetchBytes = 65536;

// The lines of the two roads of Next, as their operators know them.
struct RoadLines {
  const char* waiting;
  const char* fetching;
  // A format for five arguments in this order: table name, error text, error code, row count,
  // capacity. TakeQueuedLocked passes them to whichever line it is given, so each line needs the
  // same conversions.
  const char* new_buffer;
};

constexpr RoadLines kBlockingRoad = {
    .waiting = "Scanner::Next() waiting for scanRPC",
    .fetching = "Scanner::Next() calling scanRPC",
    .new_buffer =
        " -- Scanner Next Got New Buffer -- table %s, Error = %s(%lld), totalRows = %lld, "
        "bufferSize = %lld"};

constexpr RoadLines kCallbackRoad = {
    .waiting = "Scanner::FetchInline() waiting for scanRPC",
    .fetching = "Scanner::FetchInline() calling scanRPC",
    .new_buffer =
        "Got New Buffer -- table %s, Error = %s(%lld), totalRows = %lld, bufferSize = "
        "%lld"};

}  // namespace

Scanner::Scanner() = default;
Scanner::~Scanner() = default;

// The counter is shared by all scanners of the process and seeded once, with the client id of the
// first call. Its low 16 bits go into the identifier: a count of 0x12345 with client id 0x70000
// gives 0x72345. After 65536 calls the identifiers of one client id come round again.
uint64_t Scanner::NextScanId(uint64_t client_id) {
  // The library leaves the host's generator alone: the counter starts from one of its own.
  static std::atomic<uint32_t> counter = [client_id] {
    std::minstd_rand generator(static_cast<uint32_t>(client_id) ^ std::random_device{}());
    return static_cast<uint32_t>(generator());
  }();
  const uint32_t taken = counter.fetch_add(1, std::memory_order_relaxed);
  return (taken & 0xffffu) | client_id;
}

Status Scanner::Init(Table& table, ScanOptions options) {
  name_ = table.name();
  VORN_DEBUG(Client, " -- Enter Scanner Init -- table %s", name_);
  pin_ = InodePin(table.inode());
  table_ = &table;
  const TableFlags flags = table.flags();
  stream_table_ = flags.stream;
  json_table_ = flags.json;
  const VorClntFileAttr attr = table.inode().attributes();
  index_table_ = attr.type == FTKvstore && attr.subtype == FSTKvIndexTable;

  scan_id_ = NextScanId(Settings().scanahead_client_id);
  flush_before_fetch_ = options.flush_before_fetch;
  decompress_ = options.decompress;
  stream_fetch_ = options.stream_fetch;
  option14_ = options.option14;
  max_buffers_ = options.max_buffers;
  max_buffered_bytes_ = options.max_buffered_bytes;
  client_id_hash_ = options.client_id_hash;
  max_rows_ = options.max_rows;
  decoder_ = std::move(options.decoder);
  scan_filter_ = std::move(options.filter);
  num_scans_ = 0;
  const int64_t configured = table.inode().client().options().scan_prefetch_bytes;
  // Zero or less means that nothing is configured. A setting of -1 is kept here as 0, and the
  // first request then asks for 65536 bytes.
  configured_prefetch_bytes_ = configured > 0 ? uint64_t(configured) : 0;
  scanner_prefetch_bytes_ =
      configured_prefetch_bytes_ != 0 ? configured_prefetch_bytes_ : kFirstPrefetchBytes;

  err_ = 0;
  done_ = false;
  fetch_in_flight_ = false;
  buffered_bytes_ = 0;
  empty_fetches_ = 0;
  expected_size_ = kFirstPrefetchBytes;
  last_payload_ = 0;
  row_iterator_ = 0;
  ClearNextRowLocked();

  request_.Clear();
  request_.set_startkey(options.start_key);
  // A scan from K to K returns the row K.
  if (!options.stop_key.empty() && options.stop_key == options.start_key) {
    // The end key is exclusive, and K followed by a zero byte is the smallest key after K, so the
    // range holds K alone. An empty stop key is left out of this because it means the end of the
    // table.
    request_.set_endkey(options.stop_key + std::string(1, '\0'));
  } else {
    request_.set_endkey(options.stop_key);
  }
  *request_.mutable_constraint() = options.constraint;
  request_.set_prefetchbytes(static_cast<uint32_t>(scanner_prefetch_bytes_));
  if (const Status added =
          table.inode().client().credentials().AddCredentials(request_.mutable_creds());
      !added.ok()) {
    VORN_ERROR(Client, "Scanner Init for table %s could not add credentials, %s(%lld)", name_,
               ErrorText(added), static_cast<long long>(added.code()));
    pin_ = InodePin();
    table_ = nullptr;
    return added;
  }
  VORN_DEBUG(Client, "Init scannerPrefetchBytes: %u, expectedSize: %u",
             static_cast<unsigned>(scanner_prefetch_bytes_), static_cast<unsigned>(expected_size_));
  // Set last, because the closes look at it: after a first Init that failed they do nothing, where
  // CloseBody and the operation would have needed a scanner with a table.
  initialized_ = true;
  VORN_DEBUG(Client, " -- Exit Scanner Init -- table %s", name_);
  return Status::Ok();
}

VorClient& Scanner::getClient() const { return table_->inode().client(); }

// Waits for a running fetch, since that holds lock_ throughout.
int Scanner::num_scans() const {
  std::lock_guard lock(const_cast<WaitingLock&>(lock_));
  return num_scans_;
}

// A buffer whose rows are still to be recorded counts as having none, so RecordCurrentRows has to
// run on a newly taken buffer before this is asked.
bool Scanner::CurrentHasRow() const {
  return current_ != nullptr && row_iterator_ < current_->rows.size();
}

// Rows are handed out as pointers into their buffer. Without `given_up` the old buffer is freed by
// the assignment below, and rows copied from it earlier must no longer be used. `next` may be
// null, which leaves no current buffer.
void Scanner::UpdateBufferInfo(std::unique_ptr<ScanAheadBuffer> next, GivenUpBuffers* given_up) {
  if (current_ != nullptr && given_up != nullptr) given_up->push_back(std::move(current_));
  current_ = std::move(next);
}

// ready_ must not be empty. Only queued buffers count in buffered_bytes_, so the capacity comes
// off as the buffer becomes current, which makes room for another fetch.
void Scanner::TakeOldestLocked(GivenUpBuffers* given_up) {
  std::unique_ptr<ScanAheadBuffer> oldest = std::move(ready_.front());
  ready_.pop_front();
  buffered_bytes_ -= oldest->capacity;
  UpdateBufferInfo(std::move(oldest), given_up);
  row_iterator_ = 0;
}

void Scanner::TakeQueuedLocked(GivenUpBuffers* given_up, const char* line) {
  {
    const MutexLock view(view_mutex_);
    TakeOldestLocked(given_up);
  }
  // Before the trace, which counts the finished rows; HandOverLocked leaves this step to the
  // waiting caller and counts the described rows instead.
  RecordCurrentRows();
  const int err = err_;
  VORN_DEBUG(Client, line, name_, ErrorText(err), static_cast<long long>(err),
             static_cast<long long>(current_->rows.size()),
             static_cast<long long>(current_->capacity));
}

void Scanner::MaybeRefillLocked(bool callback_road) {
  // With num_scans_ at 3 the caller still makes the next fetch itself; at 4 a refill is started.
  // The flag keeps a second refill from being queued beside one that has not finished.
  if (num_scans_ <= 3 || fetch_in_flight_) return;
  WriteQueue& queue = WriteQueue::Get();
  if (!callback_road) {
    // Dropped before the queue is checked, so that a full queue leaves no old job behind for
    // CloseBody to find. The next call that runs out of rows then fetches for itself.
    async_req_.reset();
    if (queue.IsFull()) return;
    // Set before the job exists. The job must take lock_, which is held here, so it cannot fetch
    // before async_req_ has been stored.
    fetch_in_flight_ = true;
    {
      const MutexLock view(view_mutex_);
      refill_running_ = true;  // A queued job always runs, if only to its gate.
    }
    // The scanner keeps the job, so the job must not keep the scanner.
    async_req_ = queue.ScheduleAsyncRequest([weak = weak_from_this()] {
      if (const std::shared_ptr<Scanner> self = weak.lock()) self->BackgroundFetchData(false);
    });
    return;
  }
  if (!Settings().params.IsScanBackGroundFetchEnabled() || queue.IsFull()) return;
  fetch_in_flight_ = true;
  // The scanner keeps no handle to this operation, so a strong reference makes no cycle, and it
  // keeps the scanner alive until the fetch has ended.
  StartOperation(
      {.pool = "ScanFetch", .queue = QueueOf(table_->fid())},
      [self = shared_from_this()] {
        self->BackgroundFetchData(true);
        return Status::Ok();
      },
      nullptr);
}

// lock_ stays held over all rounds of the loop. A blocking caller therefore waits in AwaitRefill,
// on view_mutex_, and gets its buffer between two fetches.
void Scanner::BackgroundFetchData(bool callback_road) {
  const std::lock_guard lock(lock_);
  if (callback_road) {
    FetchDataInternal(nullptr, nullptr, true);
    return;
  }
  // While the caller waits for each buffer, the refill goes on: one buffer is the caller's and
  // the next on its way, as ever, without a new job between them.
  do {
    FetchDataInternal(nullptr, nullptr, false);
  } while (HandOverLocked());
}

// Runs after each fetch of the blocking refill. If a caller waits, buffer A becomes current and,
// with room left, the refill fetches B. If no one waits when B arrives, B stays in ready_ and the
// refill ends; the next call finds it there and takes it under lock_.
bool Scanner::HandOverLocked() {
  bool took = false;
  bool more = false;
  size_t rows = 0;
  uint64_t capacity = 0;
  {
    const MutexLock view(view_mutex_);
    if (taker_ != nullptr) {
      took = err_ == 0 && !ready_.empty();
      if (took) {
        TakeOldestLocked(taker_->given_up);
        // The caller may make the buffer's rows as soon as this lock is free.
        rows = current_->described != nullptr ? current_->described->rows_size()
                                              : current_->rows.size();
        capacity = current_->capacity;
      }
      taker_->answered = true;
      taker_->took = took;
      taker_ = nullptr;
      handed_.NotifyAll();
    }
    // Settled before view_mutex_ is released. A woken caller may come back at once, and if it
    // still saw refill_running_ set after the last round, it would wait for an answer that never
    // comes.
    more = took && !done_ && err_ == 0 && HasRoomLocked();
    refill_running_ = more;
    if (more) fetch_in_flight_ = true;
  }
  if (took) {
    const int err = err_;
    VORN_DEBUG(Client, kBlockingRoad.new_buffer, name_, ErrorText(err), static_cast<long long>(err),
               static_cast<long long>(rows), static_cast<long long>(capacity));
  }
  return more;
}

// False sends the caller to lock_, either because nothing is running, because a buffer is already
// queued, or because the fetch gave none; the scan's result is then read there. The taker can lie
// on this stack because HandOverLocked clears taker_ before this wait can end.
bool Scanner::AwaitRefill(GivenUpBuffers* given_up) {
  MutexLock view(view_mutex_);
  if (!refill_running_ || !ready_.empty()) return false;
  Taker taker{.given_up = given_up};
  taker_ = &taker;
  handed_.Wait(view, [&] { return taker.answered; });
  return taker.took;
}

// Copies from the current buffer only, and rows passed over do not count towards `n`. With next
// row "m", buffered rows "k", "m", "p" and `n` 2, "k" is skipped and "m" and "p" are delivered.
int Scanner::CopyRows(int n, ScannedRow* rows, bool pass_over_before_next_row) {
  int copied = 0;
  std::optional<std::string> next_row;
  if (pass_over_before_next_row) {
    const MutexLock lock(next_row_mutex_);
    next_row = next_row_;
  }
  while (copied < n && CurrentHasRow()) {
    const ScannedRow& row = current_->rows[row_iterator_++];
    // Rows before the next row are passed over, in the full order of keys.
    if (next_row.has_value() && KeyLess(row.key(), *next_row)) continue;
    rows[copied++] = row;
  }
  // Kept until a row is delivered, because buffers fetched earlier may still hold rows before it.
  if (copied > 0 && next_row.has_value()) ClearNextRowLocked();
  return copied;
}

std::unique_lock<WaitingLock> Scanner::LockForNext(bool callback_road) {
  std::unique_lock lock(lock_, std::defer_lock);
  if (!lock.try_lock()) {
    VORN_DEBUG(Client, (callback_road ? kCallbackRoad : kBlockingRoad).waiting);
    lock.lock();
  }
  return lock;
}

// A fetch may end without a buffer, so this repeats until one is queued or the scan is done. A
// result of 0 with no row in the current buffer is the clean end. After a failure no queued buffer
// is taken.
int Scanner::TakeNextBufferLocked(GivenUpBuffers* given_up, bool callback_road) {
  const RoadLines& lines = callback_road ? kCallbackRoad : kBlockingRoad;
  while (ready_.empty() && !done_) {
    VORN_DEBUG(Client, lines.fetching);
    async_req_.reset();
    fetch_in_flight_ = true;
    FetchDataInternal(nullptr, nullptr, callback_road);
  }
  const int err = err_;
  if (err == 0 && !ready_.empty()) {
    TakeQueuedLocked(given_up, lines.new_buffer);
    MaybeRefillLocked(callback_road);
  }
  return err;
}

void Scanner::TraceNextExit(int result, int returned, int n) const {
  VORN_DEBUG(Client,
             " -- Exit Scanner Next -- table %s, Error = %s(%lld), retRows = %lld, numRows = %lld",
             name_, ErrorText(result), static_cast<long long>(result),
             static_cast<long long>(returned), static_cast<long long>(n));
}

int Scanner::Next(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up) {
  VORN_DEBUG(Client, " -- Enter Scanner Next -- table %s, numRows = %lld", name_,
             static_cast<long long>(n));
  *returned = 0;
  int result = 0;
  for (;;) {
    if (!CurrentHasRow() && !AwaitRefill(given_up)) {
      const std::unique_lock lock = LockForNext(false);
      result = TakeNextBufferLocked(given_up, false);
    }
    // Recorded and opened here, outside the lock, while the refill's next request is on its way.
    if (result == 0) {
      RecordCurrentRows();
      result = OpenCurrent(false);
    }
    if (result != 0) break;
    // As on the call-back road, a scan moved on to a next row passes over the rows before it and
    // goes on until it delivers one, so that the fetch from that row does not deliver them twice.
    *returned = CopyRows(n, rows, true);
    if (*returned > 0) break;
    const std::lock_guard lock(lock_);
    const MutexLock next_lock(next_row_mutex_);
    // No rows and no next row means the end of the scan. With a next row set, the whole buffer may
    // have lain before it, so the loop goes on while anything is left to read or fetch.
    if (!next_row_.has_value() || (done_ && ready_.empty() && !CurrentHasRow())) break;
  }
  TraceNextExit(result, *returned, n);
  return result;
}

// Takes, opens and copies under one hold of lock_, and releases it between rounds.
int Scanner::NextInOperation(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up) {
  for (;;) {
    int err = 0;
    bool more_to_come = false;
    {
      const std::unique_lock lock = LockForNext(true);
      if (!CurrentHasRow()) err = TakeNextBufferLocked(given_up, true);
      if (err == 0) err = OpenCurrent(true);
      const int copied = CopyRows(n, rows, true);
      if (copied > 0 || err != 0) {
        *returned = copied;
        return err;
      }
      const MutexLock next_lock(next_row_mutex_);
      // Every row so far lay before the next row: go on while more may come.
      more_to_come = next_row_.has_value() && (!done_ || !ready_.empty() || CurrentHasRow());
    }
    if (!more_to_come) {
      *returned = 0;
      return err;
    }
  }
}

void Scanner::Next(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up, Callback cb,
                   void* arg) {
  VORN_DEBUG(Client, " -- Enter Scanner Next -- table %s, numRows = %lld", name_,
             static_cast<long long>(n));
  *returned = 0;
  // Only plain rows are copied on the caller's thread, without lock_. A sealed buffer must be
  // opened first, and a next row may need further fetches, so both go to the operation.
  if (CurrentHasRow() && !current_->sealed.has_value()) {
    bool has_next_row = false;
    {
      const MutexLock lock(next_row_mutex_);
      has_next_row = next_row_.has_value();
    }
    if (!has_next_row) {
      *returned = CopyRows(n, rows, false);
      TraceNextExit(0, *returned, n);
      cb(arg, 0);
      return;
    }
  }
  // Shared by the step and the completion, which are separate closures. `rows`, `returned` and
  // `given_up` are written by the step and must stay valid until `cb` runs.
  auto result = std::make_shared<int>(0);
  StartOperation(
      {.pool = "ScanNext", .queue = QueueOf(table_->fid()), .callback_arg = arg},
      [self = shared_from_this(), n, rows, returned, given_up, result] {
        *result = self->NextInOperation(n, rows, returned, given_up);
        self->TraceNextExit(*result, *returned, n);
        return Status::Ok();
      },
      // Without a stack for it the step never ran: that is its result, not the end of the scan.
      [cb, arg, result](Status started) { cb(arg, started.ok() ? *result : started.code()); });
}

// Leaves row_iterator_ alone, so repeated calls give the same row until AdvanceRow. While a fetch
// holds lock_ and the current buffer is used up, it returns no row and the result so far, usually
// 0, so the caller has to poll again.
int Scanner::GetRowFromBuffer(ScannedRow** row, int* freed_bytes, GivenUpBuffers* given_up) {
  *row = nullptr;
  int freed = 0;
  bool took = false;
  int result = 0;
  if (!CurrentHasRow() && lock_.try_lock()) {
    took = true;
    // Used-up and empty buffers are given up at once.
    do {
      // Adds up each buffer passed: a used-up one of 100 bytes and an empty one of 40 before a
      // buffer with rows give 140.
      if (current_ != nullptr) freed += static_cast<int>(current_->mem_size);
      if (ready_.empty()) {
        const MutexLock view(view_mutex_);
        UpdateBufferInfo(nullptr, given_up);
        break;
      }
      TakeQueuedLocked(given_up,
                       " -- Scanner Poll Got New Buffer -- table %s, Error = %s(%lld), totalRows = "
                       "%lld, bufferSize = %lld");
    } while (!CurrentHasRow());
    OpenCurrent(true);
    result = err_;
    lock_.unlock();
  }
  if (freed_bytes != nullptr) *freed_bytes = freed;
  if (CurrentHasRow()) *row = &current_->rows[row_iterator_];
  // After a new buffer was taken the scan's result is returned even beside a row, since set_error
  // leaves queued buffers in place.
  if (took) return result;
  return *row != nullptr ? 0 : err_.load();
}

// A buffer that a fetch is still filling is not counted, as it is not queued yet.
unsigned Scanner::MemoryUsage() {
  const MutexLock view(view_mutex_);
  uint64_t total = current_ != nullptr ? current_->mem_size : 0;
  for (const std::unique_ptr<ScanAheadBuffer>& buffer : ready_) total += buffer->mem_size;
  return static_cast<unsigned>(total);
}

void Scanner::CopyRequestTemplate(ScanRequest* out) {
  const MutexLock view(view_mutex_);
  *out = request_;
  out->set_scannerid(scan_id_);
  out->set_clientidhash(client_id_hash_);
  if (scan_filter_.has_value()) {
    *out->mutable_filter() = *scan_filter_;
  } else {
    out->clear_filter();
  }
  if (stream_fetch_) out->set_msgfetch(true);
  if (stream_table_) out->set_isstream(true);
}

std::string Scanner::start_key() {
  const MutexLock view(view_mutex_);
  return request_.startkey();
}

Scanner::Fill Scanner::fill() {
  const MutexLock view(view_mutex_);
  bool unread = CurrentHasRow();
  for (const std::unique_ptr<ScanAheadBuffer>& buffer : ready_) {
    // A queued buffer may have only its described rows so far, so both places are looked at.
    unread = unread || !buffer->rows.empty() ||
             (buffer->described != nullptr && buffer->described->rows_size() > 0);
  }
  return {.fetches_in_flight = fetch_in_flight_ ? 1 : 0,
          .buffered_responses = static_cast<int>(ready_.size()),
          .max_buffered_responses = max_buffers_,
          .buffered_bytes = buffered_bytes_,
          .max_buffered_bytes = max_buffered_bytes_,
          .empty_scans = empty_fetches_,
          .last_payload = last_payload_,
          .unread_rows = unread};
}

std::vector<RpcBinding*> Scanner::bindings() {
  const MutexLock view(view_mutex_);
  return bindings_;
}

void Scanner::SetNextRowLocked(std::string_view key) {
  const MutexLock lock(next_row_mutex_);
  next_row_ = std::string(key);
  next_row_used_ = false;
}

void Scanner::ClearNextRowLocked() {
  const MutexLock lock(next_row_mutex_);
  next_row_.reset();
  next_row_used_ = false;
}

// Moves the start key once for each next row. Later fetches then go on from where the scan has got
// to instead of back to that key, while next_row_ itself stays for CopyRows to filter by.
bool Scanner::MoveScanStartKeyLocked() {
  const MutexLock lock(next_row_mutex_);
  if (!next_row_.has_value() || next_row_used_) return false;
  request_.set_startkey(*next_row_);
  next_row_used_ = true;
  return true;
}

void Scanner::CloseBody() {
  std::unique_lock lock(lock_);
  done_ = true;
  // A refill that is still queued ends at its gate; wait for it all the same.
  while (fetch_in_flight_ && async_req_ != nullptr) {
    VORN_DEBUG(Client, " -- Scanner Close -- table %s, waiting background thread to finish", name_);
    const std::shared_ptr<const AsyncReqBuffer> job = async_req_;
    // The job needs lock_ to reach its end, so waiting with it held would never finish. The local
    // copy keeps the job alive meanwhile, and the loop looks again because the state may have
    // changed.
    lock.unlock();
    job->WaitOnCompletion();
    lock.lock();
  }
  async_req_.reset();
  VORN_DEBUG(Client, "Scanner Close called with buffered size %d",
             static_cast<int>((current_ != nullptr ? current_->capacity : 0) + buffered_bytes_));
  {
    const MutexLock view(view_mutex_);
    current_.reset();
    ready_.clear();
    buffered_bytes_ = 0;
  }
  initialized_ = false;
  ClearNextRowLocked();
}

void Scanner::Fail(int code) {
  const std::lock_guard lock(lock_);
  FailLocked(code);
}

void Scanner::FailLocked(int code) {
  err_ = code;
  done_ = true;
  // The rows still buffered lie after the failed one, so none is handed out.
  const MutexLock view(view_mutex_);
  ready_.clear();
  buffered_bytes_ = 0;
  // Moved to the end rather than freed, so that rows already handed out from this buffer still
  // point to valid bytes.
  if (current_ != nullptr) row_iterator_ = current_->rows.size();
}

int Scanner::Close() {
  if (initialized_) CloseBody();
  return 0;
}

// `cb` runs before the return when there is nothing to close, so the caller must not hold a lock
// that `cb` takes.
void Scanner::CloseAsync(Callback cb, void* arg) {
  if (!initialized_) {
    cb(arg, 0);
    return;
  }
  StartOperation(
      {.pool = "ScanClose", .queue = QueueOf(table_->fid()), .callback_arg = arg},
      [self = shared_from_this()] {
        self->CloseBody();
        return Status::Ok();
      },
      [cb, arg](Status) { cb(arg, 0); });
}

}  // namespace vorn::fs
