/*
 * Builds the context of an incoming call and brings it to the program that serves it.
 * NewCallContext copies in what is known of the peer, the binding and the connection, and
 * DispatchNewCall then gives the context to the program's hook, runs it inline or queues it. The
 * context has one owner at a time and is moved from step to step, so whatever is needed from it
 * must be read before the move.
 */
#include "rpc/serve/new_call.h"

#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

// One call in this many goes through the queue although it need not, to let other work in.
constexpr uint64_t kInlineRun = 64;

// The log of a shrink has a line for each.
constexpr int kDispatchSets = 32;

// Those of the ticket with which the peer authenticated itself; null when it has shown none.
std::shared_ptr<const CredentialsMsg> GetCredentials(RpcChannel& channel) {
  const auto ticket = channel.tickets().peer();
  if (!ticket || !ticket->has_usercreds()) {
    return nullptr;
  }
  // The result points into the ticket but shares ownership of the whole ticket. A call thus keeps
  // the credentials it came with, even if the channel is given another ticket while the call is
  // served.
  return {ticket, &ticket->usercreds()};
}

void IdentifyCaller(RpcChannel& channel, RpcCallContext* call) {
  const BindingTickets& tickets = channel.tickets();
  call->key_type = tickets.key_type();
  call->rights = tickets.peer_rights();
  if (!channel.peer().secure) {
    call->rights.privileged = true;
    call->rights.privileged_with_ids = false;
  } else {
    call->creds = GetCredentials(channel);
  }
}

void DefaultNewCallDispatcher(IncomingCall call) {
  RpcProgram* program = call->program;
  program->RequestArrived(std::move(call));
}

}  // namespace

void RpcProgram::RequestArrived(IncomingCall call) {
  RPC_TRACE(1, "unrecognized program invoked: program %d, procedure %d\n", program_id_,
            call->procedure);
  RpcBinding::RejectCall(std::move(call));
}

void RpcProgram::JniRequestArrived(void* /*host_env*/, IncomingCall call) {
  RequestArrived(std::move(call));
}

void ContextReleaser::operator()(RpcCallContext* context) const {
  // The pool is found through the binding, so a context must have its binding set before it can be
  // released.
  context->binding->server().contexts().Free(context);
}

IncomingCall NewCallContext(RpcConnection& connection, RpcProgram& program, uint16_t procedure,
                            std::source_location where) {
  RpcChannel& channel = connection.channel();
  IncomingCall call = channel.server().contexts().Alloc(connection, where);
  call->binding = &channel.binding();
  // The reply code compares this with the channel's epoch later, to notice that the binding has
  // changed since the call came.
  call->binding_epoch = channel.epoch();
  call->connection_id = connection.session().id;
  call->program = &program;
  call->procedure = procedure;
  call->peer_addr = connection.addr();
  // A connection may have no socket, and then its own address has to serve.
  call->socket_addr = connection.socket() ? connection.socket()->peer().ip() : connection.addr();
  call->nat_addr = channel.peer().nat_ip;
  call->peer_port = channel.peer().port;
  call->arrival_ms = Clock::NowMs();
  IdentifyCaller(channel, call.get());
  return call;
}

void DispatchNewCall(IncomingCall call) {
  RpcProgram* program = call->program;
  RpcServer& server = call->binding->server();
  RPC_TRACE(4, "<InCall: [%s]:%u c %p pro %p %d.%d e:%d seq:%lld len:%d\n", call->peer_addr,
            call->peer_port, call.get(), program, program->program_id(), call->procedure,
            call->ids.epoch, call->ids.seq, call->body.size() + call->payload_length);
  ++server.stats().calls_served;
  server.ip_stats().CountCallIn(call->binding->channel().peer().ip_stat_index);

  if (const RpcProgram::NewCallHook hook = program->new_call_hook()) {
    hook(std::move(call));
    return;
  }
  const CpuQid queue = program->CpuQ(call->procedure);
  // Inline only if the program's queue is the one we are on and not the first RPC queue. The
  // counter moves only for such calls: at 1 to 63 they run here, at 64 the remainder is 0 and the
  // call is queued.
  if (queue == server.queue() && queue != kRpcQueues[0] &&
      ++server.stats().inline_dispatches % kInlineRun != 0) {
    DefaultNewCallDispatcher(std::move(call));
    return;
  }
  // The lambda owns the call while it waits, and is mutable so that it can move the call on.
  GlobalDispatch::ExecuteAt(
      queue, [call = std::move(call)]() mutable { DefaultNewCallDispatcher(std::move(call)); });
}

void ShrinkCallContexts() {
  size_t released = 0;
  for (int instance = 0; instance < kMaxRpcInstances; ++instance) {
    if (RpcServer* server = RpcServer::Of(instance)) {
      released += server->contexts().slab().Shrink();
    }
  }
  for (int set = 0; set < kDispatchSets; ++set) {
    RPC_LOG("RpcCallContext Shrink: Released memory %llu avail\n", released);
  }
}

}  // namespace vorn::fs
