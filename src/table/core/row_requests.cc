/*
 * Sends puts, gets, scans and multi-tablet gets of table rows to the servers and takes in the rows
 * that come back. The synchronous calls share one shape: they fill a RequestOptions with hooks,
 * and TableCall runs the attempts. `prepare` sets up the payload of an attempt, and `intercept`
 * looks at its outcome before the retry policy does. For reads, a ReplyPayload ties the two hooks
 * together: its placer receives the bytes, and CheckPlaced compares them with the reply's row
 * descriptors. Decryption comes after TableCall has returned, and DBScanAsync runs the synchronous
 * scan as a started operation.
 */
#include "table/core/row_requests.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/iov_array.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_call.h"
#include "client/client_handle.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/inode/inode.h"
#include "security/encryption.h"
#include "table/core/row_payload.h"
#include "table/core/row_security.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

// A sent attempt that got no answer. Only a call that the server rejected is known not to have
// been carried out: a ticket's failure also ends the calls that went before it on the connection.
bool WentUnanswered(const Status& transport) { return !transport.ok() && transport != ENOSYS; }

// Rows with object-store index row information go to the index service, whether the request holds
// them or they travel in wire form.
const TableOp& GetProgAndProcId(const PutRequest& request, const PutRecords& records) {
  // One index row is enough to send the whole request to the index service. Rows in wire form are
  // not looked at here, so for them the caller's `index_rows` flag has to be right.
  const bool index_rows =
      records.index_rows || std::ranges::any_of(request.rows(), [](const CompressedRow& row) {
        return row.has_msirowinfo();
      });
  return index_rows ? kIndexPutOp : kPutOp;
}

}  // namespace

// For rows held by the request itself: the count comes from the message, and GetProgAndProcId
// finds index rows by looking at them.
Status RowRequests::DBPutRPC(Table& table, const Fid& tablet, PutRequest& request,
                             PutResponse* reply, std::span<const iovec> payload, bool* no_server,
                             bool* unanswered) {
  const PutRecords records = {.count = request.rows_size()};
  return Put(table, tablet, request, records, false, reply, payload, no_server, unanswered);
}

// For rows already in wire form: `records` supplies their count, their bytes and the index flag,
// and Put composes the request's body around them.
Status RowRequests::DBPutRPC(Table& table, const Fid& tablet, PutRequest& request,
                             const PutRecords& records, PutResponse* reply,
                             std::span<const iovec> payload, bool* no_server, bool* unanswered) {
  return Put(table, tablet, request, records, true, reply, payload, no_server, unanswered);
}

