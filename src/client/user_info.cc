#include "client/user_info.h"

#include "base/status_codes.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

Status CredentialsOf(Credentials& credentials, ApiCommonUserInfo& info, const std::string& name,
                     CredentialsMsg* creds) {
  if (!info.isImpersonatedUser()) return credentials.AddCredentials(creds);
  if (credentials.AddCredentials(creds, {.user_name = name}).ok()) return Status::Ok();

  // Without a name the credentials would be the caller's own, which is not who was asked for.
  const std::optional<std::string> full_name = info.getFullUserName();
  return full_name ? credentials.AddCredentials(creds, {.user_name = *full_name}) : Status(EINVAL);
}

}  // namespace

Status apiCommonSetThreadUser(VorClient& client, ApiCommonUserInfo* info) {
  Credentials& credentials = client.credentials();
  const bool impersonated = info != nullptr && info->isImpersonatedUser();
  if (!impersonated || !credentials.impersonation_allowed()) {
    if (impersonated) {
      VORN_DEBUG(ApiCommon,
                 "ApiCommonSetThreadUser: Setting to default user because impersonation is not "
                 "enabled");
    }
    credentials.SetThreadLocalDefaultUserInfo();
    return Status::Ok();
  }

  const uint32_t uid = info->getUserID();
  if (credentials.validates_users() &&
      !credentials.UserValidForOperation(uid, apiCommonGetUserName(uid))) {
    VORN_ERROR(ApiCommon,
               "ApiCommonSetThreadUser: User %u is not authorized to perform this operation, check "
               "the impersonation configuration",
               uid);
    return Status(kErrImpersonationRefused);
  }
  credentials.SetThreadLocalUserInfo({.uid = uid,
                                      .gids = info->getGroupIDList(),
                                      .impersonation_msg = info->getEncryptedImpMsg()});
  return Status::Ok();
}

Status apiCommonGetUserInfo(VorClient& client, ApiCommonUserInfo& info) {
  const std::optional<std::string> name = info.getUserName();
  if (!name) {
    VORN_ERROR(ApiCommon,
               "ApiCommonGetUserInfo: Unable to get the value of userName field of VornUserInfo "
               "object");
    return Status(EPERM);
  }

  CredentialsMsg creds;
  VORN_TRY(CredentialsOf(client.credentials(), info, *name, &creds));
  const std::span gids(creds.gids().data(), creds.gids().size());
  if (!gids.empty()) VORN_TRY(info.setGroupIDList(gids));
  info.setUserID(creds.uid());
  if (!creds.has_encryptedimpersonationmsg()) return Status::Ok();
  return info.setEncryptedImpersonationMsg(creds.encryptedimpersonationmsg());
}

}  // namespace vorn::fs
