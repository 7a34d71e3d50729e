#include "client/credentials.h"

#include <pthread.h>

#include "base/trace.h"
#include "cldb/cluster_queries.h"
#include "client/id_names.h"
#include "client/local_groups.h"
#include "client/process_settings.h"
#include "client/user_resolution.h"
#include "proto/common.pb.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

void SetUser(uint32_t uid, const std::vector<uint32_t>& gids, CredentialsMsg* creds) {
  creds->set_uid(uid);
  creds->mutable_gids()->Add(gids.begin(), gids.end());
}

ResolvedUser FromCldb(const CldbUserInfo& info) {
  return {info.uid, info.gids, info.name, info.impersonation_msg.value_or("")};
}

Result<ResolvedUser> WithLocalGroups(const SystemUser& user) {
  VORN_DEBUG(Client, "GetGidsForUser: Setting user %s ID as %lld in credentials", user.name,
             user.uid);
  const Result<std::vector<uint32_t>> gids = GroupsOfLocalUser(user);
  if (!gids.ok()) {
    VORN_ERROR(Client, "Failed to get group information for user %s, Error: %s", user.name,
               ErrorText(gids.status()));
    return gids.status();
  }
  VORN_DEBUG(Client, "GetGidsForUser: Got gids for user %s, uid: %d, nGroups: %d", user.name,
             user.uid, gids->size());
  return ResolvedUser{.uid = user.uid, .gids = *gids, .name = user.name};
}

}  // namespace

Credentials::Credentials(CldbClient& cldb, Options options)
    : cldb_(cldb), options_(std::move(options)) {
  DefaultIdentity process_user = DefaultIdentity::InitCreds();
  process_user.impersonation_allowed = options_.secure;
  Publish(std::move(process_user));

  if (options_.secure) {
    UpdateCredentials().IgnoreError();  // Without a ticket, the first request fails.
  } else {
    VORN_DEBUG(Client, "Security not enabled");
  }
}

Status Credentials::UpdateCredentials() {
  TicketAndKey ticket;
  const Status status = Security::GetSecurityInstance().GetTicketAndKeyForCluster(
      options_.key_type, options_.cluster_name, &ticket);
  if (!status.ok()) {
    VORN_ERROR(Client, "Failed to get ticket Info error %d", status.code());
    return status;
  }

  Publish(default_identity()->WithTicket(ticket, options_.key_type == CldbKey));

  const CredentialsMsg& holder = ticket.usercreds();
  if (!holder.username().empty()) apiCommonSetIdName(holder.uid(), holder.username());
  VORN_DEBUG(Client, "Default uid,username set to secure uid = %llu, %s", holder.uid(),
             holder.username());
  return Status::Ok();
}

void Credentials::Publish(DefaultIdentity identity) {
  {
    const MutexLock lock(mutex_);
    default_uid_ = identity.uid;
    impersonation_allowed_ = identity.impersonation_allowed;
    default_ = std::make_shared<const DefaultIdentity>(std::move(identity));
  }
  uid_cache_.set_resolve_at_cldb(resolveUserAtCLDB());
}

std::shared_ptr<const DefaultIdentity> Credentials::default_identity() const {
  const MutexLock lock(mutex_);
  return default_;
}

Status Credentials::AddCredentials(CredentialsMsg* creds, const CredentialsOptions& options) {
  creds->Clear();
  if (separate_audit_path_) creds->set_separateauditpath(true);
  if (creds_mark_) creds->set_credsmark(true);
  if (isPrivilegedProcess) creds->set_privilegedprocess(true);
  if (options.capabilities) creds->mutable_capabilities()->set_value(*options.capabilities);

  VORN_TRY(options.user_name ? AddNamedUser(*options.user_name, creds) : AddCurrentUser(creds));

  if (options.owner != nullptr) {
    const bool is_default = !options.user_name && creds->uid() == default_uid_;
    options.owner->set_uid(creds->uid());
    options.owner->set_gid(is_default || creds->gids().empty() ? default_identity()->gid
                                                               : creds->gids(0));
  }
  return Status::Ok();
}

Status Credentials::AddNamedUser(std::string_view name, CredentialsMsg* creds) {
  const Result<ResolvedUser> user = AddCredsForUsername(name);
  if (!user.ok()) return Status(EINVAL);

  SetUser(user->uid, user->gids, creds);
  if (!user->impersonation_msg.empty()) {
    creds->set_encryptedimpersonationmsg(user->impersonation_msg);
  }
  return Status::Ok();
}

