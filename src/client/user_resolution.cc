/*
 * Translates user and group names to ids and back, looking on this machine first and turning to
 * the CLDB on a miss. The four Internal functions do the lookup and return nothing on failure;
 * their public counterparts turn that into EINVAL or a decimal number. A question for the CLDB
 * goes through ResolveAtCldb, whose overloads pick the procedure, to AskDefaultCluster, which
 * connects and sends. GetVornGid takes a group name from a configuration file and hands it to
 * GetGid.
 */
#include "client/user_resolution.h"

#include "base/files.h"
#include "base/strings.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/connect.h"
#include "client/vor_client.h"
#include "config/install_paths.h"
#include "proto/cldb.pb.h"
#include "security/user_database.h"

namespace vorn::fs {
namespace {

template <typename Reply>
std::optional<Reply> AskDefaultCluster(uint16_t procedure, const RpcMessage& request) {
  constexpr uint16_t kAnyPort = 65535;
  const Result<ClientHandle> client = connectCluster("default", kAnyPort, /*new_instance=*/false);
  if (!client.ok()) return std::nullopt;

  // "No such user" is an answer, and no reason to ask again.
  Reply reply;
  // Reads the reply by reference, since it is filled in only by the send below. Mapping these two
  // codes to 0 lets the exchange end as a success, so an unknown name comes back as a reply
  // without its fields. Callers therefore test the fields, not the status.
  const auto status = [&] {
    return reply.status() == ENOENT || reply.status() == EINVAL ? 0 : reply.status();
  };
  const Status sent = (*client)->cid_cache().cldb().SendReqToCLDBWithErrorHandling(
      kCldbProgram, procedure, request, &reply, CldbTarget::kCurrent, status);
  return sent.ok() ? std::optional(reply) : std::nullopt;
}

// A missing reply becomes an empty message, so callers see an unreachable CLDB and an unknown user
// alike.
CredentialsMsg ResolveAtCldb(const cldb::ResolveKeyCloakUserRequest& request) {
  const auto reply =
      AskDefaultCluster<cldb::ResolveKeyCloakUserResponse>(cldb::ResolveKeyCloakUserProc, request);
  return reply ? reply->creds() : CredentialsMsg();
}

cldb::ResolveGroupResponse ResolveAtCldb(const cldb::ResolveGroupRequest& request) {
  return AskDefaultCluster<cldb::ResolveGroupResponse>(cldb::ResolveGroupProc, request)
      .value_or(cldb::ResolveGroupResponse());
}

}  // namespace

std::optional<UserIds> getUserIdInternal(const std::string& name) {
  if (const auto local = FindUserByName(name); local.ok()) return UserIds{local->uid, {local->gid}};

  cldb::ResolveKeyCloakUserRequest request;
  request.set_username(name);
  const CredentialsMsg user = ResolveAtCldb(request);
  // Presence is tested and not the value, because uid 0 is a real user.
  if (!user.has_uid()) return std::nullopt;
  return UserIds{user.uid(), {user.gids().begin(), user.gids().end()}};
}

std::optional<uint32_t> getGroupIdInternal(const std::string& name) {
  if (const auto local = FindGroupByName(name); local.ok()) return local->gid;

  cldb::ResolveGroupRequest request;
  request.set_groupname(name);
  const cldb::ResolveGroupResponse group = ResolveAtCldb(request);
  return group.has_gid() ? std::optional<uint32_t>(group.gid()) : std::nullopt;
}

std::optional<std::string> getUsernameInternal(uint32_t uid) {
  if (const auto local = FindUserById(uid); local.ok()) return local->name;

  cldb::ResolveKeyCloakUserRequest request;
  request.set_uid(uid);
  const CredentialsMsg user = ResolveAtCldb(request);
  return user.has_username() ? std::optional(user.username()) : std::nullopt;
}

std::optional<std::string> getGroupnameInternal(uint32_t gid) {
  if (const auto local = FindGroupById(gid); local.ok()) return local->name;

  cldb::ResolveGroupRequest request;
  request.set_gid(gid);
  // Copied, because the response that holds the name is gone after this statement.
  const std::string name = ResolveAtCldb(request).groupname();
  return name.empty() ? std::nullopt : std::optional(name);
}

Result<uint32_t> GetUid(const std::string& user) {
  if (const auto ids = getUserIdInternal(user)) return ids->uid;
  VORN_ERROR(Client, "GetUid failed, could not get userinfo for user %s, error: %s(%lld)", user,
             Status(EINVAL));
  return Status(EINVAL);
}

Result<uint32_t> GetGid(const std::string& group) {
  if (const auto gid = getGroupIdInternal(group)) return *gid;
  VORN_ERROR(Client, "GetGid failed, could not get groupinfo for group %s, error: %s(%lld)", group,
             Status(EINVAL));
  return Status(EINVAL);
}

std::string GetUserName(uint32_t uid) {
  // With no name for uid 1234 this gives "1234", which a caller cannot tell from a user of that
  // name.
  return getUsernameInternal(uid).value_or(std::to_string(uid));
}

std::string GetGroupName(uint32_t gid) {
  return getGroupnameInternal(gid).value_or(std::to_string(gid));
}

std::string LocalUserName(uint32_t uid) {
  const Result<SystemUser> user = FindUserById(uid);
  return user.ok() ? user->name : std::to_string(uid);
}

uint32_t GetVornGid() {
  const std::string text = ReadWholeFile(InstallPath("/conf/daemon.conf")).value_or("");
  for (const std::string_view line : Split(text, '\n')) {
    // The line "vorn.daemon.group=ops" gives the fields "vorn.daemon.group" and "ops". The first
    // such line decides, and the result is 0 if its group cannot be resolved. The fields are views
    // into `text`, which must outlive the loop.
    const std::vector<std::string_view> fields = Split(line, '=');
    if (fields.size() >= 2 && fields[0] == "vorn.daemon.group") {
      return GetGid(std::string(fields[1])).value_or(0);
    }
  }
  return 0;
}

}  // namespace vorn::fs
