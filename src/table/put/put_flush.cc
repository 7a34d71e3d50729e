// The flush of a put buffer: its rows in one request, resent, redirected or split by the rows'
// statuses until each row has landed or the flush has failed.

#include <algorithm>
#include <compare>
#include <functional>

#include "base/status_codes.h"
#include "base/trace.h"
#include "client/id_names.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/sleep.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/inode/async_call.h"
#include "file/inode/inode.h"
#include "file/names/cached_paths.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/security.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/core/error_string.h"
#include "table/core/put_wire.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_locator.h"
#include "table/put/put_buffer.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
namespace {

constexpr Duration kFirstBackoff = Millis(100);
constexpr Duration kBackoffStep = Millis(100);
constexpr Duration kLongestBackoff = Seconds(1);

void Pause(Duration& backoff) {
  (void)Sleep(backoff);
  backoff = std::min(backoff + kBackoffStep, kLongestBackoff);
}

enum class RowClass { kSuccess, kRetry, kNewTablet, kFatal };

RowClass ClassOf(int status) {
  switch (status) {
    case 0:
      return RowClass::kSuccess;
    case ENODEV:
    case EAGAIN:
      return RowClass::kRetry;
    case ERANGE:
      return RowClass::kNewTablet;
    default:
      return RowClass::kFatal;
  }
}

// What a row's record takes in wire form, about: its lengths, checksum, delete mark and one family.
constexpr size_t kRecordBytes = 32;

// Eight bytes of a key from `from`, big-endian and padded with zeros.
uint64_t KeyWord(std::string_view key, size_t from) {
  uint64_t word = 0;
  const size_t n = from < key.size() ? std::min<size_t>(key.size() - from, 8) : 0;
  for (size_t i = 0; i < n; ++i) {
    word |= uint64_t{static_cast<unsigned char>(key[from + i])} << (56 - 8 * i);
  }
  return word;
}

// The first sixteen bytes of a key as two numbers: two keys whose prefixes differ compare as the
// keys do, bytes unsigned and a proper prefix first. Keys of up to sixteen bytes that differ
// mostly differ there.
struct KeyPrefix {
  explicit KeyPrefix(std::string_view key) : high(KeyWord(key, 0)), low(KeyWord(key, 8)) {}

  auto operator<=>(const KeyPrefix&) const = default;

  uint64_t high;
  uint64_t low;
};

}  // namespace

// Its request holds all but the rows, whose records go in wire form from the flush's.
struct PutBuffer::Op {
  size_t start_row = 0;
  size_t end_row = 0;
  uint64_t start_off = 0;
  uint64_t end_off = 0;
  TabletEntry tablet;
  PutRequest request;
  PutResponse response;

  int rows() const { return static_cast<int>(end_row - start_row); }
};

Status PutBuffer::FlushWrite() {
  const int status = FlushPut();
  Complete(status);
  return Status(status);
}

void PutBuffer::FlushWriteAsync(Completion done) {
  StartOperation(
      // One that waits for no earlier buffer waits only for its replies, so it may wait its turn.
      {.pool = "FlushPut", .queue = FlushQueue(), .urgent = true, .paced = earlier_.empty()},
      // The completion holds the buffer until both have run.
      [this] {
        flush_ran_ = true;
        flush_status_ = FlushPut();
        return Status(flush_status_);
      },
      [self = shared_from_this(), done = std::move(done)](Status result) mutable {
        // Without a stack the flush never ran: its rows fail with that.
        const int status = self->flush_ran_ ? self->flush_status_ : result.code();
        self->Complete(status);
        done(Status(status));
      });
}

// The operation is only posted to its queue, which completes it on its own stack; a queue
// without a thread would refuse it in place.
bool PutBuffer::StartsWithoutWaiting() const {
  return GlobalDispatch::EnsureServed(FlushQueue()).ok();
}

// The tablet's id mixed, rather than a file's queue: the ids of a table's tablets are often made
// in step, so that the sum that picks a file's queue would put them all on one. A buffer whose
// range has earlier flushes still on their way goes that many queues further, so that the buffers
// of one busy tablet are encoded and sent on several queues at once, while the flushes of a quiet
// one stay on its queue. Rows of one key keep their order whatever the queues: a flush waits for
// the earlier buffers that hold rows of its keys. Read only while earlier_ is as it was marked.
CpuQid PutBuffer::FlushQueue() const {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15;
  const uint64_t id = (uint64_t{tablet_.fid.cid} << 32 | tablet_.fid.cinum) * kMix;
  return VornThreadPool::QueueOfFile(
      0, static_cast<uint32_t>((id >> 32) + static_cast<uint64_t>(earlier_.size())));
}

