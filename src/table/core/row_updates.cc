// The requests that change one row: increment, check-and-put and append, which are answered at
// once, and the two update-and-gets, whose rows travel as payload.

#include <string>

#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cldb_call.h"
#include "client/client_stats.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "table/core/error_string.h"
#include "table/core/row_payload.h"
#include "table/core/row_requests.h"
#include "table/core/row_security.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

// Fills the request's credentials anew from the calling thread's identity. A user who cannot be
// resolved gets the resolver's code, and nothing is sent.
template <typename Request>
Status FreshCredentials(VorClient& client, Request& request) {
  // The uid stored here is also what the failure and trace lines later read back through
  // `request.creds()`.
  return client.credentials().AddCredentials(request.mutable_creds());
}

// What tells the three requests apart that are answered at once.
struct RowUpdate {
  // Held by reference, so the operation must live as long as the constants below that name it.
  const TableOp& op;
  const char* failure;  // Takes the table, the error's text and the tablet.
  // Null for a request that is not counted; SendRowUpdate then skips the count.
  std::atomic<uint64_t>* calls = nullptr;
};

const RowUpdate kIncrement = {kIncrementOp,
                              "DBIncrementRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
                              &clientStats.dbIncrements};
const RowUpdate kCheckAndPut = {
    kCheckAndPutOp, "DBCheckAndPutRPC failed for table %s, error: %s, pfid %llu.%llu.%llu"};
const RowUpdate kAppend = {kAppendOp,
                           "DBAppendRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
                           &clientStats.dbAppends};

// The row request loop: the tablet and fresh credentials, the master first, and a tablet that has
// moved ends the request at once. The table's attributes are not read again on a refusal in clear.
template <typename Request, typename Reply>
Status SendRowUpdate(VorClient& client, Table& table, const Fid& tablet, const RowUpdate& update,
                     Request& request, Reply* reply, bool* no_server) {
  // A copy taken once, so the lines of one call all show the same name even if the table is
  // renamed while the call waits.
  const std::string name = table.name();
  VORN_DEBUG(Client, "-- Enter %s -- table %s, tablet %llu.%llu.%llu", update.op.label, name,
             tablet);
  tablet.CopyTo(request.mutable_tablet());
  // Counted once per call, not per attempt, and before the credentials are resolved, so a call
  // that fails on them still counts. Relaxed order is enough because no other data depends on the
  // number.
  if (update.calls != nullptr) update.calls->fetch_add(1, std::memory_order_relaxed);
  // Leaving here keeps `*no_server` as the caller set it, since it is written only after
  // TableCall.
  if (const Status added = FreshCredentials(client, request); !added.ok()) {
    VORN_DEBUG(Client, "-- Exit %s -- table %s, error = %s(%lld)", update.op.label, name,
               ErrorText(added), static_cast<long long>(added.code()));
    return added;
  }

  // A local flag, because the caller may pass null for `no_server` while the failure text and the
  // exit line need the answer in any case.
  bool none = false;
  // The closure holds `update` and `tablet` by reference, which works because TableCall waits and
  // both outlive it. FinishOnMovedTablet is what stops the retries on a tablet that has moved.
  RequestOptions options = {
      .no_server_line =
          [&] {
            VORN_ERROR(Client, "Rpc failed, %lld.%lld, no server found for cid %llu",
                       static_cast<long long>(update.op.program),
                       static_cast<long long>(update.op.procedure),
                       static_cast<unsigned long long>(tablet.cid));
          },
      .intercept = FinishOnMovedTablet,
  };
  const Status result = TableCall(client, update.op, tablet, request, reply,
                                  {.request = std::move(options), .no_server = &none});
  if (no_server != nullptr) *no_server = none;
  // ERANGE and ESTALE tell the caller to look the tablet up again, so they are an ordinary outcome
  // and write no error line.
  if (!result.ok() && result != ERANGE && result != ESTALE) {
    // The user's name is looked up only on this failure path. It stays empty when the request
    // carries no credentials.
    const std::string user = request.has_creds() ? apiCommonGetUserName(request.creds().uid()) : "";
    // The access response is passed on only if the server's reply has one; null otherwise. `none`
    // is folded into the code, so that the text can tell a missing server from a server's own
    // error.
    const std::string text = ErrorString(table, user, static_cast<int>(SignedResult(result, none)),
                                         reply->has_accessresp() ? &reply->accessresp() : nullptr);
    VORN_ERROR(Client, update.failure, name, text, tablet);
  }
  VORN_DEBUG(Client, "-- Exit %s -- table %s, error = %s(%lld)", update.op.label, name,
             ErrorText(result), static_cast<long long>(SignedResult(result, none)));
  // The caller gets the plain result. That no server was found reaches it through `no_server`
  // alone, not through the code's sign.
  return result;
}

}  // namespace

