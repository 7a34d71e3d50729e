#include "rpc/rpc_thr.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "dispatch/event.h"
#include "dispatch/fiber.h"
#include "dispatch/fork_guard.h"
#include "dispatch/time_keeper.h"
#include "dispatch/waiter.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/reply.h"
#include "rpc/serve/served_stats.h"

namespace vorn::fs {
namespace {

// Gives `start` a completion, and waits for that.
template <typename Start>
Status Await(Start start, Where where = Where::current()) {
  Event finished;
  Status result;
  start([&finished, &result](Status status) {
    result = status;
    finished.Set();
  });
  finished.Wait(where);
  return result;
}

// A reply whose payload the caller places comes whole only once the RPC thread has copied that
// payload from the socket, which for a large one takes about as long as a thread's wake-up. A
// calling thread is woken when its vectors are named instead, and watches for the end of the copy,
// so that the two overlap.
template <typename Start>
Status AwaitPlacedReply(PayloadPlacer& place, Start start, Where where = Where::current()) {
  Event placed;  // Set before `finished`: whoever has seen that may let both go.
  Event finished;
  Status result;
  PayloadPlacer callers = std::move(place);
  place = [&placed, callers = std::move(callers)](uint32_t length, bool by_rdma) {
    const std::span<const iovec> vectors = callers(length, by_rdma);
    placed.Set();
    return vectors;
  };
  start([&placed, &finished, &result](Status status) {
    result = status;
    placed.Set();
    finished.Set();
  });
  placed.Wait(where);
  const ScopedWaitWatch watch(kReplyWatchPauses);
  finished.Wait(where);
  return result;
}

void StartRpc(RpcWorkArea& call) {
  RpcChannel& channel = call.binding->channel();
  const int32_t connect_timeout = RpcBinding::connectTimeoutMillis_;
  if (!call.options.timeout && connect_timeout > 0 &&
      channel.state() != RpcChannel::State::kConnected) {
    call.options.timeout = Millis(connect_timeout);
  }
  channel.NewCall(call);
}

// Runs the call's own `completing` ahead of its completion.
RpcCompletion WithCompleting(CallOptions& options, RpcCompletion done) {
  if (!options.completing) return done;
  return [completing = std::exchange(options.completing, nullptr),
          done = std::move(done)](Status status) {
    completing(status);
    done(status);
  };
}

void PostRequest(RpcWorkArea& call) {
  call.binding->server().Post([&call] { StartRpc(call); });
}

}  // namespace

Result<uint16_t> RpcThr::Initialize(const RpcSettings& settings, int count) {
  Result<uint16_t> port = uint16_t{0};
  for (int instance = std::min(count, kMaxRpcInstances) - 1; instance >= 0 && port.ok();
       --instance) {
    port = InitializeInstance(settings, instance);
  }
  return port;
}

Result<uint16_t> RpcThr::InitializeInstance(const RpcSettings& settings, int instance) {
  VORN_ASSIGN(const RpcServer* server, RpcServer::Start(settings, instance));
  return server->port();
}

int RpcThr::numRpcThrServers() {
  return std::ranges::count_if(std::views::iota(0, kMaxRpcInstances), RpcServer::Of);
}

Status RpcThr::SendRequest(RpcBinding* binding, uint16_t program, uint16_t procedure,
                           const RpcMessage* request, RpcMessage* response, CallOptions options) {
  VORN_TRY(CheckNotForkedChild());
  const auto start = [&](RpcCompletion done) {
    RpcWorkArea& call =
        binding->server().AllocateWorkArea(*binding, WithCompleting(options, std::move(done)));
    call.SetRequest(program, procedure, request, response, std::move(options));
    if (!binding->server().TryStartHere(call)) {
      PostRequest(call);
    }
  };
  // A fiber parks for each wait, and never watches: for it, an early wake-up is one more turn of
  // its queue.
  if (options.place_payload && Fiber::Current() == nullptr) {
    return AwaitPlacedReply(options.place_payload, start);
  }
  // Most replies of a call without data come back within the watch, and find the caller still
  // awake; one that moves data takes longer than the watch lasts.
  std::optional<ScopedWaitWatch> watch;
  if (options.payload.empty() && options.reply_payload.empty()) {
    watch.emplace(kReplyWatchPauses);
  }
  return Await(start);
}

void RpcThr::SendRequest(RpcBinding* binding, uint16_t program, uint16_t procedure,
                         const RpcMessage* request, RpcMessage* response, CallOptions options,
                         RpcCompletion done) {
  if (const Status refused = CheckNotForkedChild(); !refused.ok()) return done(refused);
  RpcWorkArea& call =
      binding->server().AllocateWorkArea(*binding, WithCompleting(options, std::move(done)));
  call.SetRequest(program, procedure, request, response, std::move(options));
  PostRequest(call);
}

Status RpcThr::CloseBinding(RpcBinding* binding) {
  return Await([binding](RpcCompletion done) {
    // From the RPC thread, so that the completion needs no queue of ours, which may be waiting.
    binding->server().Post([binding, done] { binding->CloseBinding(done); });
  });
}

Status RpcThr::ExportProgram(RpcProgram* program, int instance) {
  RpcServer* server = RpcServer::Of(instance);
  if (server == nullptr || program == nullptr) {
    return Status(EINVAL);
  }
  program->set_new_call_hook(&DispatchThreads::Dispatch);
  return server->ExportProgram(program, server->queue());
}

void RpcThr::SetUpCall(RpcProgram::NewCallHook up_call) { DispatchThreads::SetUpCall(up_call); }

IncomingCall RpcThr::FetchNewCall(int instance) {
  RpcServer* server = RpcServer::Of(instance);
  if (server == nullptr) {
    return nullptr;
  }
  IncomingCall call = server->dispatch_threads().FetchNewCall();
  CountReceivedCall(*call);
  return call;
}

Status RpcThr::GetData(RpcCallContext* call, std::span<const iovec> vectors) {
  return Await([&](RpcCompletion done) { StartGetData(call, vectors, {std::move(done)}); });
}

Status RpcThr::SendReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options) {
  CountEndedCall(*call, options.failed);
  return Await(
      [&](RpcCompletion done) { StartReply(std::move(call), reply, options, {std::move(done)}); });
}