Status PutBuffer::PreparePutRequest(PutRequest& request, bool json) {
  // By key, bytes compared unsigned and a proper prefix first; rows of one key in the order of
  // their sends, else in the order in which they were buffered. Each row's key is asked for once.
  // Keys whose first sixteen bytes are equal are compared whole.
  struct Sorted {
    KeyPrefix prefix;
    std::string_view key;
    uint64_t send_order;
    ApiCommonPut* row;
  };
  std::vector<Sorted> order;
  order.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string_view key = RowKey(i);
    order.push_back({KeyPrefix(key), key, rows_[i]->sendOrder_, rows_[i]});
  }
  std::ranges::stable_sort(order, [](const Sorted& a, const Sorted& b) {
    if (const auto by_prefix = a.prefix <=> b.prefix; by_prefix != 0) return by_prefix < 0;
    if (const int by_key = a.key.compare(b.key); by_key != 0) return by_key < 0;
    return a.send_order < b.send_order;
  });
  for (size_t i = 0; i < order.size(); ++i) rows_[i] = order[i].row;
  RowPages& pages = sending_->pages;
  pages.Clear();
  pages.Reserve(bytes_used_);
  std::string& records = sending_->records;
  std::vector<RowEnd>& ends = sending_->row_ends;
  records.clear();
  records.reserve(rows_.size() * kRecordBytes);
  ends.clear();
  ends.reserve(rows_.size());
  RowColEncoder encoder(pages.Sink());
  // Each row's record is filled as the message would be, and written out before the next row
  // fills it again.
  CompressedRow rec;
  uint64_t payload = 0;
  bool changelog = false;
  for (ApiCommonPut* row : rows_) {
    rec.Clear();
    changelog |= row->putRequestFlag_;
    const std::string_view key = row->getKey();
    row->AddMSIActionToCompressedRow(&rec, key);
    row->AddMinSnapIdToCompressedRow(&rec, key);
    if (const PreEncodedRow* pre = row->getARow(); pre != nullptr) {
      changelog = true;
      CopyPreEncodedRow(*pre, rec, pages);
    } else if (const Status status = EncodeRowRecord(*row, rec, encoder, pages, json, true);
               !status.ok()) {
      pages.Clear();
      return status;
    }
    AppendPutRecord(rec, records);
    payload += rec.rowlen();
    ends.push_back(
        {.record = records.size(), .payload = payload, .index_row = rec.has_msirowinfo()});
  }
  pages.Trim();
  request.set_ischangelog(changelog);
  return Status::Ok();
}

int PutBuffer::FlushPut() {
  const ScopedIdentity as_user(identity_);
  Table& table = table_->Attached<Table>();
  const std::string name = table.name();
  const int64_t started_ms = Clock::NowMs();

  sending_ = std::make_unique<Sending>();
  std::list<Op> ops;
  Op& head = ops.emplace_back();
  int status = PreparePutRequest(head.request, table.flags().json).code();
  ShowKeys();
  if (status == 0) WaitForEarlierRowsOfItsKeys();
  bool recorded = false;
  if (status != 0) {
    VORN_ERROR(Client, "Failed to prepare put request for table %s", name);
  } else if (const int failure = table.periodic_flush_failure(); failure != 0) {
    // An earlier background flush failed: these rows are not sent, and they are told so, while the
    // record stays for the table's next put or flush.
    status = failure;
    recorded = true;
  } else {
    head.end_row = rows_.size();
    head.end_off = sending_->pages.size();
    head.tablet = tablet_;
    VORN_DEBUG(Client,
               "FlushPut: Sending PutRPC: pbufptr=%p, bytescopied = %lld, rows = %lld fid = "
               "%llu.%llu.%llu",
               this, sending_->pages.size(), rows_.size(), tablet_.fid);
    const bool want_versions =
        std::ranges::any_of(rows_, [](ApiCommonPut* row) { return row->IsMSIGenerateVersionId(); });
    if (want_versions) {
      sending_->msi.resize(rows_.size());
      for (auto& reply : sending_->msi) reply = std::make_unique<MSIPutResponse>();
    }
    status = SendOps(ops);
  }
  if (status != 0 && !recorded) RecordFailure(status);
  // Later buffers of the same keys go from here, and see the failure that was just recorded.
  Land();
  if (sending_->refresh_schema) {
    (void)table_->client().Attached<TableClient>().opener().UpdateSchema(table);
  }
  const int64_t took = Clock::NowMs() - started_ms;
  const int64_t slow = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  if (status == 0 && slow > 0 && took >= slow) {
    VORN_ERROR(Client, "FlushPut for table %s with fid %llu.%llu.%llu took %lld ms", name,
               table_->fid(), took);
  }
  return status;
}

