#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "security/identity.h"

namespace vorn::fs {

class TicketAndKey;

// The user for whom a client acts when the current identity names nobody else: the process's, or
// on a secure cluster the ticket's. Immutable; a renewed ticket publishes a new one.
struct DefaultIdentity {
  // The process's user.
  static DefaultIdentity InitCreds();

  // This identity with a ticket's user and rights in the place of its own.
  DefaultIdentity WithTicket(const TicketAndKey& ticket, bool always_impersonates) const;

  uint32_t uid = 0;
  uint32_t euid = 0;
  uint32_t gid = 0;
  uint32_t egid = 0;
  std::vector<uint32_t> gids;  // The effective one first.
  Identity as_identity;        // The uid and the groups.

  std::optional<std::string> tickets_user_name;
  bool impersonation_allowed = false;
  bool no_cldb_user_resolve = false;

  // A ticket with id lists may act only for users who come with an impersonation message.
  bool ticket_has_id_lists = false;
  std::vector<uint32_t> ticket_ids;
  std::vector<uint32_t> ticket_sorted_ids;
};

}  // namespace vorn::fs
