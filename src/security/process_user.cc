#include "security/process_user.h"

#include <unistd.h>

#include <algorithm>

#include "proto/security.pb.h"
#include "security/user_database.h"

namespace vorn::fs {

std::vector<uint32_t> GetProcessGroups() {
  std::vector<uint32_t> groups(std::max(getgroups(0, nullptr), 0) + 1);
  groups.resize(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0));
  return groups;
}

ProcessUser::ProcessUser()
    : uid_(getuid()),
      euid_(geteuid()),
      gid_(getgid()),
      egid_(getegid()),
      groups_(GetProcessGroups()) {}

void ProcessUser::InitCredentials(CredentialsMsg* creds) const {
  const uint32_t admin_gid = admin_gid_;
  creds->Clear();
  creds->set_uid(uid_);
  creds->add_gids(admin_gid);
  creds->add_gids(egid_);
  for (const uint32_t gid : groups_) {
    if (gid != admin_gid && gid != egid_) creds->add_gids(gid);
  }
  const Result<SystemUser> user = FindUserById(uid_);
  if (user.ok()) creds->set_username(user->name);
}

}  // namespace vorn::fs
