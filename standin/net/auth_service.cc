#include "standin/net/auth_service.h"

#include <string>
#include <string_view>

#include "proto/security.pb.h"
#include "standin/net/frame.h"
#include "standin/net/session.h"

namespace vorn::standin {
namespace {

// The connection has checked the ticket and made the session already. A challenge that cannot be
// read is refused as a bad ticket is, not answered with a status.
std::string AnswerChallenge(Call& call, std::string_view body) {
  fs::AuthenticationReq request;
  if (!request.ParseFromArray(body.data(), static_cast<int>(body.size())) ||
      !request.has_challenge()) {
    call.Reject(kRejectTicket);
    return "";
  }
  fs::AuthenticationResp reply;
  reply.set_status(0);
  reply.set_response(request.challenge() + 1);
  reply.mutable_sessionkey()->set_key(call.session()->key());
  reply.set_keyrenewal(false);
  return reply.SerializeAsString();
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
  service->AddRaw(fs::ChallengeResponseProc, AnswerChallenge);
  service->Add(fs::RefreshTicketProc, &authority, RefreshTicket);
}

}  // namespace vorn::standin