int PutBuffer::SendOps(std::list<Op>& ops) {
  Table& table = table_->Attached<Table>();
  TableClient& tables = table_->client().Attached<TableClient>();
  const std::shared_ptr<const TableSchema> schema = table.schema();
  const bool changelog = ops.front().request.ischangelog();
  Duration backoff = kFirstBackoff;
  for (auto op = ops.begin(); op != ops.end();) {
    op->request.mutable_creds()->CopyFrom(*creds_);
    op->request.set_schemavn(schema != nullptr ? schema->version() : 0);
    op->request.set_ischangelog(changelog);
    op->response.Clear();
    VORN_DEBUG(Client, "FlushPut: Sending putrequest op = %p, tablet %llu.%llu.%llu, rows = %lld",
               &*op, op->tablet.fid, op->rows());
    const std::vector<iovec> iovs = sending_->pages.SliceIovs(op->start_off, op->end_off);
    const Status sent = tables.rows().DBPutRPC(table, op->tablet.fid, op->request, RecordsOf(*op),
                                               &op->response, iovs);
    if (sent.ok() && op->response.schemachanged()) sending_->refresh_schema = true;
    int status = sent.code();
    bool again = false;
    if (status == 0) {
      status = Classify(*op, ops, backoff, &again);
    } else if (status == ESTALE) {
      status = Relocate(*op, &again);
    } else {
      if (status == EOPNOTSUPP) {
        VORN_ERROR(Client,
                   "Cannot perform put operation since the bulkload attribute is set on the table");
      }
      VORN_ERROR(Client,
                 "Error in PutRPC for table %s, error = %s, tablet %llu.%llu.%llu, periodicFlush "
                 "= %lld",
                 table.name(),
                 ErrorString(table, apiCommonGetUserName(creds_->uid()), status,
                             op->response.has_accessresp() ? &op->response.accessresp() : nullptr),
                 op->tablet.fid, 1);
    }
    if (status != 0) return status;
    if (again) continue;
    if (op->response.has_lastupdatetime()) {
      table.set_last_update_time(std::max(table.last_update_time(), op->response.lastupdatetime()));
    }
    backoff = kFirstBackoff;
    op = ops.erase(op);
  }
  return 0;
}

int PutBuffer::Classify(Op& op, std::list<Op>& ops, Duration& backoff, bool* again) {
  Table& table = table_->Attached<Table>();
  const int rows = op.rows();
  if (op.response.rowstatus_size() != rows) {
    VORN_ERROR(Client,
               "Invalid put response for table %s, tablet %llu.%llu.%llu, rows  = %lld, acks = "
               "%lld",
               table.name(), op.tablet.fid, rows, op.response.rowstatus_size());
    return -EINVAL;
  }
  int succeeded = 0;
  int retries = 0;
  int moved = 0;
  for (int i = 0; i < rows; ++i) {
    const int row_status = op.response.rowstatus(i);
    switch (ClassOf(row_status)) {
      case RowClass::kSuccess:
        ++succeeded;
        TakeVersionId(op, i);
        break;
      case RowClass::kRetry:
        ++retries;
        break;
      case RowClass::kNewTablet:
        ++moved;
        break;
      case RowClass::kFatal:
        return FatalRow(op, i, row_status);
    }
  }
  if (succeeded == rows) {
    VORN_DEBUG(Client, "FlushPut: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
               table.name(), op.tablet.fid, rows);
    return 0;
  }
  if (retries == rows) {
    VORN_DEBUG(Client,
               "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off %lld",
               table.name(), op.tablet.fid, std::chrono::duration_cast<Micros>(backoff).count());
    Pause(backoff);
    *again = true;
    return 0;
  }
  if (moved == rows) {
    VORN_DEBUG(Client,
               "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again with updated tablet "
               "for ERANGE",
               table.name(), op.tablet.fid);
    *again = true;
    return LookUpAgain(op, op.start_row, backoff, &op.tablet);
  }
  VORN_DEBUG(Client,
             "FlushPut: table %s, tablet %llu.%llu.%llu, ERANGE/ErrContainerNotOnNode /+ EAGAIN "
             "[success = %lld, retry = %lld, erange = %lld ] rows = %lld, rstatus = %lld",
             table.name(), op.tablet.fid, succeeded, retries, moved, rows, 0);
  return SplitOp(op, ops, backoff);
}

