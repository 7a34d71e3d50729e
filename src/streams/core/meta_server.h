#pragma once

#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class QuorelClient;
class RpcBinding;
class SubscriptionRequest;
class SubscriptionResponse;
class SubscriptionUpdateAck;
class JoinGroupRequest;
class JoinGroupResponse;

// A stream's group and subscription requests are answered by its meta server: the master of the
// container of the stream table's tablet that holds the empty row key. Each call opens the stream
// through the client's cache as the client's identity and closes it with its result, so that
// ESTALE evicts it. Waits; any thread.

Result<RpcBinding*> FindMetaServerBinding(QuorelClient& client, std::string_view stream);
Result<Fid> GetMetaServerTablet(QuorelClient& client, std::string_view stream);

Status QuorelSubscriptionRequest(QuorelClient& client, std::string_view stream,
                                 SubscriptionRequest& request, SubscriptionResponse* reply);
Status QuorelSubscriptionAck(QuorelClient& client, std::string_view stream,
                             SubscriptionUpdateAck& ack);

// Joins through the configured default stream. The outcome is the reply's join status:
// STREAM_UNAVAILABLE when that stream does not open, sending nothing.
void QuorelJoinGroupRequest(QuorelClient& client, JoinGroupRequest& request,
                            JoinGroupResponse* reply);

}  // namespace vorn::fs
