// One fetch of a scanner: find the tablet of the start key, ask it for rows, move the start key on,
// and queue the buffer.

#include <algorithm>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/client_stats.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/inode/inode.h"
#include "rowfmt/doc/document_compression.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_locator.h"
#include "table/put/put_buffers.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// FetchDataInternal goes from the first size to the later one after the opening fetches, unless a
// size is configured.
constexpr uint64_t kFirstPrefetchBytes = 65536;
constexpr uint64_t kLaterPrefetchBytes = 131072;
// The wait after ERANGE grows by one step each time: 100 ms, 200 ms and so on, reaching 1 s at the
// tenth and staying there for the rest of the fetch.
constexpr int64_t kRangeBackoffStepUs = 100000;
constexpr int64_t kRangeBackoffMaxUs = 1000000;

// What is left of a key for a line: its printable bytes, at most 128 of them.
std::string Printable(std::string_view key) {
  std::string shown(key.substr(0, 128));
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up are negative and fall under the first test; where
    // it is unsigned, the second catches them.
    if (c < 0x20 || c > 0x7e) c = '.';
  }
  return shown;
}

}  // namespace

// Asked before a fetch, not about its outcome, so one reply may carry the total past the limit:
// with 90 of 100 bytes buffered there is room, and a reply of 50 makes it 140.
bool Scanner::HasRoomLocked() const {
  return static_cast<int>(ready_.size()) < max_buffers_ && buffered_bytes_ < max_buffered_bytes_;
}

// Ends a fetch that was really tried and replaces err_ with its code. The buffer must be queued
// before this, or the room reported would not count it. done_ plays no part: after the end of a
// scan a refill may still be asked for, and that fetch returns early.
void Scanner::EndFetchLocked(int code, bool* needs_refill) {
  err_ = code;
  if (needs_refill != nullptr) *needs_refill = HasRoomLocked();
  fetch_in_flight_ = false;
  VORN_DEBUG(Client, " -- Exit Scanner FetchData -- table %s, err %lld needsRefill %d", name_,
             static_cast<long long>(code), HasRoomLocked() ? 1 : 0);
}

// Room is counted by capacity, while the caller is told mem_size, which includes arena memory.
// Takes view_mutex_ itself, so callers close their own view scope first. The sizes are read before
// the buffer is moved away.
void Scanner::QueueLocked(std::unique_ptr<ScanAheadBuffer> buffer, int* bytes) {
  const MutexLock view(view_mutex_);
  buffered_bytes_ += buffer->capacity;
  if (bytes != nullptr) *bytes = static_cast<int>(buffer->mem_size);
  ready_.push_back(std::move(buffer));
}

// The blocking road: lock_ is held for the whole fetch, including the exchange with the server and
// the waits between tries.
int Scanner::FetchData(bool* needs_refill, int* bytes) {
  const std::lock_guard lock(lock_);
  fetch_in_flight_ = true;
  return FetchDataInternal(needs_refill, bytes, false);
}

