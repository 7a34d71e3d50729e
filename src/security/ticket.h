#pragma once

#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"
#include "security/key_type.h"

// Opening and judging tickets. A sealed ticket is one byte L, a TicketDescriptor of L bytes that
// names a server key, and the Ticket encrypted with that key. Any thread; nothing here waits.

namespace vorn::fs {

class ImpersonationMsg;
class Ticket;
class TicketAndKey;

// Opens a sealed ticket with the process's server key and checks it. A null `peer` skips the check
// of the address.
//   EINVAL             it is malformed, or bound to addresses that `peer` is not among
//   ENOENT             the process lacks the server key
//   EIO                another key sealed it, or it was tampered with
//   ETIME              it has expired
//   kErrTicketRevoked  its user is blacklisted
Status DecryptTicket(std::string_view sealed, Ticket* out, const IpAddr* peer);

// The same for callers that say "no peer" with the IPv4 address 0.
Status DecryptTicketAwait(std::string_view sealed, Ticket* out, const IpAddr& peer);

// The type of the key that sealed a ticket, or EINVAL.
Result<ServerKeyType> GetTicketKeyType(std::string_view sealed);

// The addresses that a ticket is bound to, those of IPv4 first; none if it is good from anywhere.
std::vector<IpAddr> AddressesOf(const Ticket& ticket);

// In the very second of its expiry, servers still accept a ticket that its holder no longer uses.
bool IsTicketExpired(const Ticket& ticket);
bool IsTicketAndKeyUsable(const TicketAndKey& ticket);

// Opens the impersonation message of a request's credentials with the ServerKey. Fails with
// ENOENT, EINVAL, EIO and ETIME as DecryptTicket does.
Status DecryptImpersonationMsg(std::string_view encrypted, ImpersonationMsg* out);

}  // namespace vorn::fs
