#include "security/ticket.h"

#include <algorithm>

#include "base/clock.h"
#include "base/status_codes.h"
#include "proto/security.pb.h"
#include "security/encryption.h"
#include "security/rpc_log.h"
#include "security/security.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constinit LineThrottle g_missing_key_lines;
constinit LineThrottle g_undecryptable_lines;

uint64_t NowSeconds() { return Clock::WallSeconds(); }

struct Envelope {
  ServerKeyType key_type;
  std::string_view body;
};

Result<Envelope> ParseEnvelope(std::string_view sealed) {
  if (sealed.empty()) return Status(EINVAL);
  const uint8_t length = sealed.front();
  sealed.remove_prefix(1);

  TicketDescriptor descriptor;
  if (length > sealed.size() || !descriptor.ParseFromArray(sealed.data(), length)) {
    return Status(EINVAL);
  }
  return Envelope{descriptor.keytype(), sealed.substr(length)};
}

void LogThrottled(LineThrottle& throttle, std::string_view format, ServerKeyType type) {
  if (const auto line = throttle.Admit(StrFormat(format, type))) WriteRpcLog(*line);
}

Status Unseal(std::string_view sealed, Ticket* out) {
  VORN_ASSIGN(const Envelope envelope, ParseEnvelope(sealed));
  const Result<std::string> key = Security::GetSecurityInstance().keys().GetKey(envelope.key_type);
  if (!key.ok()) {
    LogThrottled(g_missing_key_lines,
                 "Unable to decrypt the ticket of type %d as key is unavailable",
                 envelope.key_type);
    return key.status();
  }
  const Result<std::string> plain = DecryptToString(*key, envelope.body);
  if (!plain.ok()) {
    LogThrottled(g_undecryptable_lines, "Unable to decrypt the ticket of type %d",
                 envelope.key_type);
    return plain.status();
  }
  return out->ParseFromString(*plain) ? Status::Ok() : Status(EINVAL);
}

Status CheckPeer(const Ticket& ticket, const IpAddr& peer) {
  const std::vector<IpAddr> allowed = AddressesOf(ticket);
  if (allowed.empty()) return Status::Ok();
  if (peer.isValid() && std::ranges::find(allowed, peer) != allowed.end()) return Status::Ok();
  SecurityError("Client IP %s does not match with the IP's in submitted ticket\n", peer);
  return Status(EINVAL);
}

}  // namespace

Status DecryptTicket(std::string_view sealed, Ticket* out, const IpAddr* peer) {
  VORN_TRY(Unseal(sealed, out));
  const CredentialsMsg& user = out->usercreds();
  if (IsTicketExpired(*out)) {
    if (user.has_uid()) SecurityDebug("Expired ticket from uid %u\n\n", user.uid());
    return Status(ETIME);
  }
  if (Security::GetSecurityInstance().blacklist().IsTicketBlacklisted(*out)) {
    WriteRpcLog(StrFormat("Blacklisted ticket from uid %u\n", user.uid()));
    return Status(kErrTicketRevoked);
  }
  return peer != nullptr ? CheckPeer(*out, *peer) : Status::Ok();
}

Status DecryptTicketAwait(std::string_view sealed, Ticket* out, const IpAddr& peer) {
  return DecryptTicket(sealed, out, peer == IpAddr::V4(0) ? nullptr : &peer);
}

Result<ServerKeyType> GetTicketKeyType(std::string_view sealed) {
  VORN_ASSIGN(const Envelope envelope, ParseEnvelope(sealed));
  return envelope.key_type;
}

std::vector<IpAddr> AddressesOf(const Ticket& ticket) {
  std::vector<IpAddr> addresses;
  for (const uint32_t ipv4 : ticket.ipv4addrs()) addresses.push_back(IpAddr::V4(ipv4));
  for (const IpAddrMsg& ipv6 : ticket.ipv6addrs()) addresses.push_back(IpAddr::From(ipv6));
  return addresses;
}

bool IsTicketExpired(const Ticket& ticket) { return ticket.expirytime() < NowSeconds(); }

bool IsTicketAndKeyUsable(const TicketAndKey& ticket) { return NowSeconds() < ticket.expirytime(); }

Status DecryptImpersonationMsg(std::string_view encrypted, ImpersonationMsg* out) {
  if (out == nullptr) return Status(EINVAL);
  const Result<std::string> key = Security::GetSecurityInstance().keys().GetKey(ServerKey);
  if (!key.ok()) {
    WriteRpcLog("Unable to decrypt impersonation message as server key  is unavailable\n");
    return key.status();
  }
  VORN_ASSIGN(const std::string plain, DecryptToString(*key, encrypted));
  if (!out->ParseFromString(plain)) return Status(EINVAL);
  if (out->expirytime() >= NowSeconds()) return Status::Ok();

  if (out->has_uid())
    WriteRpcLog(StrFormat("Expired impersonation message from uid %u\n", out->uid()));
  return Status(ETIME);
}

}  // namespace vorn::fs