// The constant passed along picks the procedure, the failure line and the counter; the three calls
// differ in nothing else.
Status RowRequests::DBIncrementRPC(Table& table, const Fid& tablet, IncrementRequest& request,
                                   IncrementResponse* reply, bool* no_server) {
  return SendRowUpdate(tables_.client(), table, tablet, kIncrement, request, reply, no_server);
}

Status RowRequests::DBCheckAndPutRPC(Table& table, const Fid& tablet, CheckAndPutRequest& request,
                                     CheckAndPutResponse* reply, bool* no_server) {
  return SendRowUpdate(tables_.client(), table, tablet, kCheckAndPut, request, reply, no_server);
}

Status RowRequests::DBAppendRPC(Table& table, const Fid& tablet, AppendRequest& request,
                                AppendResponse* reply, bool* no_server) {
  return SendRowUpdate(tables_.client(), table, tablet, kAppend, request, reply, no_server);
}

}  // namespace vorn::fs

namespace vorn::fs {
namespace {

// What tells the two update-and-gets apart: their lines.
struct UpdateAndGetForm {
  // By reference, as in RowUpdate: the operation must outlive the form.
  const TableOp& op;
  const char* policies_on;
  const char* policies_off;
  const char* no_server;      // Takes the table and the container.
  // With true, a call that prepared one attempt and then finds no server writes no line; with
  // false it writes one.
  bool no_server_first_only;  // Written only when nothing was sent before.
  const char* slow;           // Null for none.
  // Null for none, like `slow`.
  const char* not_offered;    // Takes the table, the server, the try count and the code.
};

const UpdateAndGetForm kBinaryForm = {
    .op = kUpdateAndGetOp,
    .policies_on = "DBUpdateAndGetRPC: wire encryption from policies is enabled",
    .policies_off = "DBUpdateAndGetRPC: wire encryption from policies is disabled",
    .no_server = "DBUpdateAndGetRPC failed on table %s, no server found for cid %llu",
    .no_server_first_only = true,
    .slow = "DBUpdateAndGetRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
    .not_offered = "DBUpdateAndGetRPC for table %s, server %s retry %lld failed with err %lld",
};

// The two null lines only silence the log: a slow call or an ENOSYS ends as in the binary form,
// but without a line.
const UpdateAndGetForm kJsonForm = {
    .op = kJsonUpdateAndGetOp,
    .policies_on = "DBJsonUpdateAndGetRPC: wire encryption from policies is enabled",
    .policies_off = "DBJsonUpdateAndGetRPC: wire encryption from policies is disabled",
    .no_server = "DBJsonUpdateAndGetRPC failed on table %s, no server found for cid %llu",
    .no_server_first_only = false,
    .slow = nullptr,
    .not_offered = nullptr,
};

// The rows of the first entry, which the statistics count as sent.
int FirstEntryRows(const UpdateAndGetRequest& request) {
  // Later entries are not looked at: entries holding 3 and 5 compressed rows give 3, and a request
  // without entries gives 0.
  return request.rows_size() > 0 ? request.rows(0).compressedrows_size() : 0;
}

Status SendUpdateAndGet(VorClient& client, Table& table, const Fid& tablet,
                        const UpdateAndGetForm& form, UpdateAndGetRequest& request,
                        UpdateAndGetResponse* reply, std::span<const iovec> payload,
                        bool* no_server) {
  // Must live until TableCall returns, since `table_path` below points into this string.
  const std::string name = table.name();
  const int rows = FirstEntryRows(request);

  // Made once for the whole call, outside the attempts, and asked for each attempt's form of the
  // bytes in `prepare`.
  RequestPayload rows_payload(payload);
  // The encrypted length and the key travel in the request itself, next to the payload they
  // describe. The key is copied, since the argument is only a view. The capture must be by
  // reference, so that the fields land in the request that TableCall sends.
  const RequestPayload::SealFields seal = [&request](uint32_t length, std::string_view key) {
    request.set_putencryptlen(length);
    request.mutable_putencryptkey()->set_key(std::string(key));
  };
  // Attempts prepared so far; zero tells `no_server_line` that nothing went out.
  int sends = 0;
  // The server and the try count of the last attempt seen by `intercept`, kept for the ENOSYS line
  // after the loop.
  RpcBinding* peer = nullptr;
  int tries = 0;
  RequestOptions options = {
      .no_server_line =
          [&] {
            // For the binary form, `sends` at 1 or more suppresses the line; the JSON form writes
            // it whatever the count.
            if (sends == 0 || !form.no_server_first_only) {
              VORN_ERROR(Client, form.no_server, name, static_cast<unsigned long long>(tablet.cid));
            }
          },
      .slow_line =
          [&](RpcBinding* slow_peer, int64_t millis) {
            if (form.slow != nullptr) {
              VORN_ERROR(Client, form.slow, name, PeerName{slow_peer}, tablet,
                         static_cast<long long>(millis));
            }
          },
      .prepare = [&](Attempt& attempt) -> Status {
        // Tells only of the policy flag. WantsEncryptedRows also looks at the cluster's security
        // and the inode's layout, so rows can travel encrypted after the line that says disabled,
        // and in the clear after the other.
        VORN_DEBUG(Client, "%s",
                   table.inode().tableWireSecurity() ? form.policies_on : form.policies_off);
        // Decided anew for each attempt. After a refusal in clear, `refresh_attributes` may change
        // the inode's flags, and the next attempt must pick that up instead of repeating the first
        // choice.
        VORN_ASSIGN(
            attempt.rpc.payload,
            rows_payload.ForAttempt(attempt.binding, WantsEncryptedRows(client, table), seal));
        // Counts rows per attempt, not per call: 3 rows sent twice add 6.
        clientStats.dbRowsSent.fetch_add(rows, std::memory_order_relaxed);
        ++sends;
        return Status::Ok();
      },
      .intercept =
          [&](const Attempt& attempt, Outcome&) {
            // Only takes notes and leaves the decision to the usual policy. Unlike the row updates
            // above, a moved tablet gets no special end here.
            peer = attempt.binding;
            tries = attempt.tries;
            return Interception::kAskPolicy;
          },
      .refresh_attributes = RefreshAttributes(client, table),
      .table_path = name.c_str(),
  };
  bool none = false;
  const Status result = TableCall(client, form.op, tablet, request, reply,
                                  {.request = std::move(options), .no_server = &none});
  if (no_server != nullptr) *no_server = none;
  // Written after the loop, hence at most once per call, and the caller still receives ENOSYS to
  // fall back on.
  if (result == ENOSYS && form.not_offered != nullptr) {
    VORN_ERROR(Client, form.not_offered, name, PeerName{peer}, static_cast<long long>(tries),
               static_cast<long long>(ENOSYS));
  }
  return result;
}

}  // namespace

Status RowRequests::DBUpdateAndGetRPC(Table& table, const Fid& tablet, UpdateAndGetRequest& request,
                                      UpdateAndGetResponse* reply, std::span<const iovec> payload,
                                      bool* no_server) {
  const std::string name = table.name();
  const int rows = FirstEntryRows(request);
  // SendUpdateAndGet fills in neither the tablet nor the credentials, so both must be in the
  // request before it is called.
  tablet.CopyTo(request.mutable_tablet());
  VORN_TRY(FreshCredentials(tables_.client(), request));
  // Comes after the credentials because it prints their uid; a call that fails on them therefore
  // leaves no trace line.
  VORN_DEBUG(Client,
             "-- Enter DBUpdateAndGetRPC -- table %s, userid %llu, tablet%llu.%llu.%llu, rows size "
             "= %lld, compressedRowWithCond size = %lld",
             name, static_cast<unsigned long long>(request.creds().uid()), tablet,
             static_cast<long long>(request.rows_size()), static_cast<long long>(rows));
  const Status result = SendUpdateAndGet(tables_.client(), table, tablet, kBinaryForm, request,
                                         reply, payload, no_server);
  VORN_DEBUG(Client, "-- Exit DBUpdateAndGetRPC -- table %s, rows %lld, error = %s(%lld)", name,
             static_cast<long long>(rows), ErrorText(result),
             static_cast<long long>(result.code()));
  return result;
}

// The same steps as the binary form with kJsonForm, which decides the procedure and the lines.
Status RowRequests::DBJsonUpdateAndGetRPC(Table& table, const Fid& tablet,
                                          UpdateAndGetRequest& request, UpdateAndGetResponse* reply,
                                          std::span<const iovec> payload, bool* no_server) {
  const std::string name = table.name();
  tablet.CopyTo(request.mutable_tablet());
  // On failure this returns before anything is sent and leaves `*no_server` untouched.
  VORN_TRY(FreshCredentials(tables_.client(), request));
  VORN_DEBUG(Client, "-- Enter DBJsonUpdateAndGetRPC -- table %s", name);
  const Status result = SendUpdateAndGet(tables_.client(), table, tablet, kJsonForm, request, reply,
                                         payload, no_server);
  VORN_DEBUG(Client, "-- Exit DBJsonUpdateAndGetRPC -- table %s, rows %lld, error = %s(%lld)", name,
             static_cast<long long>(FirstEntryRows(request)), ErrorText(result),
             static_cast<long long>(result.code()));
  return result;
}

}  // namespace vorn::fs
