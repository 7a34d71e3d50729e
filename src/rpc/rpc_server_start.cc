/*
 * Starts RPC instances. Start builds a server, has RpcServerInit export its programs and open its
 * port, starts its RPC thread, publishes it in `servers` and last starts its dispatch threads. Of
 * reads that table without the start lock, and finds an instance only once its RPC thread has been
 * started.
 */
#include <atomic>
#include <memory>
#include <mutex>

#include "base/environment.h"
#include "base/guid.h"
#include "base/strings.h"
#include "dispatch/sleep.h"
#include "dispatch/task_executor.h"
#include "dispatch/thread.h"
#include "dispatch/waiting_lock.h"
#include "rpc/net/sockets.h"
#include "rpc/rpc_server.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxProcessName = 15;
constexpr uint64_t kShortHostIdMask = (uint64_t{1} << 56) - 1;
constexpr int kSourcePortTries = 20;

std::array<std::atomic<RpcServer*>, kMaxRpcInstances> servers;
std::array<RpcTrace, kMaxRpcInstances> traces;
std::atomic<bool> part_of_secure_cluster = false;

int NumberFromEnvironment(const char* name) { return Atoi(GetEnv(name).value_or("")); }

bool IsVmSpliceEnabled(const RpcSettings& settings) {
  if (NumberFromEnvironment("VORN_DISABLE_VMSPLICE") == 1) {
    RPC_LOG("Splice Disabled\n");
    return false;
  }
  return !settings.disable_vmsplice;
}

IpFamily ProbeNativeFamily() {
  const IpFamily family = GetNativeIpAddrFamily();
  RPC_TRACE(3, "RpcServer: Native IP address family supported: %s\n",
            family == AF_INET6 ? "IPv6/IPv4" : "IPv4-Only");
  return family;
}

RpcTrace& PrepareTrace(const RpcSettings& settings, int instance) {
  RpcTrace& trace = traces[instance];
  trace.level = NumberFromEnvironment("VORN_RPCTRACE");
  trace.stream = settings.trace_stream;
  if (instance == 0) {
    RpcTrace::SetDefault(&trace);
  }
  SetRpcLogStreamFinder([] { return RpcTrace::Current().stream.load(); });
  return trace;
}

}  // namespace

RpcServer* RpcServer::Of(int instance) {
  return instance >= 0 && instance < kMaxRpcInstances ? servers[instance].load() : nullptr;
}

bool RpcServer::partOfSecureCluster() { return part_of_secure_cluster; }

// The lowest instance that is a file server or has a name decides. A name is cut to 15 characters:
// "resourcemanager2" gives "resourcemanager".
std::string RpcServer::GetProcessName() {
  for (const RpcServer* server : servers) {
    if (server != nullptr && server->settings_.is_file_server) {
      return "yfs";
    }
    if (server != nullptr && !server->settings_.process_name.empty()) {
      return server->settings_.process_name.substr(0, kMaxProcessName);
    }
  }
  return "";
}

uint64_t RpcServer::host_id_short() const {
  // A configured id is given whole; a random one loses its top 8 bits, so 0xAB00000000000001
  // becomes 1.
  return settings_.host_id != 0 ? host_id_ : host_id_ & kShortHostIdMask;
}

// external_ is computed from local_addresses_, so it must stay declared after it in the class:
// members are initialised in that order, not in the order of this list.
RpcServer::RpcServer(const RpcSettings& settings, int instance, RpcTrace& trace)
    : instance_(instance),
      settings_(settings),
      trace_(trace),
      host_id_(settings.host_id != 0 ? settings.host_id : GenerateUid_64()),
      ignore_nat_ip_(NumberFromEnvironment("VORN_RPC_IGNORE_NATIP") != 0),
      vmsplice_enabled_(IsVmSpliceEnabled(settings)),
      native_family_(ProbeNativeFamily()),
      local_addresses_(ListInterfaceAddresses(), SubnetRules::FromEnvironment(),
                       settings.populate_hostnames),
      external_(ExternalAddresses::FromEnvironment(local_addresses_, instance)) {}

Result<RpcServer*> RpcServer::Start(const RpcSettings& settings, int instance) {
  if (instance < 0 || instance >= kMaxRpcInstances) {
    return Status(EINVAL);
  }
  static auto& start_lock = *new WaitingLock;
  // Held for the whole start: a second caller for the same instance waits, then gets the first
  // one's server, and its own settings go unused.
  const std::lock_guard lock(start_lock);
  if (RpcServer* running = Of(instance)) {
    return running;
  }

  RpcTrace& trace = PrepareTrace(settings, instance);
  std::unique_ptr<RpcServer> server;
  VORN_TRY(RunBlocking([&] {  // it may ask the name service
    // Inside the lambda, because the current trace belongs to a thread, and it must be the thread
    // that runs the constructor.
    const ScopedRpcTrace scope(trace);
    server.reset(new RpcServer(settings, instance, trace));
    return server->RpcServerInit();
  }));
  if (settings.reserve_source_port) {
    server->ReserveSourcePort();
  }

  IgnoreDefaultSigpipe();
  VORN_TRY(StartThread("RpcThr", [&runner = *server] { runner.Runner(); }));
  // Until here a failure frees the server. Now its RPC thread uses it, so ownership is dropped and
  // it is never deleted.
  RpcServer* started = server.release();
  servers[instance] = started;
  // The threads keep a reference to what they are given, so they get the server's settings_ and
  // not the argument, which need not outlive this call.
  VORN_TRY(started->dispatch_threads_.Start(started->settings_));
  return started;
}

Status RpcServer::RpcServerInit() {
  // One flag for the whole process, which each starting instance overwrites: the last one decides.
  part_of_secure_cluster =
      !settings_.cluster_name.empty() &&
      Security::GetSecurityInstance().cluster_options().IsSecurityEnabled(settings_.cluster_name);

  VORN_TRY(ExportProgram(&admin_server_, queue()));
  VORN_TRY(ExportProgram(&secure_server_, queue()));
  for (const uint16_t program_id : settings_.programs) {
    VORN_TRY(ExportProgram(dispatch_threads_.NewHostProgram(program_id), queue()));
  }
  VORN_TRY(loop_.Open());
  VORN_ASSIGN(port_, entrances_.ListenOn(settings_.port, true, settings_.rdma_port));
  return Status::Ok();
}

// Without one, every connection takes a port of its own.
void RpcServer::ReserveSourcePort() {
  // With no port to be had this takes some 20 seconds, and the start still goes on.
  for (int tries = 1; tries <= kSourcePortTries; ++tries) {
    if (Result<BoundSocket> reserved = BindToEphemeralPort(native_family_); reserved.ok()) {
      source_port_ = *std::move(reserved);
      return;
    }
    Sleep(Seconds(1));
  }
}

}  // namespace vorn::fs
