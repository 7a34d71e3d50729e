// The program through which an operator's tool looks into a running client. It acts on the oldest
// client of the process, and is served only if VORN_ENABLE_CLIENT_DEBUG_TOOL is 1.

#include <memory>

#include "cldb/cache_dump.h"
#include "client/vor_client.h"
#include "dispatch/operation_report.h"
#include "proto/clientdebug.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_program.h"
#include "rpc/rpc_thr.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

// Keeps the client alive while `work` uses its cache.
template <typename Work>
Status WithOldestCache(Work work) {
  // With no client in the process the handle is empty: `work` is not run, and ENOENT goes back as
  // the reply's status.
  const ClientHandle client = GetClientforDebug();
  return client ? work(client->cid_cache()) : Status(ENOENT);
}

Status GetCidInfo(const GetCidInfoRequest& request, GetCidInfoResponse* reply) {
  return WithOldestCache([&](CidCache& cache) { return FillCidInfo(cache, request.cid(), reply); });
}

Status DoCidCacheRefresh(const CidCacheRefreshRequest& request, ClientDebugResponse* /*reply*/) {
  return WithOldestCache([&](CidCache& cache) { return ResetCidCacheEntry(cache, request.cid()); });
}

Status DoServerInvalid(const ServerInvalidRequest& request, ClientDebugResponse* /*reply*/) {
  return WithOldestCache(
      [&](CidCache& cache) { return InvalidateServerEntry(cache, request.serveridx()); });
}

Status GetCldbInfo(const GetCldbInfoRequest& request, GetCldbInfoResponse* reply) {
  return WithOldestCache(
      [&](CidCache& cache) { return FillCldbInfo(cache, request.cldbidx(), reply); });
}

// Needs no client, so unlike the handlers above it succeeds even in a process that has none.
Status GetClientWAInfo(const PrintServerRequest& /*request*/, PrintServerResponse* reply) {
  FillClientWAInfo(*reply);
  return Status::Ok();
}

template <typename Request, typename Reply>
void Serve(IncomingCall call, const char* name, Status (*handler)(const Request&, Reply*)) {
  // Shared, because the send is given only a bare pointer and the message must outlive this
  // function if the send does.
  const auto reply = std::make_shared<Reply>();
  if (Request request; request.ParseFromString(call->body)) {
    // Set after the handler has run, so its result decides the status; fields it filled before
    // failing are still sent.
    reply->set_status(handler(request, reply.get()).code());
  } else {
    RPC_LOG("ClientDebug: Unable to parse %s request\n", name);
    reply->set_status(EINVAL);
  }
  // The call-back does nothing but own `reply` until the send has ended; how the send went is
  // ignored.
  RpcBinding::SendReply(std::move(call), reply.get(), {}, [reply](Status /*sent*/) {});
}

class ClientDebugProgram : public RpcProgram {
 public:
  ClientDebugProgram() : RpcProgram(ClientDebugProgramId) {}

  void RequestArrived(IncomingCall call) override {
    // Serve deduces the request and reply types from the handler, so the body is parsed as what
    // that handler takes. A new procedure needs a handler of this shape and a case here.
    switch (call->procedure) {
      case CidInfoProc:
        return Serve(std::move(call), "GetCidInfoProc", GetCidInfo);
      case CidCacheRefreshProc:
        return Serve(std::move(call), "CidCacheRefreshProc", DoCidCacheRefresh);
      case ServerInvalidProc:
        return Serve(std::move(call), "ServerInvalidProc", DoServerInvalid);
      case CldbInfoProc:
        return Serve(std::move(call), "GetCldbInfoProc", GetCldbInfo);
      case GetClientAsyncWAsProc:
        return Serve(std::move(call), "GetClientAsyncWAsProc", GetClientWAInfo);
      default:
        RPC_LOG("ClientDebug: Got a request for proc %d\n", call->procedure);
        RpcBinding::RejectCall(std::move(call));
    }
  }
};

void ExportOnEveryInstance() {
  // Made on the first call and never deleted; the one object serves all instances and has no
  // fields of its own to guard.
  static auto* const program = new ClientDebugProgram;
  for (int instance = 0; instance < RpcThr::numRpcThrServers(); ++instance) {
    // An instance that refuses the program does not stop the export to the rest.
    RpcThr::ExportProgram(program, instance).IgnoreError();
  }
}

// Runs when the binary is loaded and only registers the function; the program object is made when
// that is first called.
[[gnu::constructor]] void Install() { SetDebugProgramExporter(ExportOnEveryInstance); }

}  // namespace
}  // namespace vorn::fs