// Needs lock_ held. Fills in what stays the same for the whole fetch, lets FetchTablets find rows,
// then queues the buffer and closes the fetch, in that order.
int Scanner::FetchDataInternal(bool* needs_refill, int* bytes, bool callback_road) {
  if (bytes != nullptr) *bytes = 0;
  if (!HasRoomLocked() || done_) {
    VORN_DEBUG(Client,
               "Exiting fetch data: Another thread already fetched rows, background refill not "
               "needed");
    // A failure stored before stays: one more fetch does not make it a clean end.
    if (needs_refill != nullptr) *needs_refill = HasRoomLocked();
    fetch_in_flight_ = false;
    return 0;
  }

  // Taken before the count goes up, so a fetch that enters with num_scans_ at 2 keeps 65536 bytes,
  // and one that enters with 3 moves on to 131072.
  const bool early = num_scans_ > 2;
  ++num_scans_;
  // A configured size wins on each fetch. Without one, only a size of exactly kFirstPrefetchBytes
  // is raised.
  if (configured_prefetch_bytes_ != 0) {
    scanner_prefetch_bytes_ = configured_prefetch_bytes_;
  } else if (early && scanner_prefetch_bytes_ == kFirstPrefetchBytes) {
    scanner_prefetch_bytes_ = kLaterPrefetchBytes;
  }
  VORN_DEBUG(Client,
             callback_road ? "FetchData numScans %d, scannerPrefetchBytes %u"
                           : "FetchDataInternal numScans %d, scannerPrefetchBytes %u",
             num_scans_, static_cast<unsigned>(scanner_prefetch_bytes_));
  uint64_t max_rows = 0;
  // Index tables start small: 128 rows at a count of 1, 512 at 2 and 3, then no limit of this
  // kind. The count has already gone up here.
  if (index_table_) max_rows = num_scans_ < 2 ? 128 : num_scans_ < 4 ? 512 : 0;
  // Zero means no limit on either side, so min is used only when both are set. With max_rows_ at
  // 200, an index table asks for 128 rows first and for 200 from then on.
  if (max_rows_ != 0) max_rows = max_rows == 0 ? max_rows_ : std::min(max_rows, max_rows_);
  if (max_rows != 0) {
    request_.set_maxrows(max_rows);
  } else {
    // The request is used again from fetch to fetch, so a field that no longer applies must be
    // cleared or the old value would be sent. The filter below is treated the same way.
    request_.clear_maxrows();
  }

  auto buffer = std::make_unique<ScanAheadBuffer>();
  request_.set_prefetchbytes(static_cast<uint32_t>(scanner_prefetch_bytes_));
  request_.set_scannerid(scan_id_);
  request_.set_clientidhash(client_id_hash_);
  // scan_filter_ collects what the replies bring, in TakeReply; what it holds at this point goes
  // out with this fetch.
  if (scan_filter_.has_value()) {
    *request_.mutable_filter() = *scan_filter_;
  } else {
    request_.clear_filter();
  }

  bool queued = false;
  const int code = FetchTablets(*buffer, callback_road, &queued);
  // A failed fetch leaves `queued` false and its buffer is dropped here. A scan that ends by
  // skipping its last tablet queues an empty one.
  if (queued) QueueLocked(std::move(buffer), bytes);
  EndFetchLocked(code, needs_refill);
  return code;
}

// Passes over a stream's tablet whose newest data is older than the scan's lower time bound. With
// minstamp 500, a tablet whose latest is 400 is skipped and one at 500 is read. A tablet without a
// time range is read.
bool Scanner::SkipsTablet(const TabletEntry& tablet, bool* ends_scan) {
  const RowConstraint& constraint = request_.constraint();
  if (!stream_table_ || !constraint.has_minstamp() || !tablet.time_range.has_value() ||
      tablet.time_range->latest >= constraint.minstamp()) {
    return false;
  }
  VORN_DEBUG(Client, "FetchData: Skipping tablet %llu.%llu.%llu", tablet.fid);
  // Past the last tablet, or past the stop key, there is nothing more to read.
  const std::string& stop = request_.endkey();
  *ends_scan = tablet.end.empty() || (!stop.empty() && !KeyLess(tablet.end, stop));
  // Tablets follow one another by key, so the next lookup starts at this one's end. Without the
  // move, LocateTablet would find the same tablet again.
  if (!*ends_scan) request_.set_startkey(tablet.end);
  return true;
}