// Common path of both DBPutRPC overloads. It changes the caller's request: the tablet is set here,
// and the encrypted length and key are set when the rows are sealed. The hooks refer to this
// frame's locals, which is sound because TableCall waits for the attempts.
Status RowRequests::Put(Table& table, const Fid& tablet, PutRequest& request,
                        const PutRecords& records, bool in_wire_form, PutResponse* reply,
                        std::span<const iovec> payload, bool* no_server, bool* unanswered) {
  VorClient& client = tables_.client();
  tablet.CopyTo(request.mutable_tablet());
  const TableOp& op = GetProgAndProcId(request, records);
  const std::string name = table.name();
  const int rows = records.count;
  VORN_DEBUG(Client, "-- Enter DBPutRPC -- table %s tablet %llu.%llu.%llu rows %d", name, tablet,
             rows);

  // Lives outside the hooks so that a retry finds the pages and key of the first sealed attempt.
  RequestPayload rows_payload(payload);
  std::string body;  // Of the request in wire form, for each attempt.
  // Runs inside ForAttempt, and so before ComposePutBody: the composed body then already holds the
  // encrypted length and the key.
  const RequestPayload::SealFields seal = [&request](uint32_t length, std::string_view key) {
    request.set_encryptedlen(length);
    request.mutable_putkey()->set_key(std::string(key));
  };

  // Cleared once per call and not per attempt. After one attempt has gone unanswered the flag
  // stays true, even if a later attempt gets a reply, since the earlier one may have been carried
  // out.
  if (unanswered != nullptr) *unanswered = false;
  int sends = 0;
  RequestOptions options = {
      .add_credentials = false,
      .no_server_line =
          [&] {
            VORN_ERROR(Client, "DBPutRPC failed on table %s, no server found for cid %llu", name,
                       tablet.cid);
          },
      .slow_line =
          [&](RpcBinding* peer, int64_t millis) {
            VORN_ERROR(Client, "PutRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
                       name, PeerName{peer}, tablet, millis);
          },
      .prepare = [&](Attempt& attempt) -> Status {
        // Must come before the body is composed, as sealing writes into the request. A failure
        // here returns from the hook before the rows are counted as sent.
        VORN_ASSIGN(
            attempt.rpc.payload,
            rows_payload.ForAttempt(attempt.binding, WantsEncryptedRows(client, table), seal));
        // Composed again for each attempt, because the request's fields may have changed since the
        // last one. `body` is declared outside the hook so that the bytes stay valid after it
        // returns.
        if (in_wire_form) {
          ComposePutBody(request, records.wire, body);
          attempt.rpc.serialized = body;
        }
        // Counts by attempt, not by call: a put of 10 rows that is prepared three times adds 30.
        clientStats.dbRowsSent.fetch_add(rows, std::memory_order_relaxed);
        return Status::Ok();
      },
      .intercept =
          [&](const Attempt& attempt, Outcome& outcome) {
            // An attempt that the loop did not send leaves the count of sends as it was.
            const bool sent = std::exchange(sends, attempt.sends) != attempt.sends;
            // `sends` holds the count seen at the previous outcome. If it was 1 and the attempt
            // now says 2, this attempt went out; if it still says 1, the outcome arose without a
            // send and says nothing about whether the rows were applied.
            if (sent && unanswered != nullptr && WentUnanswered(outcome.transport)) {
              *unanswered = true;
            }
            // A reply that succeeds as a whole can still carry ENODEV for single rows. One such
            // row is enough to report the server to the cid cache; the row statuses stay in the
            // reply for the caller. The `true` marks the access as an update, where DBGetRPC
            // passes the attempt's own flag.
            if (outcome.status().ok()) {
              const auto& statuses = reply->rowstatus();
              if (std::ranges::find(statuses, ENODEV) != statuses.end()) {
                client.cid_cache().HandleEnodevForCid(tablet.cid, true, attempt.server);
              }
            }
            return Interception::kAskPolicy;
          },
      .refresh_attributes = RefreshAttributes(client, table),
      .table_path = name.c_str(),
  };
  const Status result = TableCall(client, op, tablet, request, reply,
                                  {.request = std::move(options), .no_server = no_server});
  VORN_DEBUG(Client, "-- Exit DBPutRPC -- table %s tablet %llu.%llu.%llu rows %d, %s(%d)", name,
             tablet, rows, ErrorText(result), result.code());
  return result;
}

}  // namespace vorn::fs

