/*
 * Turns a pool's active calls into one page of a protobuf reply. A single walk over the pool
 * passes by the entries before the requested start, copies entries until the page is full, and
 * takes one entry beyond the page merely as proof that more exist. The state number of each copied
 * entry is worked out from where the call's payload lies at that moment.
 */
#include "rpc/admin/context_queries.h"

#include <string_view>

#include "proto/rpcadminserver.pb.h"
#include "rpc/serve/context_pool.h"
#include "rpc/serve/reply.h"

namespace vorn::fs {
namespace {

constexpr int kDefaultPageSize = 1000;

// How far a call has got, by the numbers that tools know.
enum ContextState {
  kContextReady = 10,
  kWaitingForDataRead = 12,
  kInitiatedDataRead = 13,
  kOncRdmaCall = 20,
  kCallFailed = 24,
  kRdmaPayload = 28,
};

ContextState StateOf(const RpcCallContext& call) {
  using enum RpcCallContext::Payload;
  switch (call.payload_place) {
    case kInMemory:
      return kContextReady;
    case kInSocket:
      // Without a connection the rest of the payload can no longer arrive, so the call counts as
      // failed.
      return ConnectionOf(call) != nullptr ? kWaitingForDataRead : kCallFailed;
    case kWithCaller:
      return call.payload_length != 0 ? kWaitingForDataRead : kContextReady;
    case kByRdma:
      return call.rdma_onc ? kOncRdmaCall : kRdmaPayload;
    case kTaken:
      break;
  }
  return kInitiatedDataRead;
}

// Where the library was built is nobody's business.
std::string WithinSourceTree(std::string_view path) {
  // The last match counts, so "/src/x/src/rpc/a.cc" becomes "src/rpc/a.cc"; a path without "src/"
  // stays whole.
  const size_t start = path.rfind("src/");
  return std::string(start != std::string_view::npos ? path.substr(start) : path);
}

void FillRpcContextInfo(const ActiveCall& call, RpcContextInfo* info) {
  info->set_context(call.serial);
  info->set_connection(call.connection_serial);
  info->set_sock(call.fd);
  info->set_state(StateOf(call));
  info->set_bindingepoch(call.binding_epoch);
  info->set_procedureid(call.procedure);
  info->set_line(call.taken_at.line());
  info->set_filename(WithinSourceTree(call.taken_at.file_name()));
  info->set_dispatchtime(call.wall_ms);
  call.peer_addr.toIpAddrMsg(info->mutable_peeripaddr());
  info->set_peerport(call.peer_port);
}

}  // namespace

void QueryContexts(const CallContextPool& pool, const QueryContextsRequest& request,
                   QueryContextsResponse* response) {
  const int page_size = request.maxcount() != 0 ? request.maxcount() : kDefaultPageSize;
  int to_skip = request.startindex();
  response->set_more(false);
  pool.ForEachActive([&](const ActiveCall& call) {
    if (to_skip > 0) {
      --to_skip;
    } else if (response->contexts_size() < page_size) {
      FillRpcContextInfo(call, response->add_contexts());
    } else {
      // With a start index of 2, a page of 3 and ten calls, the sixth call lands here and the
      // callback returns false.
      response->set_more(true);
    }
    return !response->more();
  });
  response->set_count(response->contexts_size());
}

}  // namespace vorn::fs
