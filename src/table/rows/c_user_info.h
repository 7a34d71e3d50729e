#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/user_info.h"

namespace vorn::fs {

// The user that a connection of the C interface names, and what was found out about it.
class VornCUserInfo : public ApiCommonUserInfo {
 public:
  bool isImpersonatedUser() override { return impersonated; }
  std::optional<std::string> getUserName() override { return userName; }
  std::optional<std::string> getFullUserName() override { return fullUserName; }
  uint32_t getUserID() override { return uid; }
  std::vector<uint32_t> getGroupIDList() override { return gids; }
  std::string getEncryptedImpMsg() override { return encryptedImpMsg; }
  void setUserID(uint32_t id) override { uid = id; }
  Status setGroupIDList(std::span<const uint32_t> ids) override {
    gids.assign(ids.begin(), ids.end());
    return Status::Ok();
  }
  Status setEncryptedImpersonationMsg(std::string_view message) override {
    encryptedImpMsg.assign(message);
    return Status::Ok();
  }

  bool impersonated = false;
  std::optional<std::string> userName;
  std::optional<std::string> fullUserName;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string encryptedImpMsg;
};

}  // namespace vorn::fs
