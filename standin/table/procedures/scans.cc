// Scans. A scanner asks for the rows after those it got last, request after request, on one
// connection. While a reply travels and its client reads it, the connection makes the reply to the
// request that its scanner sends next, on a thread of its own, so that this request finds its
// reply made instead of waiting for the tablet's scan. A reply made ahead answers only the very
// request it was made for, from the same caller in the same way, while the store has counted no
// change since the reply read it; every other request is answered afresh.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "proto/dbserver.pb.h"
#include "standin/net/cipher.h"
#include "standin/net/work_thread.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

// What a reply read, so that one made ahead can tell whether it still holds.
struct ScanRead {
  uint64_t changes = 0;  // The store's count of changes when the reply read the tablet.
  Fid table;
  bool policy_encrypts = false;  // The table's policy asks for encryption on secure connections.
  bool sealed = false;
};

// The reply to a scan and the payload to send behind it, plain or sealed under a key of its own.
Status MakeScan(Context& context, bool secure, const fs::ScanRequest& request,
                fs::ScanResponse* reply, Payload* payload, ScanRead* read) {
  // A reply takes rows up to the bytes asked for, so its payload is made that large at once.
  constexpr uint32_t kMostReserved = 16 << 20;
  std::string plain;
  plain.reserve(std::min(request.prefetchbytes(), kMostReserved));
  VORN_TRY(context.CheckServes(request.tablet().cid()));
  VORN_TRY(context.tables.store.ReadTablet(
      Fid::From(request.tablet()),
      [&](const TableRecord& table, const Tablet& tablet, uint64_t changes) {
        *read = {.changes = changes,
                 .table = table.fid,
                 .policy_encrypts = table.attr.policywireencryption()};
        if (table.attr.bulkload()) return Status(EOPNOTSUPP);
        read->sealed = secure && (read->policy_encrypts || WireSecured(context, table.fid));
        // A stream's message rows are kept or skipped whole, by the time of the row.
        const bool min_stamp_on_rows = table.attr.isstream() &&
                                       request.constraint().has_minstamp() &&
                                       !context.tables.settings.scans_ignore_min_stamp;
        return ScanTablet(table, tablet, request, min_stamp_on_rows, context.who, &plain, reply);
      }));
  if (!read->sealed) {
    reply->clear_scankey();
    if (!plain.empty()) payload->emplace_back(std::move(plain));
    return Status::Ok();
  }
  reply->mutable_scankey()->set_key(RandomKey());
  *payload = SealInPlace(reply->scankey().key(), std::move(plain));
  return Status::Ok();
}

// The reply that one connection makes ahead. Its thread alone takes and starts one; the thread of
// its own makes it.
class ScanAhead {
 public:
  // One thread serves one connection, so each connection has its own.
  static ScanAhead& OfThisThread() {
    thread_local ScanAhead ahead;
    return ahead;
  }

  ScanAhead() = default;
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The reply made ahead for `request`, if it still holds: its status, with `reply` and `payload`
  // filled in. A reply made ahead answers once.
  std::optional<Status> Take(Context& context, const fs::ScanRequest& request,
                             fs::ScanResponse* reply, Payload* payload);

  // After the reply to `request`: makes the reply to the request that the same scanner sends next
  // if it goes on from `reply`, once the scanner has asked twice in a row on this connection.
  void Start(Context& context, const fs::ScanRequest& request, const fs::ScanResponse& reply,
             const Status& status);

 private:
  enum class State { kIdle, kQueued, kMaking, kMade };

  bool AnswersLocked(const Context& context, const fs::ScanRequest& asked) const;
  void Make(Shared& tables);
  bool FreeLocked();

  // What the reply is made for: written by the connection's thread while no reply is queued or
  // being made, and read by the thread that makes it.
  fs::ScanRequest request_;
  std::string expected_;  // The request's bytes.
  std::optional<Credentials> caller_;
  NodeId node_ = 0;
  bool is_local_ = false;
  bool secure_ = false;
  bool ignore_min_stamp_ = false;
  uint64_t last_scanner_ = 0;  // Of the last scan request; the connection's thread's only.

  // What is made, written by the thread that makes it while the state is kMaking. The messages are
  // used again, so that a reply made allocates nothing once one like it was made.
  Status status_;
  fs::ScanResponse reply_;
  Payload payload_;
  ScanRead read_;

  std::mutex mutex_;  // Guards the two below.
  std::condition_variable changed_;
  State state_ = State::kIdle;
  bool cancelled_ = false;

  WorkThread thread_{"standin-ahead"};  // Last, so that it ends first.
};

ScanAhead::~ScanAhead() {
  std::unique_lock lock(mutex_);
  cancelled_ = true;  // What is still queued then ends at once.
}