namespace vorn::fs {
namespace {

// The family values of the rows of a get that were found, which must lie inside the payload.
Result<uint64_t> DescribedGet(const GetResponse& reply) {
  // Takes two passes, because a row's range can be judged only once the total is known. With found
  // rows of 100 and 50 bytes the total is 150: the second row may start at 100, but at 120 it
  // would end at 170 and the reply is refused.
  uint64_t plain = 0;
  for (const GetResponse::Row& row : reply.rows()) {
    // A row with a non-zero status adds nothing, so a get whose rows were all missing describes a
    // payload of 0 bytes.
    if (row.status() != 0) continue;
    uint64_t length = 0;
    for (const FamilyValueIndex& family : row.families()) length += family.cflen();
    plain += length;
  }
  for (const GetResponse::Row& row : reply.rows()) {
    if (row.status() != 0) continue;
    uint64_t length = 0;
    for (const FamilyValueIndex& family : row.families()) length += family.cflen();
    // The sum is taken in 64 bits, so that a large offset cannot wrap round and pass. A row
    // without values is let through whatever its offset, as it has no bytes to read.
    if (length > 0 && uint64_t{row.offset()} + length > plain) return Status(EINVAL);
  }
  return plain;
}

// In a scan the keys travel in the payload together with the values: a row with a 10-byte key and
// families of 20 and 30 bytes accounts for 60. Rows carry no offset that is checked here, so the
// total is the whole test.
Result<uint64_t> DescribedScan(const ScanResponse& reply) {
  uint64_t plain = 0;
  for (const ScanRow& row : reply.rows()) {
    plain += row.keylen();
    for (const FamilyValueIndex& family : row.families()) plain += family.cflen();
  }
  return plain;
}

// Ends a request whose reply payload did not fit its rows, without sending it again.
Interception CheckPlaced(ReplyPayload& placed, Outcome& outcome) {
  // The descriptors mean something only in a successful reply; a failed attempt goes to the retry
  // policy unchanged.
  if (!outcome.status().ok()) return Interception::kAskPolicy;
  if (const Status fits = placed.Check(); !fits.ok()) {
    // Replaces the reply's own status, so that the caller sees EINVAL instead of the server's
    // success.
    outcome.reply = fits;
    return Interception::kFinish;
  }
  return Interception::kAskPolicy;
}

}  // namespace

// Writes `out` only when the call succeeds and a payload came; otherwise it keeps what the caller
// put there, so the caller should start with an empty one. The bytes belong to `arena` and last as
// long as its memory does.
Status RowRequests::DBGetRPC(Table& table, const Fid& tablet, GetRequest& request,
                             GetResponse* reply, iovec* out, Arena& arena, bool* no_server) {
  VorClient& client = tables_.client();
  tablet.CopyTo(request.mutable_tablet());
  const std::string name = table.name();
  VORN_DEBUG(Client, "-- Enter DBGetRPC -- table %s, userid %llu", name,
             static_cast<unsigned long long>(request.creds().uid()));

  // The callbacks hold the reply's pointer and read it when they are called, by which time the
  // reply has been parsed. Whether the payload is encrypted is told by the presence of the key
  // alone.
  ReplyPayload placed([reply] { return DescribedGet(*reply); },
                      [reply] { return reply->has_getkey(); },
                      [&arena](size_t size) { return arena.Allocate(size); });
  RequestOptions options = {
      .no_server_line =
          [&] {
            VORN_ERROR(Client,
                       "Get failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
                       name, tablet.cid, tablet);
          },
      .slow_line =
          [&](RpcBinding* peer, int64_t millis) {
            VORN_ERROR(Client, "GetRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
                       name, PeerName{peer}, tablet, millis);
          },
      .prepare =
          [&](Attempt& attempt) {
            // A fresh placer for each attempt resets the payload's state, so a retry is not judged
            // by the sizes of the reply before it.
            attempt.rpc.place_payload = placed.Placer();
            attempt.rpc.always_place = true;
            return Status::Ok();
          },
      .intercept =
          [&](const Attempt& attempt, Outcome& outcome) {
            const Interception checked = CheckPlaced(placed, outcome);
            // Rows are looked at only after the payload has passed its check. The first ENODEV is
            // enough, since every row of this request belongs to the same tablet and thus the same
            // container.
            if (checked == Interception::kAskPolicy && outcome.status().ok()) {
              for (const GetResponse::Row& row : reply->rows()) {
                if (row.status() == ENODEV) {
                  client.cid_cache().HandleEnodevForCid(tablet.cid, attempt.is_update,
                                                        attempt.server);
                  break;
                }
              }
            }
            return checked;
          },
      .refresh_attributes = RefreshAttributes(client, table),
      .table_path = name.c_str(),
  };
  Status result = TableCall(client, kGetOp, tablet, request, reply,
                            {.request = std::move(options), .no_server = no_server});
  if (result.ok() && placed.bytes() != nullptr) {
    if (reply->has_getkey()) {
      // The plain rows get a second block of the arena, of the size that the descriptors gave; the
      // encrypted bytes stay in the first.
      char* plain = arena.Allocate(placed.plain_size());
      const Result<size_t> opened = placed.Decrypt(reply->getkey().key(), plain);
      if (!opened.ok()) {
        VORN_ERROR(Client,
                   "DBGetRPC: Decryption failed with error %lld; iovec length %lld, buffer length "
                   "%lld, returned length %d",
                   static_cast<long long>(opened.status().code()),
                   static_cast<long long>(placed.received()),
                   static_cast<long long>(placed.plain_size()), 0);
        result = opened.status();
      } else if (*opened != placed.plain_size()) {
        // The descriptors were checked against plain_size(), so a shorter result would leave rows
        // pointing at bytes that were never written.
        VORN_ERROR(Client,
                   "DBGetRPC: Decryption returned unexpected length; expected %d, received %d",
                   static_cast<int>(placed.plain_size()), static_cast<int>(*opened));
        result = Status(EINVAL);
      } else {
        *out = {plain, placed.plain_size()};
      }
    } else {
      *out = {placed.bytes(), placed.received()};
    }
  }
  VORN_DEBUG(Client, "-- Exit DBGetRPC -- table %s, error = %s(%lld)", name, ErrorText(result),
             static_cast<long long>(result.code()));
  return result;
}

// Leaves the rows in `buffer` in one of two states. Normally they are plain, at the start of the
// buffer, with `length` as their size. With `open_later` and an encrypted reply they are still
// sealed: `key` and `sealed_length` are then set, and the reader must pass them to OpenScanRows
// first.
Status RowRequests::DBScanRPC(Table& table, const Fid& tablet, ScanRequest& request,
                              ScanResponse* reply, std::vector<RpcBinding*>* servers,
                              ScanBuffer& buffer, bool* no_server) {
  VorClient& client = tables_.client();
  tablet.CopyTo(request.mutable_tablet());
  const std::string name = table.name();
  VORN_DEBUG(Client, "-- Enter DBScanRPC -- table %s", name);
  // Emptied before the call, so that a failed scan does not leave the servers of an earlier one.
  if (servers != nullptr) servers->clear();

  ReplyPayload placed(
      [reply] { return DescribedScan(*reply); }, [reply] { return reply->has_scankey(); },
      [&buffer](size_t size) {
        // The buffer only grows, and its old content is not copied, so pointers into it from an
        // earlier scan end here. A buffer of 64 KiB is replaced for a reply of 100 KiB, and the
        // new one then serves a later reply of 10 KiB.
        if (buffer.capacity < size) {
          VORN_DEBUG(Client,
                     "SetupScanIovArg: received %lld bytes from server which is "
                     "more than %lld bytes previously allocated; freeing buffer "
                     "at (%p)",
                     static_cast<long long>(size), static_cast<long long>(buffer.capacity),
                     static_cast<void*>(buffer.bytes.get()));
          buffer.bytes = std::make_unique_for_overwrite<char[]>(size);
          buffer.capacity = size;
        }
        return buffer.bytes.get();
      });
  RequestOptions options = {
      .no_server_line =
          [&] {
            VORN_ERROR(Client,
                       "Scan failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
                       name, tablet.cid, tablet);
          },
      .slow_line =
          [&](RpcBinding* peer, int64_t millis) {
            VORN_ERROR(Client,
                       "ScanRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms", name,
                       PeerName{peer}, tablet, millis);
          },
      .prepare =
          [&](Attempt& attempt) {
            attempt.rpc.place_payload = placed.Placer();
            return Status::Ok();
          },
      .intercept = [&](const Attempt&, Outcome& outcome) { return CheckPlaced(placed, outcome); },
      .refresh_attributes = RefreshAttributes(client, table),
      .table_path = name.c_str(),
  };
  Status result = TableCall(client, kScanOp, tablet, request, reply,
                            {.request = std::move(options), .no_server = no_server});
  // A buffer is reused between scans, so the marks of an earlier sealed reply must go; otherwise
  // plain rows would look as if they still had to be opened.
  buffer.key.clear();
  buffer.sealed_length = 0;
  if (result.ok()) {
    // A successful reply without a payload has null bytes, and the length must then be 0 and not
    // that of the scan before.
    buffer.length = placed.bytes() != nullptr ? placed.received() : 0;
    clientStats.dbScannedRows.fetch_add(reply->rows_size(), std::memory_order_relaxed);
    clientStats.dbScanReplyCount.fetch_add(reply->numrowsprocessed(), std::memory_order_relaxed);
  }
  if (result.ok() && placed.bytes() != nullptr && reply->has_scankey()) {
    // Opening is left to whoever reads the buffer. `length` already gives the plain size, while
    // `sealed_length` says how many bytes there are to decrypt.
    if (buffer.open_later) {
      buffer.key = reply->scankey().key();
      buffer.sealed_length = placed.received();
      buffer.length = placed.plain_size();
    } else {
      // Opened where it lies, and moved to the start of the buffer.
      result = OpenScanRows(reply->scankey().key(), placed.bytes(), placed.received(),
                            placed.plain_size(), tablet);
      if (result.ok()) {
        // Source and destination can overlap, as they lie only kOpenedScanRowsOffset bytes apart,
        // which is why this is a memmove and not a memcpy.
        std::memmove(placed.bytes(), placed.bytes() + kOpenedScanRowsOffset, placed.plain_size());
        buffer.length = placed.plain_size();
      }
    }
  }
  // The list of servers is an extra: if the lookup fails, `servers` stays empty and the scan still
  // succeeds.
  if (result.ok() && servers != nullptr) {
    if (Result<std::vector<RpcBinding*>> all = client.cid_cache().GetAllBindings(tablet.cid, true);
        all.ok()) {
      *servers = *std::move(all);
    }
  }
  VORN_DEBUG(Client, "-- Exit DBScanRPC -- table %s, error = %s(%lld)", name, ErrorText(result),
             static_cast<long long>(result.code()));
  return result;
}

// Decrypts within the buffer that holds the encrypted bytes. The plain rows begin
// kOpenedScanRowsOffset bytes after `sealed`, not at it, so the buffer must be writable and have
// room for that offset plus `plain` bytes. Afterwards the encrypted form must be taken as
// overwritten, and a second call on the same bytes is not possible.
Status OpenScanRows(std::string_view key, char* sealed, size_t received, size_t plain,
                    const Fid& tablet) {
  const Result<size_t> opened = Decrypt(key, std::string_view(sealed, received),
                                        std::span<char>(sealed + kOpenedScanRowsOffset, plain));
  if (!opened.ok()) {
    VORN_ERROR(Client,
               "DBScanRPC: Decryption failed with error %lld; iovec length %lld, buffer length "
               "%lld, returned length %d for fid %llu.%llu.%llu",
               static_cast<long long>(opened.status().code()), static_cast<long long>(received),
               static_cast<long long>(plain), 0, tablet);
    return opened.status();
  }
  if (*opened != plain) {
    VORN_ERROR(Client,
               "DBScanRPC: Decryption returned unexpected length; expected %d, received %d for "
               "fid %llu.%llu.%llu",
               static_cast<int>(plain), static_cast<int>(*opened), tablet);
    return Status(EINVAL);
  }
  return Status::Ok();
}

// The request, reply, `servers` and `buffer` are held by reference or pointer, so the caller must
// keep them alive and untouched until `done` runs. The tablet id is copied, and the table is held
// by the pin that moves into the job.
void RowRequests::DBScanAsync(InodePin table, const Fid& tablet, ScanRequest& request,
                              ScanResponse* reply, std::vector<RpcBinding*>* servers,
                              ScanBuffer& buffer, ScanCallback done, void* arg) {
  // Has to be read before the pin is moved into the job below; after that `table` can no longer be
  // used here.
  const CpuQid queue = QueueOf(table->fid());
  // Shared by the job, which has DBScanRPC set it, and by the completion, which reads it after
  // this function's frame is gone.
  auto no_server = std::make_shared<bool>(false);
  StartOperation(
      {.pool = "DBScanAsync", .queue = queue, .callback_arg = arg},
      [this, table = std::move(table), tablet, &request, reply, servers, &buffer, no_server] {
        return DBScanRPC(table->Attached<Table>(), tablet, request, reply, servers, buffer,
                         no_server.get());
      },
      [use = ClientHandle(tables_.client()), done, arg, no_server](Status result) {
        // The flag goes into SignedResult along with the status, as the callback gets a single
        // int. With a null `done` the result is dropped.
        if (done != nullptr) done(arg, static_cast<int>(SignedResult(result, *no_server)));
      });
}

// The cast is unchecked, so `response` must point to a ScanResponse. Null gives -1 in place of a
// status.
int RowRequests::ScanRespStatus(const void* response) {
  if (response == nullptr) return -1;
  return static_cast<const ScanResponse*>(response)->status();
}

}  // namespace vorn::fs

