#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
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

// Sends a request to the policy server, which the CLDB nodes run, and waits. Success means that a
// final reply arrived; its status is the caller's to read.
template <typename Reply>
Status AskPolicyServer(VorClient& client, uint16_t procedure, const RpcMessage& request,
                       Reply* reply) {
  if (InCallbackForm()) {
    return CldbCommManager::Exchange(client.cid_cache(), {PolicyServerProgramId, procedure,
                                                          &request, reply, StatusField(*reply)});
  }
  return client.cid_cache().cldb().SendReqToCLDBWithErrorHandling(
      PolicyServerProgramId, procedure, request, reply, CldbTarget::kCurrent, StatusField(*reply));
}

}  // namespace vorn::fs