void PutBuffer::TakeVersionId(const Op& op, int index) {
  const size_t row = op.start_row + index;
  if (sending_->msi.empty() || !rows_[row]->IsMSIGenerateVersionId()) return;
  // A reply may carry fewer entries than rows; a missing one means no version id.
  if (index >= op.response.msiresponses_size()) return;
  const MSIPutResponse& entry = op.response.msiresponses(index);
  if (!entry.has_versionid()) return;
  VORN_DEBUG(DB, "MSIPut GenVersionId splitop index:%d real index:%d versionId%s", index, row,
             entry.versionid());
  sending_->msi[row]->CopyFrom(entry);
}

int PutBuffer::FatalRow(const Op& op, int index, int row_status) {
  Table& table = table_->Attached<Table>();
  int status = EINVAL;
  if (row_status == EACCES) {
    status = EACCES;
    VORN_ERROR(Client, "Table %s, %s, tablet %llu.%llu.%llu, row #%lld", table.name(),
               ErrorString(table, apiCommonGetUserName(creds_->uid()), EACCES,
                           op.response.has_accessresp() ? &op.response.accessresp() : nullptr),
               op.tablet.fid, index);
  } else if (row_status == EINVAL) {
    VORN_ERROR(Client, "Invalid Put request for table %s,  tablet %llu.%llu.%llu, Row = %lld.",
               table.name(), op.tablet.fid, index);
  } else {
    VORN_ERROR(Client,
               "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row #%lld",
               table.name(), op.tablet.fid, row_status, index);
  }
  VORN_ERROR(Client, "FlushPut: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld",
             table.name(), op.tablet.fid, status);
  return status;
}

int PutBuffer::LookUpAgain(const Op& op, size_t row, Duration& backoff, TabletEntry* out) {
  Table& table = table_->Attached<Table>();
  TabletLocator& locator = table_->client().Attached<TableClient>().locator();
  locator.InvalidateTabletEntry(table, op.tablet);
  Pause(backoff);
  return LookUp(row, out);
}

int PutBuffer::LookUp(size_t row, TabletEntry* out) {
  Table& table = table_->Attached<Table>();
  TabletLocator& locator = table_->client().Attached<TableClient>().locator();
  const Result<std::shared_ptr<const TabletEntry>> found =
      locator.GetTabletEntry(table, RowKey(row));
  if (!found.ok()) return found.code();
  *out = **found;
  return 0;
}

void PutBuffer::ShowKeys() {
  {
    const MutexLock lock(mutex_);
    owner_.keys_in_flight_.Add(KeyHashes());
    keys_counted_ = true;
    keys_shown_ = true;
  }
  progressed_.NotifyAll();
}

void PutBuffer::WaitForEarlierRowsOfItsKeys() {
  if (earlier_.empty()) return;
  // Once every earlier buffer counts its keys (or has landed), a hash of this buffer's held only
  // once is held by nobody else.
  for (const std::shared_ptr<PutBuffer>& earlier : earlier_) earlier->AwaitKeysShown();
  if (owner_.keys_in_flight_.AnyHeldTwice(key_hashes_)) {
    std::vector<KeyHash> mine = key_hashes_;
    std::ranges::sort(mine, {}, &KeyHash::hash);
    for (const std::shared_ptr<PutBuffer>& earlier : earlier_) earlier->HoldBack(*this, mine);
  }
  earlier_.clear();
}

void PutBuffer::AwaitKeysShown() {
  MutexLock lock(mutex_);
  progressed_.Wait(lock, [this] { return keys_shown_ || landed_; });
}

