#pragma once

#include "base/ip_addr.h"
#include "base/status.h"

// What the administration program asks of an instance's connections. RPC thread only.

namespace vorn::fs {

class QueryBindingsRequest;
class QueryBindingsResponse;
class RpcServer;

// The address in a request's `hostip`, or else in its `hostipaddr`, or none.
template <typename Request>
IpAddr RequestedAddress(const Request& request) {
  return request.has_hostip() ? IpAddr::V4(request.hostip()) : IpAddr::From(request.hostipaddr());
}

// Appends the records that the request selects: first the connections to well-known addresses,
// then those that peers have opened. A listing of errors also resets their counts.
void QueryBindings(RpcServer& server, const QueryBindingsRequest& request,
                   QueryBindingsResponse* listing);

// Resets the error counts of the bindings that have a connection to `filter`, or of all.
void ClearErrorCount(RpcServer& server, const IpAddr& filter);

// Closes every connection to `addr` with ECONNREFUSED, for good: those to well-known addresses,
// then those that have sockets. ENOENT if there is none. Each half is an operation of its own.
Status RemoveConnFromBinding(RpcServer& server, const IpAddr& addr);
Status RemoveFromWKConnections(RpcServer& server, const IpAddr& addr);
Status RemoveFromAllConnections(RpcServer& server, const IpAddr& addr);

}  // namespace vorn::fs
