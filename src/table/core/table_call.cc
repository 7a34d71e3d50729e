/*
 * Runs a table-service request once its credentials are settled. Run completes the request options
 * from the operation's row, sends through the client's request loop and passes the outcome to
 * Finish, which writes the closing lines. TableCaller::Call goes straight to Finish when
 * credentials cannot be added, so such a call has a failure and an exit line but no enter line.
 */
#include "table/core/table_call.h"

#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cldb_call.h"

namespace vorn::fs {
namespace {

void Line(TraceLevel level, const char* format, const Fid& fid) {
  if (format != nullptr) VORN_TRACE(Client, level, format, fid);
}

}  // namespace

Status TableCaller::Run(VorClient& client, const TableOp& op, const Fid& fid,
                        const Exchange& exchange, TableCallOptions& options) {
  Line(TraceLevel::kDebug, op.enter, fid);

  RequestOptions& request = options.request;
  request.label = op.label;
  request.program = op.program;
  request.is_update = op.is_update;
  // An update may be relaxed on a mirror unless the operation insists on the master.
  request.relax_on_mirror = op.is_update && !op.master_only;
  request.add_credentials = false;  // Added above, or the caller's own.

  bool no_server = false;
  // The caller's hook is moved out before its slot is overwritten, so that the new hook can record
  // the event and still call it. The hooks capture locals of this function by reference and must
  // not be called after it returns.
  const std::function<void()> caller_no_server = std::move(request.no_server_line);
  request.no_server_line = [&] {
    no_server = true;
    if (caller_no_server) {
      caller_no_server();
    } else {
      VORN_ERROR(Client, "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
                 op.program, op.procedure, fid.cid, fid);
    }
  };
  if (!request.slow_line) {
    request.slow_line = [&](RpcBinding* peer, int64_t millis) {
      VORN_ERROR(Client, "req to server %s rpc %d.%d tablet %u.%u.%u took %ld ms", PeerName{peer},
                 op.program, op.procedure, fid, millis);
    };
  }

  const Status result = client.Send(exchange, request);
  // The hook may fire in one attempt and a later attempt succeed, so the flag counts only together
  // with a failed result.
  if (options.no_server != nullptr) *options.no_server = no_server && !result.ok();
  return Finish(op, fid, result, no_server && !result.ok());
}

Status TableCaller::Finish(const TableOp& op, const Fid& fid, Status result, bool no_server) {
  if (result.ok()) {
    Line(TraceLevel::kDebug, op.success, fid);
  } else if (op.failure != nullptr) {
    // With no server found the code is logged negated, so 19 appears as -19, while the returned
    // Status stays positive.
    VORN_ERROR(Client, op.failure, ErrorText(result), SignedResult(result, no_server), fid);
  } else {
    Line(TraceLevel::kError, op.failure_fid, fid);
  }
  Line(TraceLevel::kDebug, op.exit, fid);
  return result;
}

Interception FinishOnMovedTablet(const Attempt& /*attempt*/, Outcome& outcome) {
  // The reply's code is looked at only if the transport succeeded; other outcomes are left to the
  // usual policy.
  const bool moved = outcome.transport.ok() && (outcome.reply == ERANGE || outcome.reply == ESTALE);
  return moved ? Interception::kFinish : Interception::kAskPolicy;
}

}  // namespace vorn::fs
