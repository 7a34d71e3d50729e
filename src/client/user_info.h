#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class VorClient;

// The object in which a caller of a front door names its user, and keeps what was found out about
// that user from one call to the next.
class ApiCommonUserInfo {
 public:
  virtual ~ApiCommonUserInfo() = default;

  virtual bool isImpersonatedUser() = 0;
  virtual std::optional<std::string> getUserName() = 0;
  virtual std::optional<std::string> getFullUserName() = 0;

  virtual uint32_t getUserID() = 0;
  virtual std::vector<uint32_t> getGroupIDList() = 0;
  virtual std::string getEncryptedImpMsg() = 0;

  virtual void setUserID(uint32_t uid) = 0;
  virtual Status setGroupIDList(std::span<const uint32_t> gids) = 0;
  virtual Status setEncryptedImpersonationMsg(std::string_view message) = 0;
};

// Makes the object's user the current identity; the client's default user if `info` is null, does
// not impersonate, or the client may not. kErrImpersonationRefused leaves the identity as it was.
Status apiCommonSetThreadUser(VorClient& client, ApiCommonUserInfo* info);

// Resolves the object's user and stores the ids in it. A failure leaves it unchanged; that is
// EPERM for an object without a user name.
Status apiCommonGetUserInfo(VorClient& client, ApiCommonUserInfo& info);

// A user is spoofed only on platforms without user ids, so here these have no effect.
inline Status apiCommonInitSpoofedUser(std::string_view /*user*/, int /*uid*/,
                                       std::string_view /*group*/, int /*gid*/) {
  return Status::Ok();
}
inline void apiCommonCleanupSpoofedUser() {}

}  // namespace vorn::fs
