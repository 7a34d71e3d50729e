/*
 * Serves the two procedures by which a peer authenticates itself on a binding. RequestArrived
 * picks the handler by procedure number, and both handlers pass their ticket through
 * ValidateTicket, which makes it the channel's peer ticket. A challenge also yields the session
 * key, made on first need; a refresh leaves the session keys as they are. The new-call hook skips
 * the program queue, so the channel that is changed is still the one the call arrived on.
 */
#include "rpc/serve/secure_server.h"

#include <memory>

#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/reply.h"
#include "security/security.h"
#include "security/ticket.h"

namespace vorn::fs {
namespace {

// Makes the ticket the binding's, unless its user is blacklisted.
Status ValidateTicket(const RpcCallContext& call, std::shared_ptr<const Ticket> ticket) {
  // Checked before SetPeer, so that a refused ticket leaves the binding's present one in place.
  if (Security::GetSecurityInstance().blacklist().IsTicketBlacklisted(*ticket)) {
    RPC_LOG("SecureServer: Ticket from %s for %u has been blacklisted\n", call.peer_addr,
            ticket->usercreds().uid());
    return Status(EINVAL);
  }
  call.binding->channel().tickets().SetPeer(std::move(ticket), call.key_type);
  return Status::Ok();
}

Status RespondToChallenge(const RpcCallContext& call, AuthenticationResp* response) {
  AuthenticationReq request;
  if (!request.ParseFromString(call.body)) {
    RPC_LOG("SecureServer: Unable to parse authentication request\n");
    return Status(EINVAL);
  }
  if (!request.has_challenge()) {
    RPC_LOG("SecureServer: Missing challenge in authentication request\n");
    return Status(EINVAL);
  }
  if (!call.ticket) {
    return Status(EINVAL);
  }
  // Must come before the key is made and put in the response: a blacklisted user gets neither.
  VORN_TRY(ValidateTicket(call, call.ticket));

  RpcServer& server = call.binding->server();
  SessionKeys& keys = call.binding->channel().keys();
  // A further challenge on the same binding gets the key already in use, so frames under way under
  // that key can still be opened.
  if (!keys.current()) {
    VORN_ASSIGN(const RpcKey key, NewRandomKey());
    keys.SetSessionKey(key, server.timer().tick());
  }
  // The end with the larger id proposes new keys.
  keys.set_rotation(request.challengerid() <= server.host_id_short());

  response->set_status(0);
  // A challenge of 41 is answered with 42, which shows that we could read the request.
  response->set_response(request.challenge() + 1);
  response->set_keyrenewal(!keys.rotation());
  response->mutable_sessionkey()->set_key(std::string(keys.current()->bytes()));
  return Status::Ok();
}

Status RefreshTicket(const RpcCallContext& call) {
  RefreshTicketReq request;
  if (!request.ParseFromString(call.body)) {
    RPC_TRACE(1, "SecureServer: Unable to parse refreshTicket request\n");
    return Status(EINVAL);
  }
  if (!request.has_encryptedticket()) {
    RPC_TRACE(1, "SecureServer: missing ticket in refreshTicket request\n");
    return Status(EINVAL);
  }
  auto ticket = std::make_shared<Ticket>();
  if (!DecryptTicket(request.encryptedticket(), ticket.get(), &call.socket_addr).ok()) {
    RPC_TRACE(1, "SecureServer: unable to decrypt ticket\n");
    return Status(EINVAL);
  }
  VORN_TRY(ValidateTicket(call, std::move(ticket)));
  RPC_LOG("Secureserver: Updated ticket for %s\n", call.peer_addr);
  return Status::Ok();
}

}  // namespace

// Calls are served at once, while their binding is certain to be the one that they came on.
SecureServer::SecureServer() : RpcProgram(SecureServerProgramId) {
  set_new_call_hook([](IncomingCall call) {
    // The lambda captures nothing, so it finds the program through the call, and does so before
    // the call is moved away.
    RpcProgram* program = call->program;
    program->RequestArrived(std::move(call));
  });
}

void SecureServer::RequestArrived(IncomingCall call) {
  if (call->procedure == ChallengeResponseProc) {
    auto response = std::make_shared<AuthenticationResp>();
    if (RespondToChallenge(*call, response.get()).ok()) {
      AnswerWith(std::move(call), response);
    } else {
      // A failed challenge ends in a rejection, without a response message. A failed refresh,
      // below, is answered normally and carries its error in the status.
      StartRejection(std::move(call), RejectReason::kBadTicket);
    }
  } else if (call->procedure == RefreshTicketProc) {
    auto response = std::make_shared<RefreshTicketResp>();
    if (const Status refreshed = RefreshTicket(*call); !refreshed.ok()) {
      response->set_status(refreshed.code());
    }
    AnswerWith(std::move(call), response);
  } else {
    StartRejection(std::move(call), RejectReason::kRefused);
  }
}

}  // namespace vorn::fs