void RpcThr::SendReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                       ReplySent sent) {
  CountEndedCall(*call, options.failed);
  RpcServer& server = call->binding->server();
  auto done = [&server, sent = std::move(sent)](Status status) {
    if (server.settings().reply_thread) {
      server.dispatch_threads().PostToReplyThread([sent, status](void* env) { sent(env, status); });
    } else {
      sent(nullptr, status);
    }
  };
  StartReply(std::move(call), reply, options, {std::move(done)});
}

Status RpcThr::RejectCall(IncomingCall call) {
  CountEndedCall(*call, true);
  return Await([&](RpcCompletion done) {
    StartRejection(std::move(call), RejectReason::kRefused, {std::move(done)});
  });
}

std::vector<IpAddr> RpcThr::GetLocalIpAddresses() {
  const RpcServer* server = RpcServer::Of(0);
  return server ? server->local_addresses().GetLocalIpAddresses() : std::vector<IpAddr>();
}

std::vector<std::string> RpcThr::GetLocalHostnames() {
  const RpcServer* server = RpcServer::Of(0);
  return server ? server->local_addresses().hostnames() : std::vector<std::string>();
}

std::vector<IpAddr> RpcThr::GetExternalIPAddresses() {
  const RpcServer* server = RpcServer::Of(0);
  return server ? server->external().ips : std::vector<IpAddr>();
}

ExternalPorts RpcThr::GetExternalPorts() {
  const RpcServer* server = RpcServer::Of(0);
  return server ? server->external().ports : ExternalPorts();
}

void RpcThr::InitCLDBRpcStats(void* block) {
  KeepServedCallStatsAt(static_cast<ServedCallStats*>(block));
  // It only writes a warning, which the statistics can do without.
  TimeKeeper::Start([](const std::string& line) { WriteRpcLog(line); }).IgnoreError();
}

void RpcThr::CopyRpcSlabInfo() { CopyPoolSizes(); }

}  // namespace vorn::fs
