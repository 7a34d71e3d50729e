/*
 * Decides whether a caller may stop this process, replies either way, and exits only from the
 * completion of that reply. The checks run in a fixed order and the first to fail supplies the
 * status code the caller gets. That same status, kept in the shared response, later tells the
 * completion whether to exit.
 */
#include "rpc/admin/shutdown.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "proto/rpcadminserver.pb.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/reply.h"

namespace vorn::fs {
namespace {

Status Refuse(const std::string& reason, int code = EINVAL) {
  RPC_LOG("rpcadmin failing shutdown: %s\n", reason);
  return Status(code);
}

Status CheckServiceName(const std::string& body) {
  RpcShutdownRequest request;
  if (!request.ParseFromString(body)) {
    RPC_LOG("rpcadmin: Unable to parse Shutdownproc request\n");
    return Status(EINVAL);
  }
  if (!request.has_servicename()) {
    return Refuse("service name is missing");
  }
  if (const std::string ours = RpcServer::GetProcessName(); request.servicename() != ours) {
    return Refuse(StrFormat("service name mismatch %s %s", request.servicename(), ours));
  }
  return Status::Ok();
}

// The addresses that a peer lists in its headers prove nothing.
bool ComesFromThisHost(const RpcCallContext& call) {
  return call.binding->server().local_addresses().IsLocalIP(call.socket_addr) &&
         (call.binding->flags() & kBindingExternalAddresses) == 0;
}

Status CheckShutdown(const RpcCallContext& call) {
  if (!call.binding->secure()) {
    return Refuse("not a secure cluster");
  }
  if (!call.creds) {
    return Refuse("credentials are missing");
  }
  VORN_TRY(CheckServiceName(call.body));
  if (!call.creds->has_uid()) {
    return Refuse("uid is missing in creds");
  }
  // Root and the effective user pass. This refusal alone carries EPERM; the other checks here
  // yield EINVAL.
  if (const uid_t uid = call.creds->uid(); uid != 0 && uid != geteuid()) {
    return Refuse(StrFormat("uid %u is not allowed", uid), EPERM);
  }
  if (!ComesFromThisHost(call)) {
    return Refuse(StrFormat("non local request %s", call.socket_addr));
  }
  return Status::Ok();
}

void ShutdownResponseSent(bool stop) {
  if (stop) {
    RPC_LOG("STOPPING the %s process on ShutdownProc\n", RpcServer::GetProcessName());
  }
  // _Exit flushes no stdio buffers, so the trace, with the line just logged, has to be written out
  // first.
  std::fflush(RpcTrace::Current().Stream());
  if (stop) {
    std::_Exit(EXIT_SUCCESS);
  }
}

}  // namespace

void ShutdownServe(IncomingCall call) {
  const auto response = std::make_shared<RpcShutdownResponse>();
  response->set_status(CheckShutdown(*call).code());
  // The reply gets a raw pointer to the response, and the completion's captured shared_ptr keeps
  // the object alive until then.
  StartReply(std::move(call), response.get(), {},
             {.done = [response](Status) { ShutdownResponseSent(response->status() == 0); }});
}

}  // namespace vorn::fs
