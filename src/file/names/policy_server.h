#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/status.h"
#include "cldb/cldb_call.h"
#include "file/inode/policy_caches.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class CompositePolicyInfo;
class VorClient;

// A longer list of policies stays out of the composite caches.
inline constexpr size_t kMaxCachedPolicies = 16;

// As the cluster's shared configuration gives it.
size_t MaxPolicyNameLength();

PolicyIds IdsOf(const CompositePolicyInfo& set);

// Sends a request to the policy server, which the CLDB nodes run, and waits. Success means that a
// final reply arrived; its status, which `reply_status` reads, is the caller's to read.
Status AskPolicyServer(VorClient& client, uint16_t procedure, const RpcMessage& request,
                       RpcMessage* reply, std::function<int()> reply_status);

template <typename Reply>
Status AskPolicyServer(VorClient& client, uint16_t procedure, const RpcMessage& request,
                       Reply* reply) {
  return AskPolicyServer(client, procedure, request, reply, StatusField(*reply));
}

}  // namespace vorn::fs