namespace vorn::fs {
namespace {

// The share of each response, which must answer the requests one for one.
Result<uint64_t> DescribedMultiGet(const MultiTabletGetRequest& request,
                                   const MultiTabletGetResponse& reply,
                                   std::vector<uint64_t>* sizes) {
  VORN_DEBUG(Client, "Number of requests %d responses %d", request.requests_size(),
             reply.responses_size());
  // Sized and zeroed on every run, because this can run again for another reply and must not keep
  // shares from the last one.
  sizes->assign(request.requests_size(), 0);
  // The shares are matched to the requests by position, so a reply with one response too few or
  // too many cannot be assigned and is refused.
  if (reply.responses_size() != request.requests_size()) return Status(EINVAL);
  uint64_t plain = 0;
  for (int i = 0; i < reply.responses_size(); ++i) {
    const GetResponse& response = reply.responses(i);
    VORN_DEBUG(Client, "Number of rows %d for response %d", response.rows_size(), i);
    for (int r = 0; r < response.rows_size(); ++r) {
      VORN_DEBUG(Client, "row %d status %d", r, response.rows(r).status());
    }
    // DescribedGet checks a response's offsets against that response's own total, so they count
    // from the start of its share. With shares of 100 and 50 bytes, offset 0 in the second
    // response is byte 100 of the payload.
    VORN_ASSIGN((*sizes)[i], DescribedGet(response));
    plain += (*sizes)[i];
  }
  return plain;
}

}  // namespace

// Asks one given server for rows of several tablets, and on success adds one vector per request to
// `out`, in request order. The vectors point into `arena`. On failure `out` gets nothing.
int RowRequests::DBMultiTabletGetRPC(Table& table, MultiTabletGetRequest& request,
                                     MultiTabletGetResponse* reply, IovArray& out, Arena& arena,
                                     RpcBinding* binding) {
  VorClient& client = tables_.client();
  const std::string name = table.name();
  VORN_DEBUG(Client, "-- Enter DBMultiTabletGetRPC -- table %s, binding %p userid %llu", name,
             static_cast<void*>(binding), static_cast<unsigned long long>(request.creds().uid()));
  if (binding == nullptr) {
    VORN_ERROR(Client, "DBMultiTabletGetRPC failed as null binding passed");
    return -ENOENT;
  }

  // Filled by the describe callback as a side effect: the placer runs it when a payload arrives,
  // and Check runs it when none does. After a successful call it thus has an entry for each
  // request either way.
  std::vector<uint64_t> sizes;
  ReplyPayload placed([&] { return DescribedMultiGet(request, *reply, &sizes); },
                      [reply] { return reply->has_multitabletgetkey(); },
                      [&arena](size_t size) {
                        char* base = arena.Allocate(size);
                        VORN_DEBUG(Client, "iov base %d len %d",
                                   static_cast<int>(reinterpret_cast<uintptr_t>(base)),
                                   static_cast<int>(size));
                        return base;
                      });
  const Fid fid = table.fid();
  // `locate` answers with the caller's binding, so no server is looked up from a container id. The
  // table's own fid is passed to TableCall, since the request is not for a single tablet.
  RequestOptions options = {
      .add_credentials = false,
      .slow_line =
          [&](RpcBinding* peer, int64_t millis) {
            VORN_ERROR(Client,
                       "MultiTabletGetRPC to server %s for table %s with fid %u.%u.%u binding %p "
                       "took %lld ms",
                       PeerName{peer}, name, fid, static_cast<void*>(binding), millis);
          },
      .prepare =
          [&](Attempt& attempt) {
            attempt.rpc.place_payload = placed.Placer();
            return Status::Ok();
          },
      .intercept =
          [&](const Attempt&, Outcome& outcome) {
            // The returned choice is ignored because the call finishes after this attempt in any
            // case. The check still matters for its effect on `outcome`, which turns a payload
            // that does not fit into EINVAL.
            CheckPlaced(placed, outcome);
            return Interception::kFinish;
          },
      .locate = [binding]() -> Result<ServerBinding> { return ServerBinding{.binding = binding}; },
  };
  Status result =
      TableCall(client, kMultiTabletGetOp, fid, request, reply, {.request = std::move(options)});
  if (!result.ok()) {
    VORN_DEBUG(Client,
               "-- Exit DBMultiTabletGetRPC to server %s failed with error=%s(%d), binding %p",
               PeerName{binding}, ErrorText(result), result.code(), static_cast<void*>(binding));
    return result.code();
  }

  char* payload = placed.bytes();
  if (payload != nullptr && reply->has_multitabletgetkey()) {
    VORN_DEBUG(
        Client, "DBMultiTabletGetRPC: Decrypting data, encrypted len %lldunencrypted len %lld",
        static_cast<long long>(placed.received()), static_cast<long long>(placed.plain_size()));
    char* plain = arena.Allocate(placed.plain_size());
    const Result<size_t> opened = placed.Decrypt(reply->multitabletgetkey().key(), plain);
    if (!opened.ok()) {
      VORN_ERROR(Client,
                 "DBMultiTabletGetRPC: Decryption failed with error %lld; iovec length %lld, "
                 "buffer length %lld, returned length %d",
                 static_cast<long long>(opened.status().code()),
                 static_cast<long long>(placed.received()),
                 static_cast<long long>(placed.plain_size()), 0);
      return opened.status().code();
    }
    if (*opened != placed.plain_size()) {
      VORN_ERROR(Client,
                 "DBMultiTabletGetRPC: Decryption returned unexpected length; expected %d, "
                 "received %d",
                 static_cast<int>(placed.plain_size()), static_cast<int>(*opened));
      return EINVAL;
    }
    // From here on the shares are cut from the decrypted copy; their sizes are plain sizes and
    // would not match the encrypted bytes.
    payload = plain;
  }
  // Cuts the payload into consecutive shares. Sizes of 100, 0 and 50 give the vectors (payload,
  // 100), (null, 0) and (payload + 100, 50); the empty one keeps vector i in step with request i.
  uint64_t offset = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > 0) {
      out.AddIov(payload + offset, sizes[i]);
    } else {
      out.AddIov(nullptr, 0);
    }
    offset += sizes[i];
  }
  return 0;
}

}  // namespace vorn::fs