// Goes from tablet to tablet until there is something to hand over or the scan ends. A skipped
// tablet, a retry and an empty tablet each start the loop again; a lookup failure, a final error,
// the end of the scan and a usable reply leave it.
int Scanner::FetchTablets(ScanAheadBuffer& buffer, bool callback_road, bool* queued) {
  TableClient& tables = table_->inode().client().Attached<TableClient>();
  const int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  // The clock is read only when slow fetches are traced; TraceIfSlow does not use `started`
  // otherwise.
  const MonoTime started = threshold > 0 ? Clock::Now() : MonoTime{};
  int64_t backoff_us = kRangeBackoffStepUs;
  ScanBuffer received;
  // Rows that nothing reads on the way in are opened by whoever takes them; on the blocking road
  // their records are made by the caller that takes them, too.
  received.open_later = decoder_ == nullptr && !(stream_table_ && decompress_);
  const bool record_later = received.open_later && !callback_road;

  for (;;) {
    // FlushBeforeFetch clears the flag, so further rounds of the loop do not flush again.
    if (flush_before_fetch_) FlushBeforeFetch();
    if (const int located = LocateTablet(tables); located != 0) return located;

    bool ends_scan = false;
    if (SkipsTablet(*tablet_, &ends_scan)) {
      if (!ends_scan) continue;
      VORN_DEBUG(Client, "Scanner FetchData: Finished scanning for table %s", name_);
      // The result is 0 and the buffer is queued without rows; with done_ set, the next fetch
      // returns before it sends anything.
      done_ = true;
      *queued = true;
      return 0;
    }

    PrepareRequest(callback_road);
    VORN_DEBUG(Client, "Scanner FetchData: Sending ScanRPC for table %s with bufferSize %d ", name_,
               static_cast<int>(received.capacity));
    std::vector<RpcBinding*> servers;
    const Status result =
        tables.rows().DBScanRPC(*table_, tablet_->fid, request_, &response_, &servers, received);
    {
      // A stream reader reads them through bindings() while a fetch of the scanner's own runs.
      const MutexLock view(view_mutex_);
      bindings_ = std::move(servers);
    }
    VORN_DEBUG(Client, "Scanner FetchData: Received ScanRPC for table %s with bufferSize %d ",
               name_, static_cast<int>(received.capacity));
    // The order matters: errors that a new try can cure are taken out first, what is left is
    // final, and only a good result has a reply worth reading.
    if (SendsAgain(tables, result, backoff_us)) continue;
    if (!result.ok()) return FailFetch(result);
    if (!TakeReply(tables, buffer, received, record_later)) continue;
    *queued = true;
    TraceIfSlow(started, threshold);
    return 0;
  }
}

// Looks up the tablet that holds the current start key and keeps it in tablet_ for the rest of the
// round. A failed lookup ends the scan, and its code is returned as it is, without the sign
// changes of FailureCode.
int Scanner::LocateTablet(TableClient& tables) {
  Result<std::shared_ptr<const TabletEntry>> entry =
      tables.locator().GetTabletEntry(*table_, request_.startkey());
  if (!entry.ok()) {
    VORN_ERROR(Client, "Unable to get tablet entry for table %s, Unexpected error: %s(%lld).",
               name_, ErrorText(entry.status()), static_cast<long long>(entry.status().code()));
    done_ = true;
    return entry.status().code();
  }
  tablet_ = *std::move(entry);
  if (stream_fetch_) {
    request_.set_msgfetch(true);
  } else {
    request_.clear_msgfetch();
  }
  if (option14_) {
    request_.set_aux14(true);
  } else {
    request_.clear_aux14();
  }
  if (stream_table_) {
    request_.set_isstream(true);
  } else {
    request_.clear_isstream();
  }
  return 0;
}

void Scanner::PrepareRequest(bool callback_road) {
  // Read again for each send, because the table's schema may have been replaced since the last
  // one. A table without a schema leaves the two fields as they were.
  if (const std::shared_ptr<const TableSchema> schema = table_->schema(); schema != nullptr) {
    request_.set_schemavn(schema->version());
    request_.set_tablestamp(schema->cookie());
  }
  if (index_table_) request_.set_siexpectedversion(SIndexInfo::v6dot1);
  // The answer is ignored here; in TakeReply it decides whether the reply's next key is used.
  if (callback_road) MoveScanStartKeyLocked();
}

// True when the loop should go round again. ERANGE gets a fresh lookup and a growing wait, as
// often as it comes; ESTALE gets another try only if the lookup finds a different tablet.
bool Scanner::SendsAgain(TableClient& tables, const Status& result, int64_t& backoff_us) {
  if (result == ERANGE) {
    tables.locator().InvalidateTabletEntry(*table_, *tablet_);
    VORN_DEBUG(Client, "Scanner FetchData: ERANGE during scan for table %s, trying again", name_);
    Sleep(Micros(backoff_us));
    backoff_us = std::min(backoff_us + kRangeBackoffStepUs, kRangeBackoffMaxUs);
    return true;
  }
  if (result == ESTALE) {
    tables.locator().ForgetStaleTablet(*table_, tablet_->fid);
    Result<std::shared_ptr<const TabletEntry>> again =
        tables.locator().GetTabletEntry(*table_, request_.startkey());
    // If the locator still names the tablet that was asked, sending again would change nothing, so
    // ESTALE goes on to FailFetch.
    if (again.ok() && (*again)->fid != Fid::From(request_.tablet())) {
      VORN_DEBUG(Client,
                 "Scanner FetchData: Got ESTALE during scan for table %s, trying again after "
                 "refreshing tablet-map",
                 name_);
      return true;
    }
  }
  return false;
}

