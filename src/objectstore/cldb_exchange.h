#pragma once

#include <cstdint>

#include "cldb/cid_cache.h"
#include "cldb/cldb_call.h"
#include "cldb/cldb_client.h"
#include "client/vor_client.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {

inline constexpr uint16_t kObjectStoreProgram = 6001;

// How the status of a reply is read while the call is retried.
enum class StatusReader {
  kAsIs,
  kEnoentIsAnswer,  // ENOENT ends the call as an answer, and the caller reads it.
};

// One request to the CLDB's `program`, with the credentials of the current identity when the
// request has room for them, whose reply is watched for as an administration request's. Returns
// the exchange's failure only: the caller reads the status.
template <typename Request, typename Reply>
Status ObjectStoreCall(VorClient& client, const char* function, uint16_t program,
                       uint16_t procedure, Request& request, Reply* reply,
                       StatusReader reader = StatusReader::kAsIs) {
  if constexpr (requires { request.mutable_creds(); }) {
    VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  }
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  const CldbCall call = {
      .function = function,
      .module = Module::Client,
      .program = program,
      .procedure = procedure,
      .request = &request,
      .reply = reply,
      .status = reader == StatusReader::kAsIs ? StatusField(*reply) : LookupStatusField(*reply),
  };
  return client.cid_cache().cldb().Call(call).error;
}

// The exchange's failure, or else the reply's status.
template <typename Reply>
Status ExchangeOrStatus(Status exchange, const Reply& reply) {
  return exchange.ok() ? Status(reply.status()) : exchange;
}

}  // namespace vorn::fs