// Whether a row of this buffer may overtake a row of `later`'s key: until its rows have landed.
void PutBuffer::HoldBack(const PutBuffer& later, std::span<const KeyHash> hashes) {
  MutexLock lock(mutex_);
  progressed_.Wait(lock, [this] { return keys_shown_ || landed_; });
  if (landed_ || !later.SharesAKeyWith(hashes, *this)) return;
  VORN_DEBUG(Client, "FlushPut: buffer %p waits for buffer %p, which holds rows of its keys",
             &later, this);
  progressed_.Wait(lock, [this] { return landed_; });
}

const std::vector<KeyHash>& PutBuffer::KeyHashes() {
  if (key_hashes_made_) return key_hashes_;
  key_hashes_made_ = true;
  // The rows are sorted, so a key put more than once is entered once.
  key_hashes_.reserve(rows_.size());
  std::string_view previous;
  for (size_t row = 0; row < rows_.size(); ++row) {
    const std::string_view key = RowKey(row);
    if (row > 0 && key == previous) continue;
    previous = key;
    key_hashes_.push_back({std::hash<std::string_view>()(key), row});
  }
  return key_hashes_;
}

bool PutBuffer::SharesAKeyWith(std::span<const KeyHash> hashes, PutBuffer& other) const {
  const size_t mine = rows_.size();
  const size_t theirs = other.rows_.size();
  if (mine == 0 || theirs == 0 || RowKey(mine - 1) < other.RowKey(0) ||
      other.RowKey(theirs - 1) < RowKey(0)) {
    return false;
  }
  // The keys' hashes, both sorted, walked side by side; keys of equal hashes are compared.
  const std::span<const KeyHash> left = hashes;
  std::vector<KeyHash> right = other.KeyHashes();
  std::ranges::sort(right, {}, &KeyHash::hash);
  for (size_t a = 0, b = 0; a < left.size() && b < right.size();) {
    const uint64_t hash = left[a].hash;
    if (hash < right[b].hash) {
      ++a;
    } else if (right[b].hash < hash) {
      ++b;
    } else {
      const size_t a_from = a;
      const size_t b_from = b;
      while (a < left.size() && left[a].hash == hash) ++a;
      while (b < right.size() && right[b].hash == hash) ++b;
      for (size_t x = a_from; x < a; ++x) {
        for (size_t y = b_from; y < b; ++y) {
          if (RowKey(left[x].row) == other.RowKey(right[y].row)) return true;
        }
      }
    }
  }
  return false;
}

void PutBuffer::Land() {
  earlier_.clear();
  {
    const MutexLock lock(mutex_);
    if (landed_) return;
    landed_ = true;
    if (keys_counted_) owner_.keys_in_flight_.Remove(key_hashes_);
    keys_counted_ = false;
  }
  progressed_.NotifyAll();
}

std::string_view PutBuffer::RowKey(size_t row) const {
  ApiCommonPut* put = rows_[row];
  const PreEncodedRow* pre = put->getARow();
  if (pre == nullptr || pre->iovs.empty()) return put->getKey();
  return {static_cast<const char*>(pre->iovs[0].iov_base),
          std::min<size_t>(pre->iovs[0].iov_len, pre->record->keylen())};
}

int PutBuffer::SplitOp(Op& op, std::list<Op>& ops, Duration& backoff) {
  Table& table = table_->Attached<Table>();
  Op* open = nullptr;
  const auto close = [&](size_t end_row) {
    open->end_row = end_row;
    open->end_off = PayloadStart(end_row);
    VORN_DEBUG(Client,
               "FlushPut: Table %s, tablet %llu.%llu.%llu, splitop end: op=%p, endrow = %lld, "
               "endoff = %lld",
               table.name(), open->tablet.fid, open, open->end_row, open->end_off);
    open = nullptr;
  };
  for (int i = 0; i < op.rows(); ++i) {
    const size_t row = op.start_row + i;
    const int row_status = op.response.rowstatus(i);
    if (row_status == 0) {
      if (open != nullptr) close(row);
    } else {
      if (open == nullptr) {
        open = &ops.emplace_back();
        open->start_row = row;
        open->start_off = PayloadStart(row);
        if (row_status == ERANGE) {
          if (const int rc = LookUpAgain(op, row, backoff, &open->tablet); rc != 0) return rc;
        } else {
          open->tablet = op.tablet;
        }
        VORN_DEBUG(Client,
                   "splitop start for table %s, tablet %llu.%llu.%llu, op=%p, startrow = %lld, "
                   "startoff = %lld, rstatus = %lld",
                   table.name(), open->tablet.fid, open, open->start_row, open->start_off,
                   row_status);
      }
    }
  }
  if (open != nullptr) close(op.end_row);
  return 0;
}