// Moves the start key on and turns the reply into a buffer. False means that this tablet had no
// rows and the scan goes on at the next; the buffer is then untouched.
bool Scanner::TakeReply(TableClient& tables, ScanAheadBuffer& buffer, ScanBuffer& received,
                        bool record_later) {
  if (response_.has_filter()) {
    if (!scan_filter_.has_value()) scan_filter_.emplace();
    scan_filter_->MergeFrom(response_.filter());
  }
  const int rows = response_.rows_size();
  VORN_DEBUG(Client, "Scanner FetchData: Scan of table %s received %lld rows memoryadded %d", name_,
             static_cast<long long>(rows), static_cast<int>(received.length));
  {
    const MutexLock view(view_mutex_);
    if (rows > 0) {
      empty_fetches_ = 0;
      expected_size_ = received.length;
      last_payload_ = received.length;
    } else {
      expected_size_ = 0;
      last_payload_ = 0;
      ++empty_fetches_;
    }
  }
  // The start key may already follow from the rows. If not, the reply's next key is used, and a
  // reply without one marks the end of the scan.
  const bool from_next_row = MoveScanStartKeyLocked();
  bool finished = false;
  if (!from_next_row) {
    if (response_.has_nextkey()) {
      request_.set_startkey(response_.nextkey());
    } else {
      VORN_DEBUG(Client, "Scanner FetchData: Finished scanning for table %s", name_);
      done_ = true;
      finished = true;
    }
  }
  // An empty reply at the end of the scan does not stop here, since done_ is set; its buffer is
  // queued like one with rows.
  if (rows == 0 && !done_) {
    VORN_DEBUG(Client,
               "Scanner FetchData: No data returned from current tablet during scan for table "
               "%s, moving to next one.",
               name_);
    return false;
  }

  buffer.buf = std::move(received.bytes);
  buffer.capacity = received.length;
  buffer.mem_size = buffer.capacity;
  if (!received.key.empty()) {
    // The tablet's id is stored with the key because tablet_ may have moved on by the time
    // OpenCurrent opens the rows.
    buffer.sealed = {
        .key = std::move(received.key), .received = received.sealed_length, .tablet = tablet_->fid};
  }
  // Read before the Swap below, which takes the contents out of response_.
  const bool schema_changed = response_.schemachanged();
  if (record_later) {
    std::unique_ptr<ScanResponse> spare;
    {
      const MutexLock view(view_mutex_);
      spare = std::move(spare_described_);
    }
    if (spare == nullptr) spare = std::make_unique<ScanResponse>();
    // The descriptions move into the buffer without a copy, and response_ gets the spare, which
    // RecordCurrentRows cleared, for the next fetch.
    spare->Swap(&response_);
    buffer.described = std::move(spare);
  } else {
    PopulateFetchedRows(buffer, response_);
  }
  if (finished && decoder_ != nullptr) {
    // A stream reader goes on polling from behind the last row it received.
    VORN_DEBUG(Client,
               "FetchData: scan finished for table, changing startkey to one after last "
               "received key.");
    // A decoder rules out record_later, so the rows are recorded by now. Without rows the start
    // key stays where it was.
    if (!buffer.rows.empty()) StartKeyAfterLastRow(buffer);
    // Takes back the end noted above, so that the next fetch is sent instead of returning early.
    done_ = false;
  }
  if (schema_changed) {
    (void)tables.opener().UpdateSchema(*table_);
  }
  return true;
}

// The time covers the whole fetch, with its waits and skipped tablets, while the tablet named is
// the one that answered last. A fetch that takes exactly the threshold is logged.
void Scanner::TraceIfSlow(MonoTime started, int64_t threshold) const {
  if (threshold <= 0) return;
  const int64_t ms = std::chrono::duration_cast<Millis>(Clock::Now() - started).count();
  if (ms >= threshold) {
    VORN_ERROR(Client, "Scanner FetchData for table %s tablet %llu.%llu.%llu took %lld ms", name_,
               tablet_->fid, static_cast<long long>(ms));
  }
}

