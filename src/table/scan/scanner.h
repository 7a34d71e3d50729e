#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/clock.h"
#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/waiting_lock.h"
#include "file/inode/inode_ref.h"
#include "proto/dbserver.pb.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

class Table;
class TableClient;
struct ScanBuffer;
class AsyncReqBuffer;
class RpcBinding;
class VorClient;

// One row as a scan hands it out. The bytes it points to stay in their buffer: the key, then each
// family's values in order; the family arrays lie in the buffer's arena.
struct ScannedRow {
  uint64_t key_len = 0;
  uint64_t value_len = 0;  // The sum of the family lengths.
  const char* bytes = nullptr;
  int* family_ids = nullptr;
  int* family_lens = nullptr;
  int num_families = 0;
  int decoder_result = 0;  // 0 when no decoder ran.
  void* parsed = nullptr;  // What the scanner's decoder made of the row, in the buffer's arena.

  std::string_view key() const { return {bytes, key_len}; }
};

// What a stream reader makes of the rows it scans: each row's parsed form, and the key from which
// it goes on polling when the table has no more rows for now. A scanner keeps one.
class ScanRowDecoder {
 public:
  virtual ~ScanRowDecoder() = default;

  // Runs for every row of a reply, in order, on the thread of the fetch. Its result becomes the
  // row's `decoder_result`.
  virtual int Decode(Table& table, Arena& arena, ScannedRow& row) = 0;

  // The smallest key after `key`.
  virtual std::string Successor(std::string_view key) = 0;
};

// One scan-ahead buffer: a reply's row bytes and its rows. Whoever holds it owns it: the fetch that
// fills it, the scanner's queue, the scanner as its current buffer, and then the caller's list of
// given-up buffers, whose rows stay valid for as long as the caller keeps it.
struct ScanAheadBuffer {
  std::unique_ptr<char[]> buf;
  uint64_t capacity = 0;  // The reply's size.
  uint64_t mem_size = 0;  // The capacity and what the arena holds.
  Arena arena;
  std::vector<ScannedRow> rows;

  // A reply that came sealed is opened in place only once its rows are about to be handed out, so
  // that the fetch goes on with its next request first. Its rows point where they will then lie.
  struct Sealed {
    std::string key;
    uint64_t received = 0;  // The bytes in `buf`.
    Fid tablet;
  };
  std::optional<Sealed> sealed;

  // The reply's account of its rows while `rows` is still to be made from it: a buffer of the
  // blocking road without a decoder has its rows recorded by the caller that takes it, so that the
  // refill goes on with its next request first.
  std::unique_ptr<ScanResponse> described;
};

using GivenUpBuffers = std::vector<std::unique_ptr<ScanAheadBuffer>>;

// How a scan is made.
struct ScanOptions {
  std::string start_key;
  std::string stop_key;  // Empty: to the end of the table.
  RowConstraint constraint;
  std::optional<FilterMsg> filter;
  bool flush_before_fetch = false;  // Flushes the table's put buffers before the first fetch.
  bool decompress = false;          // Decompresses the values of a stream table's rows.
  bool stream_fetch = false;        // Reads the messages of a stream.
  bool option14 = false;            // Sent as it is.
  int max_buffers = 1;
  uint64_t max_buffered_bytes = 65536;
  int64_t client_id_hash = 0;  // A stream consumer's; sent with every fetch.
  uint64_t max_rows = 0;       // Rows a fetch asks for at most; 0 leaves the count alone.
  std::unique_ptr<ScanRowDecoder> decoder;
};

// Reads the rows of one table between two keys, tablet after tablet, in key order. Each fetch
// fills one buffer from one reply; from the fifth fetch on the queue of buffers is refilled in the
// background while the caller takes rows. A blocking Next that finds nothing left waits for the
// refill under way, which hands it its buffer and goes on with the next fetch at once.
//
// Made with std::make_shared, so that a background fetch keeps it alive, and started with Init. One
// caller thread at a time calls Next (either form), GetRowFromBuffer and the closes;
// SetNextRowLocked may come from any thread. A fetch holds the scanner's WaitingLock for as long
// as it runs, request included. The scanner holds its table, and with it the client, alive.
//
// Results: 0 while rows remain and at the clean end of the scan; after a failed fetch, that
// failure, with the sign that the scan's callers have always seen (EACCES, EINVAL, EFBIG and
// EOPNOTSUPP negated).
class Scanner : public std::enable_shared_from_this<Scanner> {
 public:
  // Completions of the call-back forms.
  using Callback = void (*)(void* arg, int err);

