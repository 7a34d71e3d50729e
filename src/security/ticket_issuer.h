#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"
#include "security/key_type.h"

// Issuing tickets, for a process that holds a server key. Every ticket gets a new user key, and
// `out` changes only on success. Any thread; nothing here waits.
//   ENOENT  the process lacks the server key of the type
//   EINVAL  a bad key type, a key that is not 32 bytes long, or an expiry time of 0
//   EIO     OpenSSL is missing or failed

namespace vorn::fs {

class TicketAndKey;

struct TicketOptionalParams {
  bool can_impersonate = false;  // Also granted unasked to the process's own user.
  bool aux_flag2 = false;        // Kept only on a ticket that may impersonate.
  bool revocable = false;
  bool local_user_resolution = false;
  std::vector<IpAddr> ips;  // The ticket is good only from these; from anywhere if there are none.
  std::vector<uint32_t> id_list_a;
  std::vector<uint32_t> id_list_b;
  std::vector<uint32_t> extra_ids;
  bool aux_flag3 = false;
  uint64_t capabilities = 0;
};

// Times are in seconds since the epoch.
struct TicketTerms {
  std::optional<std::string> user_name;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  uint64_t expiry_time = 0;
  uint64_t max_renewal_duration = 0;  // Unless 0, also caps the expiry time.
  TicketOptionalParams options;
};

Status GenerateTicketAndKey(ServerKeyType type, const TicketTerms& terms, TicketAndKey* out);
Status GenerateTicketAndKeyUsingServerKey(ServerKeyType type, std::string_view server_key,
                                          const TicketTerms& terms, TicketAndKey* out);

struct CloneTerms {
  uint64_t expiry_time = 0;
  uint64_t max_renewal_duration = 0;
  bool revocable = false;
};

// A ticket for the same user with the same rights, created now. Also fails as DecryptTicket does.
Status CloneTicketAndKey(ServerKeyType type, const TicketAndKey& old, const CloneTerms& terms,
                         TicketAndKey* out);

// The same ticket with new groups and a new expiry time. Also fails as DecryptTicket does, and with
// ESTALE once the old ticket's renewal limit has passed.
Status RenewTicketAndKey(ServerKeyType type, const TicketAndKey& old,
                         std::span<const uint32_t> gids, uint64_t expiry_time, TicketAndKey* out);

}  // namespace vorn::fs
