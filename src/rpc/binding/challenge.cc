/*
 * Runs the challenge that opens a session on a secure binding. StartAuthentication sends a random
 * number as an ordinary call, and its completion checks the answer, stores the session key and
 * lets the channel connect. The exchange remembers the epoch it began in, so an answer that comes
 * after the binding has closed is ignored.
 */
#include "rpc/binding/challenge.h"

#include <memory>

#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "security/random.h"

namespace vorn::fs {
namespace {

struct AuthenticationWA {
  RpcBinding* binding = nullptr;
  uint32_t epoch = 0;
  IpAddr addr;
  AuthenticationReq request;
  AuthenticationResp response;
};

// The session key of an answer that is in order.
Result<RpcKey> GetAuthenticationMessageError(const AuthenticationWA& exchange) {
  const AuthenticationResp& answer = exchange.response;
  if (!answer.has_status()) {
    return Status(EINVAL);
  }
  // The peer's own error is passed on before the other fields are examined, since a refusal may
  // well lack them.
  VORN_TRY(Status(answer.status()));
  const std::optional<RpcKey> key = RpcKey::From(answer.sessionkey().key());
  if (!answer.has_response() || !key) {
    return Status(EINVAL);
  }
  // The peer must return the challenge plus one: 41 calls for 42, and anything else gives EACCES.
  if (answer.response() != exchange.request.challenge() + 1) {
    return Status(EACCES);
  }
  return *key;
}

void FailAuthentication(RpcChannel& channel, const IpAddr& addr, Status failure) {
  RPC_TRACE(1, "Authentication to %s failed with %d\n", addr, failure);
  for (RpcConnection& connection : channel.connections().all()) {
    // Connections in other states are left alone, so a failed challenge does not disturb those in
    // use.
    if (connection.state() == RpcConnection::State::kAuthenticating) {
      connection.CloseConnection(failure);
    }
  }
}

void ConnectionAuthenticated(const AuthenticationWA& exchange, Status status) {
  RpcChannel& channel = exchange.binding->channel();
  if (channel.epoch() != exchange.epoch || channel.state() != RpcChannel::State::kAuthenticating) {
    return;  // the binding has closed since, or the peer has authenticated itself to us
  }
  const Result<RpcKey> key = status.ok() ? GetAuthenticationMessageError(exchange) : status;
  if (!key.ok()) {
    FailAuthentication(channel, exchange.addr, key.status());
    return;
  }
  // The key must be in place before MarkAuthenticated, which at once sends the calls that were
  // waiting.
  channel.keys().SetSessionKey(*key, channel.server().timer().tick());
  // An answer without the field turns rotation on.
  channel.keys().set_rotation(!exchange.response.has_keyrenewal() ||
                              exchange.response.keyrenewal());
  channel.MarkAuthenticated();
}

}  // namespace

bool IsChallenge(uint16_t program, uint16_t procedure) {
  return program == SecureServerProgramId && procedure == ChallengeResponseProc;
}

void StartAuthentication(RpcConnection& connection) {
  RpcChannel& channel = connection.channel();
  const Result<uint64_t> challenge = GenerateRandomNumber();
  if (!challenge.ok()) {
    FailAuthentication(channel, connection.addr(), challenge.status());
    return;
  }

  // The call holds raw pointers to the request and response; the copy captured by its completion
  // keeps both alive.
  auto exchange = std::make_shared<AuthenticationWA>();
  exchange->binding = &channel.binding();
  exchange->epoch = channel.epoch();
  exchange->addr = connection.addr();
  exchange->request.set_challenge(*challenge);
  exchange->request.set_challengerid(channel.server().host_id_short());

  RpcWorkArea& call = channel.server().AllocateWorkArea(
      channel.binding(), [exchange](Status status) { ConnectionAuthenticated(*exchange, status); });
  call.SetRequest(SecureServerProgramId, ChallengeResponseProc, &exchange->request,
                  &exchange->response, {});
  // Makes TakeBack fail the call when its connection closes before it is sent, where a normal call
  // would be queued again.
  call.auth_message = true;
  channel.NewCall(call);
}

}  // namespace vorn::fs
