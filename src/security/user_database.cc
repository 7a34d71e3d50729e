#include "security/user_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "dispatch/task_executor.h"

namespace vorn::fs {
namespace {

constexpr size_t kFallbackBufferSize = 16384;

// A group's record lists its members, so it can be huge.
constexpr size_t kLargestBufferToDouble = size_t{2} << 20;

size_t FirstBufferSize(int recommendation) {
  const long size = sysconf(recommendation);
  return size > 0 ? size : kFallbackBufferSize;
}

size_t FirstBufferSize(const passwd&) { return FirstBufferSize(_SC_GETPW_R_SIZE_MAX); }
size_t FirstBufferSize(const group&) { return FirstBufferSize(_SC_GETGR_R_SIZE_MAX); }

SystemUser Copy(const passwd& user) { return {user.pw_name, user.pw_uid, user.pw_gid}; }

SystemGroup Copy(const group& group) {
  SystemGroup copy = {group.gr_name, group.gr_gid};
  for (char** member = group.gr_mem; *member != nullptr; ++member) copy.members.push_back(*member);
  return copy;
}

// Runs one of getpwnam_r and its kin, with a larger buffer for as long as it asks for one.
template <typename Value, typename Query, typename Record>
Result<Value> Find(int (*look_up)(Query, Record*, char*, size_t, Record**), Query query) {
  return RunBlocking([&]() -> Result<Value> {
    Record record{};
    for (std::vector<char> buffer(FirstBufferSize(record));; buffer.resize(2 * buffer.size())) {
      Record* found = nullptr;
      const int error = look_up(query, &record, buffer.data(), buffer.size(), &found);
      if (error == ERANGE && buffer.size() <= kLargestBufferToDouble) continue;
      if (error != 0) return Status(error);
      if (found == nullptr) return Status(ENOENT);
      return Copy(record);
    }
  });
}

}  // namespace

Result<SystemUser> FindUserByName(const std::string& name) {
  if (name.find('\0') != std::string::npos) return Status(ENOENT);
  return Find<SystemUser>(getpwnam_r, name.c_str());
}

Result<SystemUser> FindUserById(uint32_t uid) { return Find<SystemUser>(getpwuid_r, uid); }

Result<SystemGroup> FindGroupByName(const std::string& name) {
  if (name.find('\0') != std::string::npos) return Status(ENOENT);
  return Find<SystemGroup>(getgrnam_r, name.c_str());
}

Result<SystemGroup> FindGroupById(uint32_t gid) { return Find<SystemGroup>(getgrgid_r, gid); }

}  // namespace vorn::fs