void Scanner::FlushBeforeFetch() {
  VORN_DEBUG(Client, "Scanner FetchData: Flush before fetch for table %s", name_);
  // The table's recorded put failure stays for its next put or flush to report; it cannot fail the
  // fetch. In the call-back form this parks the fetch's fiber.
  Status flushed;
  // A table without put buffers attached has nothing to flush, and `flushed` keeps its default.
  if (PutBuffers* buffers = table_->inode().FindAttached<PutBuffers>(); buffers != nullptr) {
    flushed = buffers->FlushAndWait();
  }
  VORN_DEBUG(Client, "Scanner FetchData: Flush before fetch for table %s Done err %d", name_,
             flushed.code());
  flush_before_fetch_ = false;
}

// Errors that end here are final for the scanner: done_ keeps later fetches from being sent.
int Scanner::FailFetch(Status result) {
  done_ = true;
  return FailureCode(result, tablet_ != nullptr ? tablet_->fid : Fid{});
}

// Logs the failure and gives the code the caller sees. EACCES, EINVAL, EFBIG and EOPNOTSUPP come
// back negated; ENOSYS and the rest keep their sign, so ESTALE stays ESTALE. OpenCurrent uses it
// as well, with the tablet the buffer came from.
int Scanner::FailureCode(const Status& result, const Fid& tablet) const {
  const auto general = [&] {
    VORN_ERROR(Client,
               "Failed scanner initialization for table %s, Unexpected error: %s(%lld) for fid "
               "%llu.%llu.%llu",
               name_, ErrorText(result), static_cast<long long>(result.code()), tablet);
  };
  switch (result.code()) {
    case EACCES:
      general();
      return -EACCES;
    case EINVAL:
      // On a JSON table this error is returned without a log line.
      if (!json_table_) {
        VORN_ERROR(Client,
                   "Invalid Scan Request for table %s. Terminating Scan on tablet %llu.%llu.%llu",
                   name_, tablet);
      }
      return -EINVAL;
    case EFBIG:
      return -EFBIG;
    case ENOSYS:
      if (stream_fetch_) {
        VORN_ERROR(Client,
                   "Fetch of messages from stream %s failed, %s(%lld), tablet %llu.%llu.%llu",
                   name_, ErrorText(result), static_cast<long long>(result.code()), tablet);
      } else {
        general();
      }
      return ENOSYS;
    case EOPNOTSUPP:
      VORN_ERROR(Client,
                 "Scanner initialization failed since bulkload attribute is set on the table");
      return -EOPNOTSUPP;
    default:
      general();
      return result.code();
  }
}

// Needs a decoder and at least one recorded row.
void Scanner::StartKeyAfterLastRow(const ScanAheadBuffer& buffer) {
  const std::string next = decoder_->Successor(buffer.rows.back().key());
  request_.set_startkey(next);
  VORN_DEBUG(Client, "StartKey:[%s]", Printable(next));
}

// Records first and decompresses second, since DecompressRows walks the recorded rows. Whatever
// the arena grew by on the way is added to mem_size.
void Scanner::PopulateFetchedRows(ScanAheadBuffer& buffer, const ScanResponse& reply) {
  const size_t arena_before = buffer.arena.blocksMemSz();
  RecordRows(buffer, reply, buffer.rows);
  if (stream_table_ && decompress_) DecompressRows(buffer);
  buffer.mem_size += buffer.arena.blocksMemSz() - arena_before;
}

// Makes the records that TakeReply put off. Moving `described` out leaves it null, so a second
// call does nothing.
void Scanner::RecordCurrentRows() {
  if (current_ == nullptr || current_->described == nullptr) return;
  std::unique_ptr<ScanResponse> described = std::move(current_->described);
  const size_t arena_before = current_->arena.blocksMemSz();
  std::vector<ScannedRow> rows;
  RecordRows(*current_, *described, rows);
  const size_t grown = current_->arena.blocksMemSz() - arena_before;
  described->Clear();
  // The records are built outside the view mutex and put in place under it, so a reader holding it
  // sees either none of them or all.
  const MutexLock view(view_mutex_);
  current_->rows = std::move(rows);
  current_->mem_size += grown;
  spare_described_ = std::move(described);
}

