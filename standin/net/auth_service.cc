#include "standin/net/auth_service.h"

#include "proto/security.pb.h"
#include "standin/net/frame.h"
#include "standin/net/session.h"

namespace vorn::standin {
namespace {

// The connection has checked the ticket and made the session already.
Status AnswerChallenge(Call& call, const fs::AuthenticationReq& request,
                       fs::AuthenticationResp* reply) {
  if (!request.has_challenge()) call.Reject(kRejectTicket);
  reply->set_response(request.challenge() + 1);
  reply->mutable_sessionkey()->set_key(call.session()->key());
  reply->set_keyrenewal(false);
  return Status::Ok();
}

Status RefreshTicket(const Authority& authority, Call& call, const fs::RefreshTicketReq& request,
                     fs::RefreshTicketResp*) {
  auto holder = authority.Open(request.encryptedticket(), call.session()->peer_address());
  if (!holder.ok()) return Status(EINVAL);
  call.session()->SetHolder(*std::move(holder));
  return Status::Ok();
}

}  // namespace

void AddAuthProcedures(const Authority& authority, Service* service) {
  service->Add(fs::ChallengeResponseProc, AnswerChallenge);
  service->Add(fs::RefreshTicketProc, &authority, RefreshTicket);
}

}  // namespace vorn::standin
