/*
 * Implements the binding as a thin front that any thread may use, over a channel whose connections
 * and calls belong to the RPC thread. Operations note the caller's dispatch queue, post their work
 * to the RPC thread and complete through RpcServer::CallAllCBs, which leads back to the noted
 * queue. Replies, rejections and payload reads are passed to the serving code instead. The getters
 * read the channel directly.
 */
#include "rpc/rpc_binding.h"

#include <algorithm>

#include "dispatch/fork_guard.h"
#include "rpc/binding/channel.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/reply.h"

namespace vorn::fs {
namespace {

QueuedCompletion OnCallersQueue(RpcCompletion done) {
  return {.done = std::move(done), .origin = GlobalDispatch::MyCpuQid()};
}

// Runs `action` on the RPC thread, and completes after whatever that has failed.
template <typename Action>
void RunAndComplete(RpcBinding& binding, RpcCompletion done, Action action) {
  RpcServer& server = binding.server();
  RpcWorkArea& work = server.AllocateWorkArea(binding, std::move(done));
  // Read before posting, because inside the task this would give the RPC thread's own queue.
  work.origin = GlobalDispatch::MyCpuQid();
  server.Post([&server, &work, action] {
    action();
    // Completions are taken in the order they were queued, so calls that the action ended through
    // CallAllCBs are handed out before this one.
    server.CallAllCBs(work, Status::Ok());
  });
}

}  // namespace

RpcBinding* RpcBinding::GetBindingTo(const BindingRequest& request) {
  RpcServer* server = RpcServer::Of(request.instance);
  if (server == nullptr) {
    return nullptr;
  }
  const ScopedRpcTrace scope(server->trace());
  return server->bindings().GetBindingTo(request);
}

RpcBinding::RpcBinding(RpcServer& server, const BindingRequest& request) : server_(server) {
  ReInit(request);
}

RpcBinding::~RpcBinding() = default;

void RpcBinding::ReInit(const BindingRequest& request) {
  // During construction channel_ is still null, so the RpcChannel constructor must not go through
  // channel(). On a later call the old channel is destroyed here, and references obtained from
  // channel() before then dangle.
  channel_ = std::make_unique<RpcChannel>(server_, *this, request);
}

void RpcBinding::SendRequest(uint16_t program, uint16_t procedure, const RpcMessage* request,
                             RpcMessage* response, CallOptions options, RpcCompletion done) {
  // A forked child has no RPC thread, and the connections are its parent's.
  if (const Status refused = CheckNotForkedChild(); !refused.ok()) return done(refused);
  RpcWorkArea& call = server_.AllocateWorkArea(*this, std::move(done));
  call.SetRequest(program, procedure, request, response, std::move(options));
  call.origin = GlobalDispatch::MyCpuQid();
  // Capturing the work area by reference is sound because it stays allocated until RunCompletions
  // frees it, after CallAllCBs.
  server_.Post([this, &call] {
    // Checked in the task and not before posting, since the state may change while the task waits
    // in the queue.
    if (channel_->state() == RpcChannel::State::kUnusable) {
      server_.CallAllCBs(call, Status(EPROTO));
    } else {
      channel_->NewCall(call);
    }
  });
}

void RpcBinding::SendReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                           RpcCompletion done) {
  StartReply(std::move(call), reply, options, OnCallersQueue(std::move(done)));
}

void RpcBinding::RejectCall(IncomingCall call) {
  StartRejection(std::move(call), RejectReason::kRefused);
}

void RpcBinding::GetData(RpcCallContext* call, std::span<const iovec> vectors, RpcCompletion done) {
  StartGetData(call, vectors, OnCallersQueue(std::move(done)));
}

void RpcBinding::CloseBinding(RpcCompletion done) {
  RunAndComplete(*this, std::move(done),
                 [this] { channel_->CloseAllConnections(Status(ECONNRESET)); });
}

void RpcBinding::CloseIncomingConnection(const RpcCallContext& call, RpcCompletion done) {
  // Captures a copy of the context, as the caller's own may be gone when the task runs. If the
  // connection no longer exists, nothing is closed and the completion still reports success.
  RunAndComplete(*call.binding, std::move(done), [call] {
    if (RpcConnection* connection = ConnectionOf(call)) {
      connection->CloseConnection(Status(ECONNABORTED));
    }
  });
}

std::string RpcBinding::GetPeerSockAddrForIp(size_t position) const {
  const IpAddr addr = GetPeerIp(position);
  return addr.isValid() ? SocketAddr(addr, port()).ToString() : "INVALID IP:PORT";
}

IpAddr RpcBinding::GetPeerIp(size_t position) const {
  const std::vector<IpAddr> addresses = Addresses();
  // With two addresses, positions 0 and 1 are valid; position 2 gives an empty address, which
  // GetPeerSockAddrForIp turns into its "INVALID" text.
  return position < addresses.size() ? addresses[position] : IpAddr();
}

std::vector<IpAddr> RpcBinding::Addresses() const { return channel_->connections().Addresses(); }

uint32_t RpcBinding::LowestPeerIp() const {
  // At least one entry is looked at, so an unconnected binding still answers with its first
  // address. With values 9, 4 and 2 and two connections, only 9 and 4 are compared and the result
  // is 4.
  const size_t count = std::max<size_t>(channel_->connections().CountConnected(), 1);
  uint32_t lowest = 0;
  for (const IpAddr& addr : Addresses() | std::views::take(count)) {
    if (!addr.isIpv4()) {
      return 0;
    }
    // Zero in `lowest` means that nothing has been found yet, so a zero address must not be taken
    // as a candidate.
    if (addr.ipv4() != 0 && (lowest == 0 || addr.ipv4() < lowest)) {
      lowest = addr.ipv4();
    }
  }
  return lowest;
}

std::optional<RpcKey> RpcBinding::SessionKey() const { return channel_->keys().CopyOfCurrent(); }

// Sharing ownership keeps the ticket alive for the caller even if the channel lets go of it.
std::shared_ptr<const Ticket> RpcBinding::PeerTicket() const { return channel_->tickets().peer(); }

int RpcBinding::instance() const { return server_.instance(); }

uint16_t RpcBinding::port() const { return channel_->peer().port; }

uint64_t RpcBinding::peer_id() const { return channel_->peer().id; }

uint32_t RpcBinding::flags() const { return channel_->peer().flags; }

bool RpcBinding::secure() const { return channel_->peer().secure; }

bool RpcBinding::is_local_ip() const { return channel_->peer().is_local_ip; }

bool RpcBinding::is_local() const { return channel_->is_local(); }

uint16_t RpcBinding::rdma_port() const { return channel_->peer().rdma_port; }

void RpcBinding::SetRdmaPort(uint16_t port) {
  uint16_t none = 0;
  // Swaps only when the port is still 0, so of several threads one wins and tells the layer. After
  // 5000 has been set, a call with 6000 changes nothing and runs no hook.
  if (channel_->peer().rdma_port.compare_exchange_strong(none, port)) {
    TellRdmaOfAll(&RdmaHelper::register_address, *this);
  }
}

void RpcBinding::DoNotTimeout() { channel_->peer().do_not_timeout = true; }

void RpcBinding::SetAllowImpersonation() { channel_->tickets().GrantPrivilege(); }

}  // namespace vorn::fs
