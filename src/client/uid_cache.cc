#include "client/uid_cache.h"

#include "base/trace.h"
#include "cldb/cluster_queries.h"
#include "client/local_groups.h"
#include "client/process_settings.h"

namespace vorn::fs {
namespace {

Seconds Timeout() { return Seconds(Settings().params.uidCacheTimeoutSeconds); }

bool cacheDisabled() { return Timeout() <= Seconds(0); }

}  // namespace

std::shared_ptr<const ResolvedUser> UidCache::getGroups(uint32_t uid) {
  const std::optional<Entry> entry = FindUsable(uid);
  if (!entry) return ResolveAndRemember(uid);

  if (entry->user == nullptr) VORN_DEBUG(UidCache, "uid %lu is not present on CLDB node", uid);
  return entry->user;
}

std::string UidCache::getEncryptedImpersonationMsg(uint32_t uid) {
  const std::optional<Entry> entry = FindUsable(uid);
  const bool settled = entry && (entry->user == nullptr || !entry->user->impersonation_msg.empty());
  const std::shared_ptr<const ResolvedUser> user = settled ? entry->user : ResolveAndRemember(uid);
  return user != nullptr ? user->impersonation_msg : "";
}

void UidCache::resetCache() {
  const MutexLock lock(mutex_);
  entries_.clear();
}

bool UidCache::Entry::Usable() const { return Clock::Now() < expires; }

UidCache::Entry UidCache::Filled(std::shared_ptr<const ResolvedUser> user) {
  constexpr Seconds kLongest = std::chrono::years(100);  // Still fits the clock's count.
  return {std::move(user), Clock::After(std::min(Timeout(), kLongest))};
}

std::optional<UidCache::Entry> UidCache::FindUsable(uint32_t uid) {
  const MutexLock lock(mutex_);
  const auto found = entries_.find(uid);
  if (found == entries_.end() || !found->second.Usable()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const ResolvedUser> UidCache::ResolveAndRemember(uint32_t uid) {
  Result<ResolvedUser> resolved = getGroupsFromIdStore2(uid);
  if (!resolved.ok()) return nullptr;
  return setGroups(uid, std::make_shared<const ResolvedUser>(*std::move(resolved)));
}

Result<ResolvedUser> UidCache::getGroupsFromIdStore2(uint32_t uid) {
  return resolveAtCldb_ ? getGroupsFromCLDB(uid) : getGroupsFromIdStore(uid);
}

Result<ResolvedUser> UidCache::getGroupsFromCLDB(uint32_t uid) {
  Result<CldbUserInfo> info = GetUserInfoFromCLDB(cldb_, uid);
  if (!info.ok()) {
    VORN_ERROR(UidCache, "user resolution request to CLDB failed with err:%d\n", info.code());
    if (info.status() == EINVAL) addNonClusterUser(uid);
    return info.status();
  }
  return ResolvedUser{uid, info->gids, info->name, info->impersonation_msg.value_or("")};
}

Result<ResolvedUser> UidCache::getGroupsFromIdStore(uint32_t uid) {
  const Result<SystemUser> user = FindUserById(uid);
  if (!user.ok()) {
    VORN_WARN(UidCache, "GetUid failed, could not get userinfo for uid%lld, error %lld", uid,
              user.code());
    return user.status();
  }

  const Result<std::vector<uint32_t>> gids = GroupsOfLocalUser(*user);
  if (!gids.ok()) {
    VORN_ERROR(UidCache, "Failed to get group information for user %s, Error: %s", user->name,
               ErrorText(gids.status()));
    return gids.status();
  }
  return ResolvedUser{.uid = uid, .gids = *gids, .name = user->name};
}

// Unlike a resolved user, the CLDB's word that it knows no such user replaces whatever was there.
void UidCache::addNonClusterUser(uint32_t uid) {
  if (cacheDisabled()) return;
  {
    const MutexLock lock(mutex_);
    entries_[uid] = Filled(nullptr);
  }
  VORN_ERROR(UidCache, "Added Negative Uid Cache Entry %lu", uid);
}

std::shared_ptr<const ResolvedUser> UidCache::setGroups(uint32_t uid,
                                                        std::shared_ptr<const ResolvedUser> user) {
  if (cacheDisabled()) return user;

  const MutexLock lock(mutex_);
  const auto found = entries_.find(uid);
  if (found != entries_.end() && found->second.Usable()) return found->second.user;
  return (entries_[uid] = Filled(std::move(user))).user;
}

}  // namespace vorn::fs
