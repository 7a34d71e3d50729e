#pragma once

#include <functional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class IovArray;
class RpcBinding;
class Table;
class VorClient;
class TopicFeedStatInfo;
class TopicFeedStatResponse;
class HeartbeatRequest;
class HeartbeatResponse;
class SubscriptionRequest;
class SubscriptionResponse;
class SubscriptionUpdateAck;
class JoinGroupRequest;
class JoinGroupResponse;
class MessageFetchRequest;
class MessageFetchResponse;

// The requests of the streams service (program 37) that the stream clients send, over the table
// client's stream request loop: a tablet that has split, merged or gone (ERANGE, ESTALE) ends a
// request at once, and the caller decides. Each adds the current identity's credentials; one that
// cannot be resolved sends nothing. No server for a container ends with its lookup's failure, and
// a snapshot or mirror container with none reachable counts as answered.
//
// Waits; any thread or fiber but an RPC thread.

// Statistics of the key range [start, end) of a stream's table, tablet after tablet, merged into
// `info`: the counters added up, the first tablet's first offset, the last one's last offset, the
// widest time range. A tablet that has moved is looked up again; ESTALE for an unchanged one ends
// it. The last tablet's id and its container's servers are set when the range ends there.
Status QuorelTopicFeedStat(VorClient& client, Table& table, std::string_view start,
                           std::string_view end, TopicFeedStatInfo* info);

// Statistics of every partition that one tablet holds, as the server gave them. ERANGE and ESTALE
// come back at once.
Status QuorelStatFeedsOnTablet(VorClient& client, Table& table, const Fid& tablet,
                               TopicFeedStatResponse* out);

// A heartbeat on the caller's binding, sent once. ENOENT without a binding, sending nothing. A
// reply without a status counts as success.
Status QuorelHeartbeat(VorClient& client, RpcBinding* binding, HeartbeatRequest& request,
                       HeartbeatResponse* reply);

// The group requests go to the master of the container of the tablet that holds `key`; its id
// goes into the request. A failed tablet lookup sends nothing.
Status QuorelSubscription(VorClient& client, Table& table, std::string_view key,
                          SubscriptionRequest& request, SubscriptionResponse* reply);
Status QuorelSubscriptionAck(VorClient& client, Table& table, std::string_view key,
                             SubscriptionUpdateAck& ack);
Status QuorelJoinGroup(VorClient& client, Table& table, std::string_view key,
                       JoinGroupRequest& request, JoinGroupResponse* reply);

// A message fetch on the caller's binding, sent once; `payload`, empty on entry, receives one
// buffer for each scan response with rows, in order. The blocks that the responses describe must
// add up to the payload (its encrypted size under `msgfetchkey`, which decrypts it), else EINVAL.
// ENOENT without a binding.
//
// `whole`, when given, runs on the RPC thread once a reply of status 0 whose payload went straight
// into `payload` has come whole, before the call returns, which it then does with success. It must
// not wait. Other replies, and a fetch without rows, only return.
Status QuorelMessageFetchRPC(VorClient& client, RpcBinding* binding, MessageFetchRequest& request,
                             MessageFetchResponse* reply, IovArray* payload,
                             std::function<void()> whole = {});

// A binding to the live master of the file id's container. EAGAIN when the master is down.
Result<RpcBinding*> GetMasterServerId(VorClient& client, const Fid& fid);

}  // namespace vorn::fs
