#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace vorn::fs {

class CredentialsMsg;

// The ids of the process, as they were when this object was made. Thread-safe.
class ProcessUser {
 public:
  ProcessUser();

  uint32_t uid() const { return uid_; }
  uint32_t euid() const { return euid_; }
  uint32_t gid() const { return gid_; }
  uint32_t egid() const { return egid_; }

  // The group that the default credentials list first; 0 unless set.
  void SetAdminGid(uint32_t gid) { admin_gid_ = gid; }

  // Fills in the default credentials: the real uid; the admin group, the effective group and then
  // the other groups; the user's name if there is one. Asks the user database, so it may wait.
  void InitCredentials(CredentialsMsg* creds) const;

 private:
  const uint32_t uid_;
  const uint32_t euid_;
  const uint32_t gid_;
  const uint32_t egid_;
  const std::vector<uint32_t> groups_;
  std::atomic<uint32_t> admin_gid_ = 0;
};

// The supplementary groups of the process; none if they cannot be read.
std::vector<uint32_t> GetProcessGroups();

}  // namespace vorn::fs
