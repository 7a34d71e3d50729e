/*
 * Sends reloaded tickets to the peers of the well-known bindings that are in use.
 * `RefreshTicketOnAllBinding` posts `RefreshAll` to the instance's server, which starts one
 * `RefreshTicket` per such binding; `RefreshTicketCB` then either sends again or ends that
 * binding's part of the shared `PartsDone`.
 */
#include <memory>

#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/parts_done.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr int kMaxAttempts = 6;

// Held by the completion callback, so the request and response outlive `RefreshAll` and serve a
// retry too.
struct RefreshTicketWA {
  std::shared_ptr<PartsDone> job;
  RpcBinding* binding = nullptr;
  int attempts = 0;
  RefreshTicketReq request;
  RefreshTicketResp response;
};

void RefreshTicket(const std::shared_ptr<RefreshTicketWA>& refresh);

void RefreshTicketCB(const std::shared_ptr<RefreshTicketWA>& refresh, Status sent) {
  // Only a failed call is repeated, not an error status in the response. The sixth failure makes
  // `attempts` 6 and ends the part: one first try and five retries.
  if (!sent.ok() && ++refresh->attempts < kMaxAttempts) {
    RPC_LOG("Failed to refresh ticket to %s retry %u\n", refresh->binding->GetPeerSockAddr(),
            refresh->attempts);
    RefreshTicket(refresh);
    return;
  }
  const Status result = sent.ok() ? Status(refresh->response.status()) : sent;
  if (!result.ok()) {
    RPC_LOG("Failed to update ticket to %s error %d\n", refresh->binding->GetPeerSockAddr(),
            result);
  }
  refresh->job->End(result);
}

void RefreshTicket(const std::shared_ptr<RefreshTicketWA>& refresh) {
  refresh->binding->SendRequest(SecureServerProgramId, RefreshTicketProc, &refresh->request,
                                &refresh->response, {},
                                [refresh](Status sent) { RefreshTicketCB(refresh, sent); });
}

void RefreshAll(RpcServer& server, RpcCompletion done) {
  const auto job = std::make_shared<PartsDone>(std::move(done));
  for (RpcBinding* binding : server.bindings().WellKnown()) {
    const auto ticket = binding->channel().tickets().Reload();
    if (ticket && binding->channel().state() != RpcChannel::State::kIdle) {
      auto refresh = std::make_shared<RefreshTicketWA>();
      refresh->job = job;
      refresh->binding = binding;
      refresh->request.set_encryptedticket(ticket->encryptedticket());
      job->Begin();
      RefreshTicket(refresh);
    }
  }
  // Matches no `Begin` above: it stands for the loop itself, so the job cannot finish while
  // bindings are still being added.
  job->End();
}

}  // namespace

void RpcBinding::RefreshTicketOnAllBinding(int instance, RpcCompletion done) {
  RpcServer* server = RpcServer::Of(instance);
  if (server == nullptr) {
    if (done) done(Status(EINVAL));
    return;
  }
  server->Post(
      [server, done = std::move(done)]() mutable { RefreshAll(*server, std::move(done)); });
}

}  // namespace vorn::fs
