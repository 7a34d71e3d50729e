#pragma once

// The tiering gateways that the CLDB names beside a container's servers, and the CLDB requests that
// are made for tiering. Any thread or fiber; every call may wait.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class CidCache;
class CldbClient;
class GatewayInfo;
struct ServerBinding;

namespace cldb {
class TierLookupResponse;
}

// At most `capacity` gateways, in the order of their servers. EINVAL for container 0, and EFAULT
// when the container cannot be looked up.
Result<std::vector<GatewayInfo>> GetTrelGatewayInfo(CidCache& cache, uint32_t cid, size_t capacity);

// One of them, with the index of its server. The binding is null if no server has that gateway.
Result<ServerBinding> GetTrelGwBinding(CidCache& cache, uint32_t cid, uint64_t gateway_id);

// Sends the request as it is, and returns the loop's failure or the reply's status. That is read
// only for the procedures that gateways use. EAGAIN when no CLDB answers without hard mount.
Status TRELGwSendReqToCLDB(CldbClient& cldb, uint16_t procedure, const RpcMessage& request,
                           RpcMessage* reply, bool use_master);

// Whether a failed gateway request may succeed if sent again: all but success and an unknown
// procedure.
bool IsRetriableError(int error);

// The reply's own status is left to the caller.
Status GetECVolTierProps(CldbClient& cldb, uint64_t tier_id, cldb::TierLookupResponse* reply);

}  // namespace vorn::fs
