#include "client/id_names.h"

#include <optional>
#include <unordered_map>

#include "base/clock.h"
#include "base/trace.h"
#include "client/user_resolution.h"
#include "dispatch/mutex.h"

namespace vorn::fs {
namespace {

class IdNameTable {
 public:
  explicit IdNameTable(const char* kind) : kind_(kind) {}

  std::optional<std::string> Lookup(uint32_t id) {
    const MutexLock lock(mutex_);
    return IdLookupInternal(id);
  }

  // Returns the name that stands afterwards: only the number in decimal gives way to another.
  std::string IdInsert(uint32_t id, const std::string& name) {
    const MutexLock lock(mutex_);
    const std::optional<std::string> known = IdLookupInternal(id);
    if (known && (*known == name || *known != std::to_string(id))) return *known;

    if (known) {
      VORN_DEBUG(ApiCommon, "IdRemove: Removed %s name: %s, %lld", kind_, *known,
                 static_cast<long long>(id));
    }
    entries_[id] = {name, Clock::After(kLifetime)};
    return name;
  }

  std::string Get(uint32_t id, std::string (*resolve)(uint32_t)) {
    if (const std::optional<std::string> known = Lookup(id)) return *known;
    const std::string name = resolve(id);
    IdInsert(id, name);
    return name;
  }

  void Clear() {
    const MutexLock lock(mutex_);
    entries_.clear();
  }

 private:
  static constexpr Seconds kLifetime{30};

  struct Entry {
    std::string name;
    MonoTime expires;
  };

  std::optional<std::string> IdLookupInternal(uint32_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    if (Clock::Now() < found->second.expires && !found->second.name.empty()) {
      return found->second.name;
    }
    entries_.erase(found);
    return std::nullopt;
  }

  const char* const kind_;  // "uid" or "gid", for the log.
  Mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;  // Guarded by mutex_.
};

IdNameTable& UserNames() {
  static auto* const table = new IdNameTable("uid");
  return *table;
}

IdNameTable& GroupNames() {
  static auto* const table = new IdNameTable("gid");
  return *table;
}

}  // namespace

std::string apiCommonGetUserName(uint32_t uid) { return UserNames().Get(uid, GetUserName); }

std::string apiCommonGetGroupName(uint32_t gid) { return GroupNames().Get(gid, GetGroupName); }

void apiCommonSetIdName(uint32_t uid, const std::string& name) {
  if (const std::string standing = UserNames().IdInsert(uid, name); standing != name) {
    VORN_ERROR(ApiCommon, "Conflicting entry in uid-table : %u, %s, previous name: %s", uid, name,
               standing);
  }
}

void apiCommonClearIdTables() {
  UserNames().Clear();
  GroupNames().Clear();
}

}  // namespace vorn::fs