  Scanner();
  ~Scanner();

  // The request is sent as the calling identity; a user that cannot be resolved is that failure.
  Status Init(Table& table, ScanOptions options);

  // Waits. Copies up to `n` rows of the current buffer into `rows`; one call never spans two
  // buffers. Used-up buffers go to `given_up` when it is given, else they are freed.
  int Next(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up);

  // Returns at once; `cb(arg, err)` runs exactly once after `rows` and `returned` are filled:
  // before the return when rows were buffered, else on a dispatch thread of the table's queue.
  void Next(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up, Callback cb,
            void* arg);

  // Never waits: the next row of the current buffer, or none. The caller moves on with
  // AdvanceRow once it has used the row. `freed_bytes` gets the memory of the buffers given up.
  // Returns 0 when the current buffer held a row, else the scan's result.
  int GetRowFromBuffer(ScannedRow** row, int* freed_bytes, GivenUpBuffers* given_up);
  void AdvanceRow() { ++row_iterator_; }

  // The memory of the current and the queued buffers. Never waits.
  unsigned MemoryUsage();

  // Moves the scan on to `key`: rows before it are passed over, and the next request starts there.
  void SetNextRowLocked(std::string_view key);
  void ClearNextRowLocked();

  // The fetches of a stream reader, with the scanner's decoder. `needs_refill` tells whether the
  // queue has room for another buffer; `bytes` is the memory of the buffer queued, or 0. The
  // change-data-capture forms are the same fetch: such a reader's decoder reads its feed.
  int FetchData(bool* needs_refill, int* bytes);
  int CDCFetchData(bool* needs_refill, int* bytes) { return FetchData(needs_refill, bytes); }

