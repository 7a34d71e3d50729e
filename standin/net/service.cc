#include "standin/net/service.h"

#include "proto/security.pb.h"

namespace vorn::standin {

void Service::AddRaw(uint16_t procedure, RawProcedure function) {
  procedures_[procedure] = {.run = std::move(function)};
}

std::string Service::Run(uint16_t procedure, Call& call, std::string_view body) const {
  const Procedure* found = Find(procedure);
  return found != nullptr ? found->run(call, body) : StatusReply(procedure, EOPNOTSUPP);
}

std::string Service::StatusReply(uint16_t procedure, int status) const {
  const Procedure* found = Find(procedure);
  if (found != nullptr && found->status_reply != nullptr) return found->status_reply(status);

  // Nearly every reply has its status in field 1, and this one has nothing else.
  fs::RefreshTicketResp reply;
  return Finish(reply, status);
}

std::optional<Credentials> Service::CredentialsIn(uint16_t procedure, std::string_view body) const {
  const Procedure* found = Find(procedure);
  if (found == nullptr || found->credentials_in == nullptr) return std::nullopt;
  return found->credentials_in(body);
}

const Service::Procedure* Service::Find(uint16_t procedure) const {
  const auto found = procedures_.find(procedure);
  return found != procedures_.end() ? &found->second : nullptr;
}

}  // namespace vorn::standin