// Finds the rows in the payload from lengths alone: they lie back to back, each a key followed by
// its family values. A key of 3 bytes with families of 4 and 5 takes 12, and the next row starts
// right after. No bounds are checked here, so the lengths must fit the payload.
void Scanner::RecordRows(ScanAheadBuffer& buffer, const ScanResponse& reply,
                         std::vector<ScannedRow>& rows) const {
  rows.reserve(reply.rows_size());
  // Depends on `sealed`, which OpenCurrent resets, so a sealed buffer's rows must be recorded
  // before it is opened, or they would be placed from offset 0.
  uint64_t offset = buffer.sealed.has_value() ? kOpenedScanRowsOffset : 0;
  for (const ScanRow& described : reply.rows()) {
    ScannedRow row;
    const int n = described.families_size();
    if (n > 0) {
      // The arrays come from the buffer's arena, so the bare pointers in the row last as long as
      // the buffer does.
      const std::span<int> ids = buffer.arena.NewArray<int>(n);
      const std::span<int> lens = buffer.arena.NewArray<int>(n);
      for (int i = 0; i < n; ++i) {
        ids[i] = static_cast<int>(described.families(i).cfid());
        lens[i] = static_cast<int>(described.families(i).cflen());
        row.value_len += described.families(i).cflen();
      }
      row.family_ids = ids.data();
      row.family_lens = lens.data();
    }
    row.key_len = described.keylen();
    row.num_families = n;
    row.bytes = buffer.buf.get() + offset;
    // Comes last because the decoder is given the row itself, with its lengths and bytes filled
    // in.
    if (decoder_ != nullptr) row.decoder_result = decoder_->Decode(*table_, buffer.arena, row);
    rows.push_back(row);
    offset += row.key_len + row.value_len;
  }
}

// Works in two passes: the first adds up the room needed and looks for compressed values, the
// second builds a new payload and points the rows into it. Keys are copied unchanged.
void Scanner::DecompressRows(ScanAheadBuffer& buffer) {
  uint64_t total = 0;
  bool any = false;
  for (const ScannedRow& row : buffer.rows) {
    total += row.key_len;
    const char* value = row.bytes + row.key_len;
    for (int i = 0; i < row.num_families; ++i) {
      const size_t length = static_cast<size_t>(row.family_lens[i]);
      const Result<UncompressedSize> size = ComputeSizePostUncompression({value, length});
      // Room for the larger of the two: a value that will not decompress is copied as it is.
      total += size.ok() ? std::max(size->size, length) : length;
      any = any || (size.ok() && size->is_compressed);
      value += length;
    }
  }
  // With nothing compressed, the payload and the pointers into it stay as they are.
  if (!any) return;

  const uint64_t room = total + kRowColChunkSize;
  auto rebuilt = std::make_unique_for_overwrite<char[]>(room);
  uint64_t at = 0;
  for (ScannedRow& row : buffer.rows) {
    // Kept because row.bytes is pointed at the new payload before the values are read from the old
    // one.
    const char* from = row.bytes;
    std::copy_n(from, row.key_len, rebuilt.get() + at);
    row.bytes = rebuilt.get() + at;
    at += row.key_len;
    const char* value = from + row.key_len;
    row.value_len = 0;
    for (int i = 0; i < row.num_families; ++i) {
      const size_t length = static_cast<size_t>(row.family_lens[i]);
      const Result<size_t> out =
          DecompressSerializedDoc({value, length}, {rebuilt.get() + at, room - at});
      // One bad value does not stop the others: it is copied as received with its length
      // unchanged, and the row carries the error code.
      if (out.ok()) {
        row.family_lens[i] = static_cast<int>(*out);
      } else {
        std::copy_n(value, length, rebuilt.get() + at);
        row.decoder_result = out.status().code();
      }
      at += static_cast<uint64_t>(row.family_lens[i]);
      row.value_len += static_cast<uint64_t>(row.family_lens[i]);
      // The source moves by the old length and the target by the new one: 10 and 40 for a value
      // that grew from 10 to 40 bytes. `length` was therefore read before family_lens changed.
      value += length;
    }
  }
  // The old payload is freed only now, since the loop was reading from it. capacity keeps the
  // length received, which is what the room is counted by.
  buffer.buf = std::move(rebuilt);
}

