#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/status.h"
#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_comm_manager.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/policy_caches.h"
#include "proto/policyserver.pb.h"

namespace vorn::fs {

// A longer list of policies stays out of the composite caches.
inline constexpr size_t kMaxCachedPolicies = 16;

inline size_t MaxPolicyNameLength() {
  return VornSharedConfigInfo::default_instance().maxpolicynamelen();
}

inline PolicyIds IdsOf(const CompositePolicyInfo& set) {
  return {set.policyids().begin(), set.policyids().end()};
}

// The status the CLDB sender acts upon. It waits out ENOENT as a server not ready yet, so a lookup
// hides it: there it means an unknown policy, which the caller reports.
template <typename Reply>
std::function<int()> PolicyReplyStatus(uint16_t procedure, const Reply& reply) {
  if (procedure != LookupSecurityPolicyProc) return StatusField(reply);
  return [&reply] { return reply.status() == ENOENT ? 0 : reply.status(); };
}

// Sends a request to the policy server, which the CLDB nodes run, and waits. Success means that a
// final reply arrived; its status is the caller's to read.
template <typename Reply>
Status AskPolicyServer(VorClient& client, uint16_t procedure, const RpcMessage& request,
                       Reply* reply) {
  std::function<int()> status = PolicyReplyStatus(procedure, *reply);
  if (InCallbackForm()) {
    return CldbCommManager::Exchange(
        client.cid_cache(), {PolicyServerProgramId, procedure, &request, reply, std::move(status)});
  }
  return client.cid_cache().cldb().SendReqToCLDBWithErrorHandling(
      PolicyServerProgramId, procedure, request, reply, CldbTarget::kCurrent, std::move(status));
}

}  // namespace vorn::fs