Status Credentials::AddCurrentUser(CredentialsMsg* creds) {
  const std::shared_ptr<const DefaultIdentity> own = default_identity();
  // The carried id goes along even where the thread's user is not.
  const ThreadUserRecord* current = Identity::CurrentUser();
  if (current != nullptr && current->carried_id != 0) creds->set_carriedid(current->carried_id);

  const ThreadUserRecord* user = IgnoresThreadUsers() ? nullptr : current;

  if (user != nullptr && user->uid != own->uid) {
    VORN_DEBUG(Client,
               "AddCredentials: Setting user ID as %lld in credentials from thread storage at %p "
               "in thread %lld egid: %llu",
               user->uid, static_cast<const void*>(user), pthread_self(), user->egid.value_or(-1));
    return AddOtherUser(*user, own->ticket_has_id_lists, creds);
  }
  SetUser(own->uid, own->gids, creds);
  return Status::Ok();
}

Status Credentials::AddOtherUser(ThreadUserRecord user, bool needs_message, CredentialsMsg* creds) {
  if (const auto known = user.gids.empty() ? uid_cache_.getGroups(user.uid) : nullptr) {
    user.gids = known->gids;
    if (user.user_name.empty()) user.user_name = known->name;
    if (user.impersonation_msg.empty()) user.impersonation_msg = known->impersonation_msg;
  }
  if (user.egid) PutGroupFirst(*user.egid, &user.gids);
  if (user.gids.empty() && !user.may_lack_groups) {
    VORN_ERROR(Client, "Could not retrieve group information for uid %lld", user.uid);
    return Status(EINVAL);
  }

  if (needs_message && user.impersonation_msg.empty()) {
    user.impersonation_msg = uid_cache_.getEncryptedImpersonationMsg(user.uid);
    if (user.impersonation_msg.empty()) return Status(ENOENT);
  }

  SetUser(user.uid, user.gids, creds);
  if (!user.user_name.empty()) creds->set_username(user.user_name);
  if (!user.impersonation_msg.empty()) creds->set_encryptedimpersonationmsg(user.impersonation_msg);
  return Status::Ok();
}

Result<ResolvedUser> Credentials::AddCredsForUsername(std::optional<std::string_view> name) {
  if (!name || IsTicketsUserName(*name)) {
    const std::shared_ptr<const DefaultIdentity> own = default_identity();
    return ResolvedUser{.uid = own->uid, .gids = own->gids};
  }

  VORN_DEBUG(Client, "Setting impersonatedUser as %d", impersonation_allowed());
  if (impersonation_allowed() || resolveUserAtCLDB()) {
    const Result<CldbUserInfo> info = GetUserInfoFromCLDB(cldb_, std::string(*name));
    if (info.ok()) return FromCldb(*info);
    VORN_DEBUG(Client, "Failed to fetch user: %s info from cldb, err: %d", *name, info.code());
    return info.status();
  }

  Result<ResolvedUser> local = GetGidsForUser(std::string(*name));
  if (!local.ok()) {
    VORN_DEBUG(Client, "Failed to fetch user: %s info locally, err: %d", *name, local.code());
  }
  return local;
}

Result<ResolvedUser> Credentials::AddCredsForUid(uint32_t uid) {
  if (!resolveUserAtCLDB()) {
    VORN_DEBUG(Client, "Not resolving userId: %d", uid);
    return Status(ENOSYS);
  }
  const Result<CldbUserInfo> info = GetUserInfoFromCLDB(cldb_, uid);
  if (info.ok()) return FromCldb(*info);
  VORN_DEBUG(Client, "Failed to fetch userId: %d info from cldb, err: %d", uid, info.code());
  return info.status();
}

Result<ResolvedUser> Credentials::GetGidsForUser(const std::string& name) {
  VORN_DEBUG(Client, "GetGidsForUser: entered with user name %s", name);
  const Result<SystemUser> user = FindUserByName(name);
  if (user.ok()) return WithLocalGroups(*user);
  VORN_ERROR(Client, "GetUid failed, could not get userinfo for user %s, error %lld", name,
             user.code());
  return user.status();
}

Result<ResolvedUser> Credentials::GetGidsForUser(uint32_t uid) {
  VORN_DEBUG(Client, "GetGidsForUser: entered with user id %d", uid);
  const Result<SystemUser> user = FindUserById(uid);
  if (user.ok()) return WithLocalGroups(*user);
  VORN_ERROR(Client, "GetUid failed, could not get userinfo for uid %d, error %lld", uid,
             user.code());
  return user.status();
}