bool ScanAhead::AnswersLocked(const Context& context, const fs::ScanRequest& asked) const {
  return node_ == context.call.node() && is_local_ == context.call.is_local() &&
         secure_ == context.call.secure() && caller_ == context.call.caller() &&
         ignore_min_stamp_ == context.tables.settings.scans_ignore_min_stamp &&
         expected_ == asked.SerializeAsString();
}

void ScanAhead::Make(Shared& tables) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      state_ = State::kIdle;
      changed_.notify_all();
      return;
    }
    state_ = State::kMaking;
  }
  Call call(node_, Slice(), is_local_);
  call.Identify(caller_);
  Context context(tables, call, Kind::kQuery);
  reply_.Clear();
  payload_.clear();
  status_ = MakeScan(context, secure_, request_, &reply_, &payload_, &read_);
  std::lock_guard lock(mutex_);
  state_ = cancelled_ ? State::kIdle : State::kMade;
  if (state_ == State::kMade) ++tables.scans_made_ahead;
  changed_.notify_all();
}

std::optional<Status> ScanAhead::Take(Context& context, const fs::ScanRequest& request,
                                      fs::ScanResponse* reply, Payload* payload) {
  std::unique_lock lock(mutex_);
  if (state_ == State::kIdle) return std::nullopt;
  if (!AnswersLocked(context, request)) {
    if (state_ == State::kMade) {
      state_ = State::kIdle;
    } else {
      cancelled_ = true;
    }
    return std::nullopt;
  }
  changed_.wait(lock, [&] { return state_ == State::kMade || state_ == State::kIdle; });
  if (state_ != State::kMade) return std::nullopt;
  state_ = State::kIdle;
  if (!status_.ok() || read_.changes != context.tables.store.changes() ||
      !context.CheckServes(request.tablet().cid()).ok()) {
    return std::nullopt;
  }
  const bool seals = secure_ && (read_.policy_encrypts || WireSecured(context, read_.table));
  if (seals != read_.sealed) return std::nullopt;
  reply->CopyFrom(reply_);
  *payload = std::move(payload_);
  ++context.tables.scans_answered_ahead;
  return status_;
}

void ScanAhead::Start(Context& context, const fs::ScanRequest& request,
                      const fs::ScanResponse& reply, const Status& status) {
  const uint64_t scanner = request.scannerid();
  const bool again = std::exchange(last_scanner_, scanner) == scanner;
  // A filter's state and a stream's messages move on from reply to reply in ways not foreseen.
  if (!status.ok() || !again || scanner == 0 || reply.rows_size() == 0 || !reply.has_nextkey() ||
      request.has_filter() || request.msgfetch()) {
    return;
  }
  std::unique_lock lock(mutex_);
  if (!FreeLocked()) return;
  request_.CopyFrom(request);
  request_.set_startkey(reply.nextkey());
  request_.SerializeToString(&expected_);
  caller_ = context.call.caller();
  node_ = context.call.node();
  is_local_ = context.call.is_local();
  secure_ = context.call.secure();
  ignore_min_stamp_ = context.tables.settings.scans_ignore_min_stamp;
  state_ = State::kQueued;
  lock.unlock();
  thread_.Post([this, &tables = context.tables] { Make(tables); });
}

// A reply queued or being made that nobody takes ends as soon as it can, and the next is made only
// once it has, so that the connection's thread never waits for one it does not take.
bool ScanAhead::FreeLocked() {
  if (state_ == State::kQueued || state_ == State::kMaking) {
    cancelled_ = true;
    return false;
  }
  state_ = State::kIdle;
  cancelled_ = false;
  return true;
}

Status Scan(Context& context, const fs::ScanRequest& request, fs::ScanResponse* reply) {
  ScanAhead& ahead = ScanAhead::OfThisThread();
  Payload payload;
  std::optional<Status> status = ahead.Take(context, request, reply, &payload);
  if (!status) {
    ScanRead read;
    status = MakeScan(context, context.call.secure(), request, reply, &payload, &read);
  }
  // A reply of many rows has its head written first, so that the client reads it and readies the
  // payload's buffer while the payload is still being written.
  constexpr size_t kHeadApartFrom = 32 << 10;
  if (SizeOf(payload) >= kHeadApartFrom) context.call.SendHeadApart();
  for (Slice& slice : payload) context.call.reply_payload().push_back(std::move(slice));
  ahead.Start(context, request, *reply, *status);
  return *status;
}

}  // namespace

void AddScanProcedures(Procedures& procedures) { procedures.Add(fs::ScanProc, Kind::kQuery, Scan); }

}  // namespace vorn::standin::table
