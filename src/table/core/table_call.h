#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "client/request_options.h"
#include "client/vor_client.h"

namespace vorn::fs {

// One table-service operation, as a row of the table in table_ops.h. Its lines are formats that
// take the call's file id, and for the failure line first the error's text and signed code. A null
// format writes nothing; operations whose lines take other arguments write them themselves.
struct TableOp {
  uint16_t procedure;
  bool is_update;  // For the first attempt; a snapshot or mirror container relaxes it later,
                   // unless `master_only`.
  const char* label;
  const char* enter = nullptr;
  const char* exit = nullptr;
  const char* success = nullptr;
  const char* failure = nullptr;
  const char* failure_fid = nullptr;  // A failure line that takes the file id alone.
  uint16_t program = kTableProgram;
  bool master_only = false;  // Writes whose every attempt goes to the master.
};

struct TableCallOptions {
  // Hooks and switches of the request loop. TableCall sets the program, the update flag, the
  // label, and the no-server and slow lines unless they are given here.
  RequestOptions request = {};

  // Set when no server of the container could be found: the entries whose results are negative
  // then return the negated code.
  bool* no_server = nullptr;
};

// The whole of one table-service request: its enter line, the request loop with the table's lines
// and the mirror rule, the success or failure line and the exit line. Credentials are added unless
// the request carries them already; a user who cannot be resolved ends the call unsent.
//
// Waits; any thread or fiber but an RPC thread.
class TableCaller {
 public:
  template <typename Request, typename Reply>
  static Status Call(VorClient& client, const TableOp& op, const Fid& fid, Request& request,
                     Reply* reply, TableCallOptions options = {}) {
    if constexpr (requires { request.mutable_creds(); }) {
      if (options.request.add_credentials && !request.has_creds()) {
        if (const Status added = client.credentials().AddCredentials(request.mutable_creds());
            !added.ok()) {
          return Finish(op, fid, added);
        }
      }
    }
    return Run(client, op, fid,
               {op.procedure, fid, &request, reply, [reply] { return Status(reply->status()); }},
               options);
  }

 private:
  static Status Run(VorClient& client, const TableOp& op, const Fid& fid, const Exchange& exchange,
                    TableCallOptions& options);
  static Status Finish(const TableOp& op, const Fid& fid, Status result, bool no_server = false);
};

template <typename Request, typename Reply>
Status TableCall(VorClient& client, const TableOp& op, const Fid& fid, Request& request,
                 Reply* reply, TableCallOptions options = {}) {
  return TableCaller::Call(client, op, fid, request, reply, std::move(options));
}

// The intercept of the row requests and of the stream requests: a tablet that has split, merged
// or gone (ERANGE, ESTALE) ends the request at once, so that the caller looks the tablet up again.
Interception FinishOnMovedTablet(const Attempt& attempt, Outcome& outcome);

// The signed code of a result, for the entries whose results are negative when no server was found.
inline int64_t SignedResult(Status result, bool no_server) {
  return no_server ? -int64_t{result.code()} : result.code();
}

}  // namespace vorn::fs
