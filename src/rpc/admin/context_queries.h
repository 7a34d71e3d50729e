#pragma once

namespace vorn::fs {

class CallContextPool;
class QueryContextsRequest;
class QueryContextsResponse;

// Lists a page of the calls that are being served, oldest first. On the pool's RPC thread, which
// is the one that changes what is listed.
void QueryContexts(const CallContextPool& pool, const QueryContextsRequest& request,
                   QueryContextsResponse* response);

}  // namespace vorn::fs
