#include "standin/net/authority.h"

#include <algorithm>

#include "base/clock.h"
#include "proto/security.pb.h"
#include "standin/net/cipher.h"
#include "standin/net/endpoint.h"

namespace vorn::standin {
namespace {

using fs::Status;

// A ticket and its holder's copy have the same fields under other numbers.
template <typename Message>
Message Describe(const TicketOptions& options, uint64_t created, const std::string& user_key) {
  Message message;
  options.user.CopyTo(message.mutable_usercreds());
  message.mutable_userkey()->set_key(user_key);
  message.set_creationtime(created);
  message.set_expirytime(created + options.lifetime.count());
  message.set_maxrenewalduration(options.max_renewal.count());
  message.set_lastrenewaltime(0);
  if (options.blacklistable) message.set_blacklistable(true);
  if (options.can_impersonate) message.set_canimpersonate(true);
  if (options.local_user_resolution) message.set_localuserresolution(true);
  message.mutable_idlista()->Assign(options.impersonated_uids.begin(),
                                    options.impersonated_uids.end());
  message.mutable_idlistb()->Assign(options.impersonated_gids.begin(),
                                    options.impersonated_gids.end());
  for (const std::string& address : options.addresses) {
    const Endpoint endpoint{address};
    if (endpoint.is_ipv6()) {
      message.add_ipv6addrs()->mutable_ipv6()->set_addr(endpoint.AddressBytes());
    } else {
      message.add_ipv4addrs(static_cast<int32_t>(endpoint.Ipv4Number()));
    }
  }
  return message;
}

bool MayBeUsedFrom(const fs::Ticket& ticket, const Endpoint& peer) {
  if (ticket.ipv4addrs().empty() && ticket.ipv6addrs().empty()) return true;
  if (!peer.is_ipv6()) {
    return std::ranges::count(ticket.ipv4addrs(), static_cast<int32_t>(peer.Ipv4Number())) > 0;
  }
  return std::ranges::any_of(ticket.ipv6addrs(), [&](const fs::IpAddrMsg& address) {
    return address.ipv6().addr() == peer.AddressBytes();
  });
}

// Removes the length byte and the descriptor from the front of a ticket.
fs::Result<fs::ServerKeyType> TakeKeyType(std::string_view* ticket) {
  if (ticket->empty()) return Status(EINVAL);
  const uint8_t length = ticket->front();
  fs::TicketDescriptor descriptor;
  if (ticket->size() <= length || !descriptor.ParseFromArray(ticket->data() + 1, length)) {
    return Status(EINVAL);
  }
  ticket->remove_prefix(1 + length);
  return descriptor.keytype();
}

}  // namespace

Authority::Authority() { std::ranges::generate(keys_, RandomKey); }

std::string Authority::key(fs::ServerKeyType type) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(type) < kKeyTypes ? keys_[type] : "";
}

void Authority::SetKey(fs::ServerKeyType type, std::string key) {
  std::lock_guard lock(mutex_);
  keys_.at(type) = std::move(key);
}

fs::TicketAndKey Authority::Issue(const TicketOptions& options) const {
  const uint64_t created = options.creation_time.value_or(fs::Clock::WallSeconds());
  const std::string user_key = RandomKey();
  const std::string plain = Describe<fs::Ticket>(options, created, user_key).SerializeAsString();

  fs::TicketDescriptor descriptor;
  descriptor.set_keytype(options.key_type);
  const std::string prefix = descriptor.SerializeAsString();

  auto issued = Describe<fs::TicketAndKey>(options, created, user_key);
  issued.set_encryptedticket(static_cast<char>(prefix.size()) + prefix +
                             Seal(key(options.key_type), plain));
  return issued;
}

std::string Authority::IssueImpersonation(uint32_t uid) const {
  fs::ImpersonationMsg message;
  message.set_uid(uid);
  message.set_expirytime(fs::Clock::WallSeconds() + fs::Seconds(std::chrono::days(1)).count());
  return Seal(key(fs::ServerKey), message.SerializeAsString());
}

fs::Result<TicketHolder> Authority::Open(std::string_view ticket,
                                         const std::string& peer_address) const {
  VORN_ASSIGN(const fs::ServerKeyType type, TakeKeyType(&ticket));
  const std::string server_key = key(type);
  if (server_key.empty()) return Status(ENOENT);

  const auto plain = Unseal(server_key, ticket);
  fs::Ticket opened;
  if (!plain || !opened.ParseFromString(*plain) || !opened.usercreds().has_uid() ||
      opened.userkey().key().size() != kKeySize) {
    return Status(EINVAL);
  }
  if (opened.expirytime() < static_cast<uint64_t>(fs::Clock::WallSeconds())) return Status(ETIME);
  if (opened.blacklistable() && IsBlacklisted(opened.usercreds().uid(), opened.creationtime())) {
    return Status(EKEYREVOKED);
  }
  if (!MayBeUsedFrom(opened, {peer_address})) return Status(EINVAL);

  const bool is_users_ticket = type == fs::ServerKey || type == fs::YfsUtilKey;
  return TicketHolder{Credentials::From(opened.usercreds()), opened.userkey().key(),
                      opened.canimpersonate() || !is_users_ticket};
}

void Authority::Blacklist(uint32_t uid, uint64_t time_ms) {
  std::lock_guard lock(mutex_);
  blacklist_[uid] = time_ms;
}

std::map<uint32_t, uint64_t> Authority::blacklist() const {
  std::lock_guard lock(mutex_);
  return blacklist_;
}

bool Authority::IsBlacklisted(uint32_t uid, uint64_t creation_time) const {
  std::lock_guard lock(mutex_);
  const auto entry = blacklist_.find(uid);
  return entry != blacklist_.end() && entry->second / 1000 >= creation_time;
}

}  // namespace vorn::standin
