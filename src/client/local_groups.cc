#include "client/local_groups.h"

#include <grp.h>

#include <algorithm>

#include "dispatch/task_executor.h"

namespace vorn::fs {

Result<std::vector<uint32_t>> GroupsOfLocalUser(const SystemUser& user) {
  return RunBlocking([&]() -> Result<std::vector<uint32_t>> {
    std::vector<uint32_t> gids(1);
    int count = 1;
    // A list that is too short is answered with the length it should have.
    while (getgrouplist(user.name.c_str(), user.gid, gids.data(), &count) < 0) {
      if (count <= static_cast<int>(gids.size())) return Status::FromErrno();
      gids.resize(count);
    }
    gids.resize(count);
    PutGroupFirst(user.gid, &gids);
    return gids;
  });
}

void PutGroupFirst(uint32_t gid, std::vector<uint32_t>* gids) {
  if (containsGid(gid, *gids) < 0) gids->push_back(gid);
  std::swap(gids->front(), (*gids)[containsGid(gid, *gids)]);
}

int containsGid(uint32_t gid, std::span<const uint32_t> gids) {
  const auto found = std::find(gids.begin(), gids.end(), gid);
  return found != gids.end() ? static_cast<int>(found - gids.begin()) : -1;
}

bool containsGidSorted(uint32_t gid, std::span<const uint32_t> ascending) {
  return std::binary_search(ascending.begin(), ascending.end(), gid);
}

bool containsUid(uint32_t uid, std::span<const uint32_t> uids) {
  return containsGid(uid, uids) >= 0;
}

}  // namespace vorn::fs