  // Takes a reply that a stream reader fetched itself; the payload moves into a new buffer if the
  // reply has rows. The scanner must have a decoder.
  // EINVAL when the rows do not account for the payload's `length` bytes.
  int UpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                            size_t length, bool* needs_refill, int* bytes);
  int CDCUpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                               size_t length, bool* needs_refill, int* bytes) {
    return UpdateScanAheadBuffer(reply, payload, length, needs_refill, bytes);
  }
  // The same without waiting, for a thread that must not: EAGAIN, with nothing taken, while
  // another holds the scanner's lock.
  int TryUpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                               size_t length, bool* needs_refill, int* bytes);

  // What a stream reader's own fetch reads and writes of the scanner. A reader that sends the
  // scanner's requests itself copies the template, fills in the tablet, and hands the reply to
  // UpdateScanAheadBuffer. These views never wait, so a reader may take them under a mutex of its
  // own; the template and the bindings are not for a scanner whose own fetch may be running.

  // The request that the next fetch would send: keys, constraint, credentials, filter, id and the
  // stream fields.
  void CopyRequestTemplate(ScanRequest* out);
  std::string start_key();

  // Stores a failure that the reader met on the scanner's behalf, such as a tablet it could not
  // find; every later step gives it. The rows already buffered stay.
  void set_error(int code) { err_ = code; }

  // A poll takes the scanner's lock without waiting for a fetch.
  bool TryLock() { return lock_.try_lock(); }
  void Unlock() { lock_.unlock(); }

  // How full the scanner is, read under its lock: what a reader's fetch scheduling looks at.
  struct Fill {
    int fetches_in_flight = 0;
    int max_fetches_in_flight = 1;
    int buffered_responses = 0;
    int max_buffered_responses = 0;
    uint64_t buffered_bytes = 0;
    uint64_t max_buffered_bytes = 0;
    int empty_scans = 0;        // In a row, since the last reply with rows.
    uint64_t last_payload = 0;  // Of the last reply; 0 after an empty one.
    bool unread_rows = false;   // The current or a queued buffer holds a row not handed out.
    bool has_room() const {
      return buffered_responses < max_buffered_responses && buffered_bytes < max_buffered_bytes;
    }
  };
  Fill fill();

  // The bindings that served the last fetch the scanner made itself.
  std::vector<RpcBinding*> bindings();

  // Waits for a fetch that is running, then frees the buffers. Always 0.
  int Close();

  // The same, with a completion, as an operation on the table's queue.
  void CloseAsync(Callback cb, void* arg);

  VorClient& getClient() const;
  Table& table() const { return *table_; }

  // The scan's result so far: 0, or the failure that ended it.
  int error() const { return err_.load(); }
  // Ends the scan with a failure that its caller found in a row, so that every later step, and
  // error(), give it. Waits for a fetch that is running.
  void Fail(int code);
  uint64_t scan_id() const { return scan_id_; }
  const ScanRequest& request() const { return request_; }  // Under the lock of a fetch.
  int num_scans() const;

  // The scan's identifier from `client_id` and a 16-bit counter that starts at a random value.
  static uint64_t NextScanId(uint64_t client_id);

 private:
  // Fetches; these need lock_. The call-back road also lets a next row shape the request.
  int FetchDataInternal(bool* needs_refill, int* bytes, bool callback_road);
  void BackgroundFetchData(bool callback_road);  // The refill, on its own thread or fiber.
  // The refill of the blocking road's end of a fetch: hands the buffer to a caller that waits for
  // it, and tells whether the refill goes on with the next fetch; ends the refill when it does not.
  bool HandOverLocked();
  // The blocking Next's wait for a queued or running refill; whether it was handed a buffer.
  bool AwaitRefill(GivenUpBuffers* given_up);
  // One fetch's requests, tablet after tablet, until a reply gives rows or ends the scan.
  int FetchTablets(ScanAheadBuffer& buffer, bool callback_road, bool* queued);
  // The steps of FetchTablets: the tablet of the start key (its failure ends the scan), the
  // request's last fields, whether a moved or split tablet is asked again, and the reply's rows
  // taken into `buffer` (false when the tablet gave none and the scan goes on).
  int LocateTablet(TableClient& tables);
  void PrepareRequest(bool callback_road);
  bool SendsAgain(TableClient& tables, const Status& result, int64_t& backoff_us);
  bool TakeReply(TableClient& tables, ScanAheadBuffer& buffer, ScanBuffer& received,
                 bool record_later);
  void TraceIfSlow(MonoTime started, int64_t threshold) const;
  int FailFetch(Status result);
  int FailureCode(const Status& result, const Fid& tablet) const;
  void FailLocked(int code);
  // Opens the current buffer if it is still sealed. A failure ends the scan as a failed fetch of
  // it would have, and is the result. Takes lock_ for that unless `locked`.
  int OpenCurrent(bool locked);
  void FlushBeforeFetch();
  bool SkipsTablet(const TabletEntry& tablet, bool* ends_scan);
  bool HasRoomLocked() const;
  void EndFetchLocked(int code, bool* needs_refill);
  void QueueLocked(std::unique_ptr<ScanAheadBuffer> buffer, int* bytes);
  void PopulateFetchedRows(ScanAheadBuffer& buffer, const ScanResponse& reply);
  // The records of `reply`'s rows, their family arrays in `buffer`'s arena.
  void RecordRows(ScanAheadBuffer& buffer, const ScanResponse& reply,
                  std::vector<ScannedRow>& rows) const;
  // Makes the rows of the current buffer if it came with them still to be recorded. The caller's
  // thread, outside lock_.
  void RecordCurrentRows();
  void DecompressRows(ScanAheadBuffer& buffer);
  bool MoveScanStartKeyLocked();
  void StartKeyAfterLastRow(const ScanAheadBuffer& buffer);

  // Handing out rows.
  bool CurrentHasRow() const;
  void UpdateBufferInfo(std::unique_ptr<ScanAheadBuffer> next, GivenUpBuffers* given_up);
  void TakeQueuedLocked(GivenUpBuffers* given_up, const char* line);
  void TakeOldestLocked(GivenUpBuffers* given_up);  // Needs view_mutex_ too.
  void MaybeRefillLocked(bool callback_road);
  int CopyRows(int n, ScannedRow* rows, bool pass_over_before_next_row);
  std::unique_lock<WaitingLock> LockForNext(bool callback_road);
  int UpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                            size_t length, bool* needs_refill, int* bytes, bool only_try);
  // Fetches until a buffer is queued or the scan is done, and makes the oldest buffer current;
  // the scan's result.
  int TakeNextBufferLocked(GivenUpBuffers* given_up, bool callback_road);
  void TraceNextExit(int result, int returned, int n) const;
  int NextInOperation(int n, ScannedRow* rows, int* returned, GivenUpBuffers* given_up);
  void CloseBody();

  InodePin pin_;
  Table* table_ = nullptr;
  std::string name_;  // The table's, for the lines.
  bool index_table_ = false;
  bool stream_table_ = false;
  bool json_table_ = false;

  // Guarded by lock_, which a fetch holds throughout.
  WaitingLock lock_;
  std::deque<std::unique_ptr<ScanAheadBuffer>> ready_;
  uint64_t buffered_bytes_ = 0;
  std::atomic<int> err_ = 0;  // Written under lock_; a poll reads it without.
  bool done_ = false;
  std::atomic<bool> fetch_in_flight_ = false;  // Written under lock_; a reader's fill() reads it.
  std::shared_ptr<const AsyncReqBuffer> async_req_;
  int num_scans_ = 0;
  uint64_t scanner_prefetch_bytes_ = 65536;
  uint64_t configured_prefetch_bytes_ = 0;
  int empty_fetches_ = 0;
  uint64_t expected_size_ = 65536;
  uint64_t last_payload_ = 0;  // Of the last reply, 0 before any.
  ScanRequest request_;
  ScanResponse response_;
  // A reply's account of its rows once recorded, cleared, for the next reply to be parsed into in
  // place of response_'s, which a buffer then keeps: two messages take turns. Guarded by
  // view_mutex_.
  std::unique_ptr<ScanResponse> spare_described_;
  std::vector<RpcBinding*> bindings_;
  std::shared_ptr<const TabletEntry> tablet_;
  std::optional<FilterMsg> scan_filter_;
  bool flush_before_fetch_ = false;

  // Set by Init.
  bool decompress_ = false;
  bool stream_fetch_ = false;
  bool option14_ = false;
  int max_buffers_ = 1;
  uint64_t max_buffered_bytes_ = 65536;
  int64_t client_id_hash_ = 0;
  uint64_t max_rows_ = 0;
  std::unique_ptr<ScanRowDecoder> decoder_;
  uint64_t scan_id_ = 0;
  bool initialized_ = false;

  // The caller's: the buffer rows are handed out of. Changed under lock_.
  std::unique_ptr<ScanAheadBuffer> current_;
  size_t row_iterator_ = 0;

  // Taken inside lock_, and before next_row_mutex_, by every change of the buffers, their counts
  // and the request's start key, so that a reader's view of them never waits for a fetch.
  mutable Mutex view_mutex_;
  // A caller of the blocking Next that waits for the refill that is running.
  struct Taker {
    GivenUpBuffers* given_up = nullptr;
    bool answered = false;
    bool took = false;  // A buffer became current.
  };
  bool refill_running_ = false;  // Guarded by view_mutex_: the blocking road's refill is queued
                                 // or holds lock_.
  Taker* taker_ = nullptr;       // Guarded by view_mutex_.
  Condition handed_;             // Signalled under view_mutex_ when a taker is answered.
  Mutex next_row_mutex_;         // Taken inside lock_, never the other way round.
  std::optional<std::string> next_row_;  // Guarded by next_row_mutex_.
  bool next_row_used_ = false;           // Likewise.
};

}  // namespace vorn::fs