uint64_t PutBuffer::PayloadStart(size_t row) const {
  return row == 0 ? 0 : sending_->row_ends[row - 1].payload;
}

PutRecords PutBuffer::RecordsOf(const Op& op) const {
  const std::vector<RowEnd>& ends = sending_->row_ends;
  const auto start = [&](size_t row) { return row == 0 ? 0 : ends[row - 1].record; };
  const size_t from = start(op.start_row);
  return {.wire = std::string_view(sending_->records).substr(from, start(op.end_row) - from),
          .count = op.rows(),
          .index_rows = std::any_of(ends.begin() + op.start_row, ends.begin() + op.end_row,
                                    [](const RowEnd& end) { return end.index_row; })};
}

int PutBuffer::Relocate(Op& op, bool* again) {
  Table& table = table_->Attached<Table>();
  TabletLocator& locator = table_->client().Attached<TableClient>().locator();
  locator.ForgetStaleTablet(table, op.tablet.fid);
  TabletEntry found;
  if (const int rc = LookUp(op.start_row, &found); rc != 0) return rc;
  if (found.fid == op.tablet.fid) return ESTALE;
  VORN_DEBUG(Client,
             "FlushPut: Table %s, old tablet %llu.%llu.%llu, Retrying op again with updated "
             "tablet%llu.%llu.%llu",
             table.name(), op.tablet.fid, found.fid);
  op.tablet = std::move(found);
  *again = true;
  return 0;
}

void PutBuffer::RecordFailure(int status) {
  Table& table = table_->Attached<Table>();
  if (std::abs(status) == ESTALE) {
    table_->client().Attached<CachedPaths>().DeletePathFromCache(table.name());
  }
  if (plain_rows_ && !stream_rows_) {
    VORN_ERROR(Client, "Marking Flush-failed for table %s", table.name());
    table.set_periodic_flush_failed(status);
  }
}

void PutBuffer::Complete(int status) {
  Land();  // Also for a flush that never ran.
  // Whether each row is the buffer's to destroy is read before any completion runs: one may free
  // the rows that its caller keeps.
  std::vector<bool> keep(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) keep[i] = !rows_[i]->shouldBeFreedDuringFlush();

  if (async_rows_ || buffered_rows_) CallBack(status, keep);
  if (stream_rows_) {
    for (ApiCommonPut* row : rows_) {
      if (row->getARow() != nullptr) row->gatewayCallback(status);
    }
  }
  // The flush's own rows go before anybody who waits for it is told.
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!keep[i]) delete rows_[i];
  }
  rows_.clear();
  key_hashes_.clear();
  sending_.reset();
  flush_err_ = status;
  owner_.ReleaseController(*this);
  owner_.MarkPutBufferClean(*this);
}

void PutBuffer::CallBack(int status, const std::vector<bool>& keep) {
  Table& table = table_->Attached<Table>();
  const std::shared_ptr<const TableSchema> schema = table.schema();
  const uint64_t version = schema != nullptr ? schema->version() : 0;
  ApiCommonPut* first = nullptr;
  ApiCommonPut* last = nullptr;
  int count = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    ApiCommonPut* row = rows_[i];
    const uint8_t kind = row->getType();
    if (!put_kind::IsAsync(kind) && !put_kind::IsBuffered(kind)) continue;
    if (last != nullptr) last->setNext(row);
    if (first == nullptr) first = row;
    last = row;
    ++count;
    row->setSchemaVn(version);
    if (sending_ != nullptr && !sending_->msi.empty() && row->IsMSIGenerateVersionId()) {
      row->ProcessMSIPutResponse(sending_->msi[i].get(), version);
    }
  }
  if (last != nullptr) last->setNext(nullptr);
  VORN_DEBUG(Client, "FlushPut: Table %s, Found %lld async rows issuing callbacks", table.name(),
             count);
  if (first != nullptr) {
    // Rows whose completions go to the high-priority pool go there together.
    const VornThreadPool::HighPriBatch together;
    first->callBack(status);
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!keep[i]) rows_[i]->releaseAsyncBufferedInternalReference();
  }
}

}  // namespace vorn::fs
