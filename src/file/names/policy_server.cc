#include "file/names/policy_server.h"

#include <utility>

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_comm_manager.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "proto/policyserver.pb.h"

namespace vorn::fs {
namespace {

// The CLDB sender waits out ENOENT as a server not ready yet, so a lookup hides it: there it means
// an unknown policy, which the caller reports.
std::function<int()> SenderStatus(uint16_t procedure, std::function<int()> reply_status) {
  if (procedure != LookupSecurityPolicyProc) return reply_status;
  return [reply_status = std::move(reply_status)] {
    const int status = reply_status();
    return status == ENOENT ? 0 : status;
  };
}

}  // namespace

size_t MaxPolicyNameLength() { return VornSharedConfigInfo::default_instance().maxpolicynamelen(); }

PolicyIds IdsOf(const CompositePolicyInfo& set) {
  return {set.policyids().begin(), set.policyids().end()};
}

Status AskPolicyServer(VorClient& client, uint16_t procedure, const RpcMessage& request,
                       RpcMessage* reply, std::function<int()> reply_status) {
  std::function<int()> status = SenderStatus(procedure, std::move(reply_status));
  if (InCallbackForm()) {
    return CldbCommManager::Exchange(
        client.cid_cache(), {PolicyServerProgramId, procedure, &request, reply, std::move(status)});
  }
  return client.cid_cache().cldb().SendReqToCLDBWithErrorHandling(
      PolicyServerProgramId, procedure, request, reply, CldbTarget::kCurrent, std::move(status));
}

}  // namespace vorn::fs
