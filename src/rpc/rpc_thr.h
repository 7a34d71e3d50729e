#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"
#include "rpc/call_options.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_program.h"
#include "rpc/rpc_settings.h"

namespace vorn::fs {

// The face of the RPC transport. Up to four instances run in a process, each with one RPC thread
// that owns its sockets, and none ever stops.
//
// The blocking operations park a fiber and block a thread. They must not be called on an RPC
// thread, which is where hooks and completions run.
class RpcThr {
 public:
  // Starts instances `count` - 1 down to 0 (at most 4) and gives the port of instance 0, or the
  // first failure. Instances that run already are left as they are.
  static Result<uint16_t> Initialize(const RpcSettings& settings, int count);

  // Starts one instance and gives its port.
  static Result<uint16_t> InitializeInstance(const RpcSettings& settings, int instance);

  static int numRpcThrServers();

  // Calls a peer. Success means that a reply arrived and was parsed; its own status is the
  // caller's to read. Failures are those of the socket (EPERM when the peer closed it), ETIMEDOUT,
  // ENOSYS for a rejected call, EPROTO for an unusable reply, and the codes for a missing, expired
  // or refused ticket. A request that has been sent is never sent again. For a call that moves no
  // data the caller watches for the reply for a while before it sleeps (ScopedWaitWatch).
  static Status SendRequest(RpcBinding* binding, uint16_t program, uint16_t procedure,
                            const RpcMessage* request, RpcMessage* response,
                            CallOptions options = {});

  // Returns at once; `done` runs exactly once, on the RPC thread, and must not wait. The messages
  // must live until then.
  static void SendRequest(RpcBinding* binding, uint16_t program, uint16_t procedure,
                          const RpcMessage* request, RpcMessage* response, CallOptions options,
                          RpcCompletion done);

  static Status CloseBinding(RpcBinding* binding);

  // Serves a program on the dispatch threads of an instance. EINVAL when that does not run.
  static Status ExportProgram(RpcProgram* program, int instance = 0);

  // Takes the calls of all exported programs on the RPC threads, in place of the dispatch threads.
  static void SetUpCall(RpcProgram::NewCallHook up_call);

  // Waits for the next call of an exported program and counts it in the statistics: for hosts that
  // bring threads of their own. Null when the instance does not run.
  static IncomingCall FetchNewCall(int instance);

  // The blocking forms of `RpcBinding`'s operations.
  static Status GetData(RpcCallContext* call, std::span<const iovec> vectors);
  static Status SendReply(IncomingCall call, const RpcMessage* reply,
                          const ReplyOptions& options = {});
  static Status RejectCall(IncomingCall call);

  // Returns at once; `sent` runs on the instance's reply thread, or on the RPC thread (without a
  // host environment) when there is none.
  using ReplySent = std::function<void(void* host_env, Status status)>;
  static void SendReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                        ReplySent sent);

  // What instance 0 knows of this machine; empty before it runs. Loopback addresses are left out.
  static std::vector<IpAddr> GetLocalIpAddresses();
  static std::vector<std::string> GetLocalHostnames();
  static std::vector<IpAddr> GetExternalIPAddresses();
  static ExternalPorts GetExternalPorts();

  // Keeps the statistics of served calls at `block`, laid out as `ServedCallStats`.
  static void InitCLDBRpcStats(void* block);

  // Writes the sizes of the pools into that block.
  static void CopyRpcSlabInfo();
};

}  // namespace vorn::fs