// Opens the current buffer's rows in place, once: `sealed` is taken out first, so another call
// returns 0. `locked` says whether the caller already holds lock_, which is needed only to record
// a failure.
int Scanner::OpenCurrent(bool locked) {
  if (current_ == nullptr || !current_->sealed.has_value()) return 0;
  const ScanAheadBuffer::Sealed sealed = *std::move(current_->sealed);
  current_->sealed.reset();
  const Status opened = OpenScanRows(sealed.key, current_->buf.get(), sealed.received,
                                     current_->capacity, sealed.tablet);
  if (opened.ok()) return 0;
  std::unique_lock lock(lock_, std::defer_lock);
  if (!locked) lock.lock();
  const int code = FailureCode(opened, sealed.tablet);
  FailLocked(code);
  return code;
}

int Scanner::UpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                                   size_t length, bool* needs_refill, int* bytes) {
  return UpdateScanAheadBuffer(reply, payload, length, needs_refill, bytes, false);
}

int Scanner::TryUpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                                      size_t length, bool* needs_refill, int* bytes) {
  return UpdateScanAheadBuffer(reply, payload, length, needs_refill, bytes, true);
}

// Queues rows that the caller received itself, as though a fetch had brought them. The payload is
// taken only if there are rows and the checks have passed; after EINVAL or EAGAIN it is still the
// caller's.
int Scanner::UpdateScanAheadBuffer(const ScanResponse& reply, std::unique_ptr<char[]>* payload,
                                   size_t length, bool* needs_refill, int* bytes, bool only_try) {
  if (bytes != nullptr) *bytes = 0;
  if (decoder_ == nullptr) return EINVAL;
  uint64_t described = 0;
  for (const ScanRow& row : reply.rows()) {
    described += row.keylen();
    for (const FamilyValueIndex& family : row.families()) described += family.cflen();
  }
  // RecordRows trusts the lengths, so they must add up to the payload exactly: one row with a key
  // of 3 and families of 4 and 5 needs a length of 12.
  if (described != length) return EINVAL;

  std::unique_lock<WaitingLock> lock(lock_, std::defer_lock);
  if (!only_try) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return EAGAIN;
  }
  response_ = reply;
  clientStats.dbScannedRows.fetch_add(reply.rows_size(), std::memory_order_relaxed);
  clientStats.dbScanReplyCount.fetch_add(reply.numrowsprocessed(), std::memory_order_relaxed);
  VORN_DEBUG(Client,
             "UpdateScanAheadBuffer: Scan of table %s received %lld rows %llu numRowsProcessed",
             name_, static_cast<long long>(reply.rows_size()),
             static_cast<unsigned long long>(reply.numrowsprocessed()));
  std::unique_ptr<ScanAheadBuffer> buffer;
  if (reply.rows_size() > 0) {
    buffer = std::make_unique<ScanAheadBuffer>();
    buffer->buf = std::move(*payload);
    buffer->capacity = length;
    buffer->mem_size = length;
    // Must come before the start key is settled, which may need the last recorded row.
    PopulateFetchedRows(*buffer, reply);
  }
  {
    const MutexLock view(view_mutex_);
    // Three sources in turn: the scanner's own move, the reply's next key, and the key after the
    // last row. With no rows and neither of the first two, the start key stays, and the next fetch
    // asks from the same place.
    bool moved = MoveScanStartKeyLocked();
    if (!moved && reply.has_nextkey()) {
      request_.set_startkey(reply.nextkey());
      moved = true;
    }
    if (buffer != nullptr) {
      empty_fetches_ = 0;
      expected_size_ = length;
      last_payload_ = length;
      if (!moved) {
        VORN_DEBUG(Client,
                   "UpdateScanAheadBuffer: no nextkey, change startkey for next scan to one after "
                   "last received key.");
        StartKeyAfterLastRow(*buffer);
      }
    } else {
      VORN_DEBUG(Client, "UpdateScanAheadBuffer: %d rows fetched, ignore updating buffer.", 0);
      ++empty_fetches_;
      expected_size_ = 0;
      last_payload_ = 0;
    }
  }
  // Outside the scope above, because QueueLocked takes view_mutex_ itself.
  if (buffer != nullptr) QueueLocked(std::move(buffer), bytes);
  if (needs_refill != nullptr) *needs_refill = HasRoomLocked();
  return 0;
}

}  // namespace vorn::fs