Result<Credentials::OwnerIds> Credentials::GetUserCreds(std::optional<std::string_view> user,
                                                        std::optional<std::string_view> group) {
  if (Settings().params.resolveUserAtServer) {
    const auto ids = GetUserCredsFromCLDB(cldb_, std::optional<std::string>(user),
                                          std::optional<std::string>(group));
    if (ids.ok()) return OwnerIds{ids->uid, ids->gid};
    VORN_DEBUG(Client, "Failed to fetch username: %s groupname: %s info from cldb, err: %d",
               user.value_or("(nil)"), group.value_or("(nil)"), ids.code());
    return ids.status();
  }

  OwnerIds ids;
  if (user) {
    VORN_ASSIGN(ids.uid, GetUid(std::string(*user)));
  }
  if (group) {
    VORN_ASSIGN(ids.gid, GetGid(std::string(*group)));
  }
  return ids;
}

bool Credentials::resolveUserAtCLDB() const {
  if (force_local_resolution_) return false;
  if (!options_.secure) return Settings().params.resolveUserAtServer;
  return impersonation_allowed() && !default_identity()->no_cldb_user_resolve;
}

void Credentials::ForceLocalResolution() {
  force_local_resolution_ = true;
  uid_cache_.set_resolve_at_cldb(false);
}

uint32_t Credentials::CallerUid() const {
  return IgnoresThreadUsers() ? default_uid_.load() : GetThreadLocalUserId();
}

Result<uint32_t> Credentials::GetCallerUid(std::optional<std::string_view> user_name) {
  if (!user_name) return CallerUid();
  const Result<ResolvedUser> user = AddCredsForUsername(user_name);
  if (!user.ok()) return Status(EINVAL);
  return user->uid;
}

uint32_t Credentials::GetThreadLocalUserId() const {
  const ThreadUserRecord* user = Identity::CurrentUser();
  return user != nullptr ? user->uid : default_uid_.load();
}

uint32_t Credentials::GetThreadLocalEGroupId() const {
  const ThreadUserRecord* user = Identity::CurrentUser();
  return user != nullptr ? user->egid.value_or(UINT32_MAX) : default_identity()->egid;
}

Identity Credentials::IdentityFor(const CredentialsMsg* creds) const {
  if (creds == nullptr || IgnoresThreadUsers()) return Identity::Current();
  ThreadUserRecord user = *Identity::FromCredentials(*creds);
  user.may_lack_groups = true;
  return Identity(std::move(user));
}

void Credentials::SetThreadLocalUserInfo(ThreadUserRecord user) {
  Identity::SetCurrent(Identity(std::move(user)));
  VORN_DEBUG(Client, "SetThreadLocalUserInfo: set user ID to %lld in thread memory at %p",
             Identity::CurrentUser()->uid, static_cast<const void*>(Identity::CurrentUser()));
}

void Credentials::SetThreadLocalUserInfo(const CredentialsMsg* creds) {
  Identity::SetCurrent(IdentityFor(creds));
}

void Credentials::SetThreadLocalDefaultUserInfo() {
  VORN_DEBUG(Client, "SetThreadLocalDefaultUserInfo: setting default user ID of %lld",
             default_uid_.load());
  Identity::SetCurrent(default_identity()->as_identity);
}

bool Credentials::IsPartOfGroup(uint32_t uid, uint32_t gid) {
  const std::shared_ptr<const ResolvedUser> user = uid_cache_.getGroups(uid);
  return user != nullptr && containsGid(gid, user->gids) >= 0;
}

bool Credentials::UserValidForOperation(uint32_t uid,
                                        std::optional<std::string_view> user_name) const {
  const uint32_t own = default_uid_;
  if (!validates_users()) {
    VORN_DEBUG(Client, "UserValidForOperation: Impersonation check not required");
    return true;
  }
  if (uid == own) {
    VORN_DEBUG(Client,
               "UserValidForOperation: userID passed, %u, is the same as default userID %u; "
               "impersonation not in effect",
               uid, own);
    return true;
  }
  if (!user_name) {
    VORN_ERROR(Client,
               "User %d is attempting to impersonate user %u but no user name was found for user "
               "ID %u",
               own, uid, uid);
    return false;
  }
  if (impersonation_allowed()) return true;

  VORN_ERROR(Client,
             "User %d is attempting to impersonate user %d but impersonation is not enabled for "
             "%u.  Check your configuration to ensure that impersonation is enabled for %u",
             own, uid, own, own);
  return false;
}

bool Credentials::IsTicketsUserName(std::string_view name) const {
  return default_identity()->tickets_user_name == name;
}

void Credentials::SetTicketsUserName(std::string_view name) {
  const MutexLock lock(mutex_);
  const auto renamed = std::make_shared<DefaultIdentity>(*default_);
  renamed->tickets_user_name = name;
  default_ = renamed;
}

}  // namespace vorn::fs
