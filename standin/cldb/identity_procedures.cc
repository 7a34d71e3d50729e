/*
 * Turns names and ids into users and groups, and hands keys and tickets to privileged callers. The
 * lookups share Resolve, which applies the settings and picks the error, and pass its failures on
 * unchanged. The key procedures share CheckMayHaveKeys, which must come first because they then
 * use the authority, which is null in a cluster that is not secure.
 */
#include <unistd.h>

#include "proto/cldb.pb.h"
#include "standin/cldb/cldb.h"
#include "standin/cldb/procedures.h"
#include "standin/net/session.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;

// Finds a user or group by its name, or without one by its id.
template <typename Record>
Result<Record> Resolve(Cldb& cldb, const Table<Record>& table, const std::string& name,
                       std::optional<uint32_t> id = std::nullopt) {
  // Comes before the check of the arguments, so with resolving turned off even an empty request
  // gets EOPNOTSUPP.
  if (!cldb.settings().resolves_users) return Status(EOPNOTSUPP);
  if (name.empty() && !id) return Status(EINVAL);
  // A name wins over an id: if both are given and the name is unknown, the result is ENOENT, even
  // if the id exists.
  const auto found = table.FindIf(
      [&](const Record& record) { return name.empty() ? record.id == id : record.name == name; });
  if (!found) return Status(ENOENT);
  return *found;
}

// Keeps an id of 0 apart from a missing one. The messages carry ids as signed numbers, so -2
// becomes 4294967294 here.
std::optional<uint32_t> IdIf(bool present, int32_t id) {
  return present ? std::optional<uint32_t>(id) : std::nullopt;
}

// A template because two procedures have different message types with the same fields.
template <typename Request, typename Reply>
Status ResolveUser(Cldb& cldb, Call&, const Request& request, Reply* reply) {
  VORN_ASSIGN(const UserRecord user, Resolve(cldb, cldb.catalog().users, request.username(),
                                             IdIf(request.has_uid(), request.uid())));
  Credentials{user.id, user.gids, user.name}.CopyTo(reply->mutable_creds());
  return Status::Ok();
}

Status ResolveUserToActFor(Cldb& cldb, Call& call, const ResolveUserRequest& request,
                           ResolveUserResponse* reply) {
  VORN_TRY(ResolveUser(cldb, call, request, reply));
  // The session and the authority are used only after secure() holds. Other callers still get the
  // credentials, just without the impersonation message.
  if (call.secure() && call.session()->holder().can_impersonate) {
    reply->mutable_creds()->set_encryptedimpersonationmsg(
        cldb.authority()->IssueImpersonation(reply->creds().uid()));
  }
  return Status::Ok();
}

Status ResolveGroup(Cldb& cldb, Call&, const ResolveGroupRequest& request,
                    ResolveGroupResponse* reply) {
  VORN_ASSIGN(const GroupRecord group, Resolve(cldb, cldb.catalog().groups, request.groupname(),
                                               IdIf(request.has_gid(), request.gid())));
  reply->set_gid(group.id);
  reply->set_groupname(group.name);
  return Status::Ok();
}

// Each name is optional, and a request with neither succeeds with an empty reply. No id is passed
// to Resolve, so a name that is present but empty gives EINVAL.
Status ResolveOwner(Cldb& cldb, Call&, const ResolveCredsRequest& request,
                    ResolveCredsResponse* reply) {
  if (request.has_username()) {
    VORN_ASSIGN(const UserRecord user, Resolve(cldb, cldb.catalog().users, request.username()));
    reply->set_uid(user.id);
  }
  if (request.has_groupname()) {
    VORN_ASSIGN(const GroupRecord group, Resolve(cldb, cldb.catalog().groups, request.groupname()));
    reply->set_gid(group.id);
  }
  return Status::Ok();
}

// Keys go to those who could act for anyone anyway, and to the user that the cluster runs as.
Status CheckMayHaveKeys(const Call& call) {
  if (!call.secure()) return Status(EPERM);
  const TicketHolder holder = call.session()->holder();
  // The uid compared is the effective one of this process, which stands for the user of the
  // cluster.
  return Status(holder.can_impersonate || holder.user.uid == geteuid() ? 0 : EPERM);
}

Status GetServerKey(Cldb& cldb, Call& call, const GetServerKeyRequest&,
                    GetServerKeyResponse* reply) {
  VORN_TRY(CheckMayHaveKeys(call));
  const Authority& authority = *cldb.authority();
  reply->mutable_serverkey()->set_key(authority.key(fs::ServerKey));
  // With the setting off the call still succeeds, and the reply just lacks the cluster key.
  if (cldb.settings().hands_out_cluster_key) {
    reply->mutable_clusterkey()->set_key(authority.key(fs::ClusterKey));
  }
  for (const auto& [uid, time_ms] : authority.blacklist()) {
    BlacklistedAeMsg* entry = reply->add_blacklistedaes();
    entry->set_aeid(uid);
    entry->set_blacklisttime(time_ms);
  }
  return Status::Ok();
}

Status GetServerTicket(Cldb& cldb, Call& call, const GetServerTicketRequest& request,
                       GetServerTicketResponse* reply) {
  VORN_TRY(CheckMayHaveKeys(call));
  // A key type for which the authority has no key is refused before a ticket is issued. The ticket
  // names the caller and allows impersonation, even if the caller passed the check by its uid
  // alone.
  if (cldb.authority()->key(request.keytype()).empty()) return Status(EINVAL);
  *reply->mutable_serverticket() = cldb.authority()->Issue(
      {.user = *call.caller(), .key_type = request.keytype(), .can_impersonate = true});
  return Status::Ok();
}

}  // namespace

// The KeyCloak variant uses ResolveUser directly, so its reply never has an impersonation message.
// None of these procedures is on the master's list, so read-only nodes answer them too.
void AddIdentityProcedures(Cldb& cldb) {
  cldb.Add(ResolveUserProc, ResolveUserToActFor);
  cldb.Add(ResolveKeyCloakUserProc,
           ResolveUser<ResolveKeyCloakUserRequest, ResolveKeyCloakUserResponse>);
  cldb.Add(ResolveGroupProc, ResolveGroup);
  cldb.Add(ResolveCredsProc, ResolveOwner);
  cldb.Add(GetServerKeyProc, GetServerKey);
  cldb.Add(GetServerTicketProc, GetServerTicket);
}

}  // namespace vorn::standin
