#include "client/default_identity.h"

#include <unistd.h>

#include <algorithm>

#include "base/trace.h"
#include "client/local_groups.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

std::vector<uint32_t> ProcessGroups() {
  std::vector<uint32_t> gids(std::max(getgroups(0, nullptr), 0));
  VORN_DEBUG(Client, "InitCreds: number of groups = %lld", gids.size());

  const int count = getgroups(gids.size(), gids.data());
  if (count < 0) {
    VORN_ERROR(Client, "Failed to get group information %s(%lld)", Status::FromErrno());
  }
  gids.resize(std::clamp<int>(count, 0, gids.size()));
  return gids;
}

void TraceGroups(const std::vector<uint32_t>& gids, uint32_t egid) {
  for (const uint32_t gid : gids) VORN_DEBUG(Client, "Added gid %lld", gid);

  const int position = containsGid(egid, gids);
  if (position < 0) VORN_DEBUG(Client, "effective gid not found - adding");
  if (position >= 0) VORN_DEBUG(Client, "effective gid %lld found in the group list", egid);
  if (position > 0) VORN_DEBUG(Client, "effective gid moved to top from index %d", position);
}

}  // namespace

DefaultIdentity DefaultIdentity::InitCreds() {
  DefaultIdentity user = {getuid(), geteuid(), getgid(), getegid(), ProcessGroups()};
  VORN_DEBUG(Client, "InitCreds: default user ID = %llu", user.uid);
  TraceGroups(user.gids, user.egid);

  PutGroupFirst(user.egid, &user.gids);
  user.as_identity = Identity({.uid = user.uid, .gids = user.gids});
  return user;
}

DefaultIdentity DefaultIdentity::WithTicket(const TicketAndKey& ticket,
                                            bool always_impersonates) const {
  const CredentialsMsg& holder = ticket.usercreds();
  DefaultIdentity user = *this;
  user.uid = user.euid = holder.uid();
  user.tickets_user_name = holder.username();
  if (holder.gids().empty()) {
    VORN_ERROR(Client, "Failed to get groups info.");
  } else {
    user.gid = user.egid = holder.gids(0);
    user.gids.assign(holder.gids().begin(), holder.gids().end());
  }
  user.as_identity = Identity({.uid = user.uid, .gids = user.gids});

  user.impersonation_allowed = always_impersonates || ticket.canimpersonate();
  user.no_cldb_user_resolve |= ticket.localuserresolution();
  user.ticket_ids.assign(ticket.idlista().begin(), ticket.idlista().end());
  user.ticket_sorted_ids.assign(ticket.idlistb().begin(), ticket.idlistb().end());
  std::sort(user.ticket_sorted_ids.begin(), user.ticket_sorted_ids.end());
  user.ticket_has_id_lists |= !user.ticket_ids.empty() || !user.ticket_sorted_ids.empty();
  return user;
}

}  // namespace vorn::fs
