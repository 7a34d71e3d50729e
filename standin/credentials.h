#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::fs {
class CredentialsMsg;
}

namespace vorn::standin {

// A user with its groups, the primary one first.
struct Credentials {
  uint32_t uid = 0;
  std::vector<uint32_t> gids = {};
  std::string name = {};

  // The effective user and groups of this process.
  static Credentials OfProcess();
  static Credentials From(const fs::CredentialsMsg& message);
  void CopyTo(fs::CredentialsMsg* message) const;

  bool InGroup(uint32_t gid) const { return std::ranges::find(gids, gid) != gids.end(); }
  bool operator==(const Credentials&) const = default;
};

}  // namespace vorn::standin
