#include "security/ticket_issuer.h"

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "proto/security.pb.h"
#include "security/encryption.h"
#include "security/random.h"
#include "security/security.h"
#include "security/security_log.h"
#include "security/ticket.h"

namespace vorn::fs {
namespace {

struct IssueTimes {
  uint64_t creation = Clock::WallSeconds();
  uint64_t renewal = 0;
};

Result<std::string> StoredKey(ServerKeyType type) {
  return Security::GetSecurityInstance().keys().GetKey(type);
}

uint64_t RenewalLimit(const Ticket& ticket) {
  const uint64_t headroom = std::numeric_limits<uint64_t>::max() - ticket.creationtime();
  return ticket.creationtime() + std::min(ticket.maxrenewalduration(), headroom);
}

void SetUser(const TicketTerms& terms, CredentialsMsg* creds) {
  const TicketOptionalParams& options = terms.options;
  if (terms.user_name) creds->set_username(*terms.user_name);
  creds->set_uid(terms.uid);
  creds->mutable_gids()->Add(terms.gids.begin(), terms.gids.end());
  creds->mutable_extraids()->Add(options.extra_ids.begin(), options.extra_ids.end());
  creds->mutable_capabilities()->set_value(static_cast<int64_t>(options.capabilities));
}

void SetTimes(const TicketTerms& terms, const IssueTimes& times, Ticket* ticket) {
  ticket->set_creationtime(times.creation);
  ticket->set_lastrenewaltime(times.renewal);
  ticket->set_maxrenewalduration(terms.max_renewal_duration);
  ticket->set_expirytime(terms.max_renewal_duration == 0
                             ? terms.expiry_time
                             : std::min(terms.expiry_time, RenewalLimit(*ticket)));
}

void SetRights(const TicketTerms& terms, Ticket* ticket) {
  const TicketOptionalParams& options = terms.options;
  if (options.can_impersonate ||
      terms.uid == Security::GetSecurityInstance().process_user().uid()) {
    ticket->set_canimpersonate(true);
    if (options.aux_flag2) ticket->set_auxflag2(true);
  }
  if (options.local_user_resolution) ticket->set_localuserresolution(true);
  ticket->set_blacklistable(options.revocable);
  ticket->set_auxflag3(options.aux_flag3);
  ticket->mutable_idlista()->Add(options.id_list_a.begin(), options.id_list_a.end());
  ticket->mutable_idlistb()->Add(options.id_list_b.begin(), options.id_list_b.end());

  for (const IpAddr& ip : options.ips) {
    if (ip.isIpv4()) ticket->add_ipv4addrs(static_cast<int32_t>(ip.ipv4()));
    if (ip.isIpv6()) ip.toIpAddrMsg(ticket->add_ipv6addrs());
  }
}

// What the holder may read of the ticket.
TicketAndKey HoldersCopy(const Ticket& ticket) {
  TicketAndKey copy;
  *copy.mutable_userkey() = ticket.userkey();
  *copy.mutable_usercreds() = ticket.usercreds();
  *copy.mutable_ipv4addrs() = ticket.ipv4addrs();
  *copy.mutable_ipv6addrs() = ticket.ipv6addrs();
  *copy.mutable_idlista() = ticket.idlista();
  *copy.mutable_idlistb() = ticket.idlistb();
  copy.set_expirytime(ticket.expirytime());
  copy.set_creationtime(ticket.creationtime());
  copy.set_maxrenewalduration(ticket.maxrenewalduration());
  copy.set_lastrenewaltime(ticket.lastrenewaltime());
  copy.set_auxflag3(ticket.auxflag3());
  if (ticket.canimpersonate()) copy.set_canimpersonate(true);
  if (ticket.localuserresolution()) copy.set_localuserresolution(true);
  if (ticket.blacklistable()) copy.set_blacklistable(true);
  if (ticket.auxflag2()) copy.set_auxflag2(true);
  return copy;
}

Result<std::string> Seal(ServerKeyType type, std::string_view server_key, const Ticket& ticket) {
  TicketDescriptor descriptor;
  descriptor.set_keytype(type);
  std::string sealed(1, static_cast<char>(descriptor.ByteSizeLong()));
  std::string plain;
  if (!descriptor.AppendToString(&sealed) || !ticket.SerializeToString(&plain))
    return Status(EFAULT);
  VORN_ASSIGN(const std::string body, EncryptToString(server_key, plain));
  return sealed + body;
}

Status Issue(ServerKeyType type, std::string_view server_key, const TicketTerms& terms,
             const IssueTimes& times, TicketAndKey* out) {
  if (!IsValidKeyType(type) || terms.expiry_time == 0) return Status(EINVAL);
  Ticket ticket;
  SetUser(terms, ticket.mutable_usercreds());
  SetTimes(terms, times, &ticket);
  SetRights(terms, &ticket);
  VORN_TRY(GenerateRandomKey(ticket.mutable_userkey()));

  VORN_ASSIGN(std::string sealed, Seal(type, server_key, ticket));
  *out = HoldersCopy(ticket);
  out->set_encryptedticket(std::move(sealed));
  return Status::Ok();
}

// What a clone or a renewal inherits unless it says otherwise.
TicketTerms InheritedTerms(const Ticket& old) {
  const CredentialsMsg& user = old.usercreds();
  return {.user_name = user.has_username() ? std::optional(user.username()) : std::nullopt,
          .uid = user.uid(),
          .gids = {user.gids().begin(), user.gids().end()},
          .max_renewal_duration = old.maxrenewalduration(),
          .options = {.can_impersonate = old.canimpersonate(),
                      .aux_flag2 = old.auxflag2(),
                      .revocable = old.blacklistable(),
                      .local_user_resolution = old.localuserresolution(),
                      .ips = AddressesOf(old),
                      .id_list_a = {old.idlista().begin(), old.idlista().end()},
                      .id_list_b = {old.idlistb().begin(), old.idlistb().end()},
                      .capabilities = static_cast<uint64_t>(user.capabilities().value())}};
}

Result<Ticket> OpenOld(const TicketAndKey& old, std::string_view failure_format) {
  Ticket ticket;
  const Status status = DecryptTicket(old.encryptedticket(), &ticket, nullptr);
  if (status.ok()) return ticket;
  SecurityError(failure_format, status.code());
  return status;
}

}  // namespace

Status GenerateTicketAndKey(ServerKeyType type, const TicketTerms& terms, TicketAndKey* out) {
  VORN_ASSIGN(const std::string key, StoredKey(type));
  return GenerateTicketAndKeyUsingServerKey(type, key, terms, out);
}

Status GenerateTicketAndKeyUsingServerKey(ServerKeyType type, std::string_view server_key,
                                          const TicketTerms& terms, TicketAndKey* out) {
  return Issue(type, server_key, terms, IssueTimes(), out);
}

Status CloneTicketAndKey(ServerKeyType type, const TicketAndKey& old, const CloneTerms& terms,
                         TicketAndKey* out) {
  VORN_ASSIGN(const std::string key, StoredKey(type));
  VORN_ASSIGN(const Ticket ticket,
              OpenOld(old, "RenewTicketAndKey failed to decrypt incoming ticket with err %u\n"));

  TicketTerms clone = InheritedTerms(ticket);
  clone.expiry_time = terms.expiry_time;
  clone.max_renewal_duration = terms.max_renewal_duration;
  clone.options.revocable = terms.revocable;
  return Issue(type, key, clone, IssueTimes(), out);
}

Status RenewTicketAndKey(ServerKeyType type, const TicketAndKey& old,
                         std::span<const uint32_t> gids, uint64_t expiry_time, TicketAndKey* out) {
  VORN_ASSIGN(const std::string key, StoredKey(type));
  VORN_ASSIGN(const Ticket ticket,
              OpenOld(old, "RenewTicketAndKey failed to decrypt incoming ticket err %u\n"));

  const uint64_t now = Clock::WallSeconds();
  if (now > RenewalLimit(ticket)) {
    SecurityInfo(
        "Can not renew the ticket as the ticket has already crossed the max renewal time\n");
    return Status(ESTALE);
  }
  TicketTerms renewal = InheritedTerms(ticket);
  renewal.gids.assign(gids.begin(), gids.end());
  renewal.expiry_time = expiry_time;
  return Issue(type, key, renewal, {.creation = ticket.creationtime(), .renewal = now}, out);
}

}  // namespace vorn::fs
