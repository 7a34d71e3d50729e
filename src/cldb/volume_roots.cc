/*
 * Caches root containers by volume name and lets one caller at a time per key ask for a missing
 * one. GetOrFetch tries the table, then enters the single flight, fetches, and stores a successful
 * answer where those who waited can find it. volLock_ is held only for work on the table, not
 * during the fetch. An entry's stamp decides whether it still counts, and invalidation either
 * erases entries or clears their stamps.
 */
#include "cldb/volume_roots.h"

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cache_settings.h"

namespace vorn::fs {

bool VolumeRoots::VolumeEntry::IsFresh(int64_t link_time_ms) const {
  const int64_t lifetime_ms = Millis(Seconds(expireCidCacheInSecs)).count();
  if (lifetime_ms == 0) return true;
  // With a link time the stamp must match it exactly, and age plays no part. Without one, a
  // lifetime of 60 s and a stamp of 1000000 keep the entry fresh up to and including 1060000. A
  // cleared stamp fails both tests.
  return link_time_ms != 0 ? stampMs == link_time_ms : stampMs + lifetime_ms >= Clock::WallMs();
}

Result<VolumeRoot> VolumeRoots::GetOrFetch(const Key& key, int64_t link_time_ms,
                                           const std::function<Result<uint32_t>()>& fetch) {
  std::optional<Result<VolumeRoot>> answer;
  const auto answer_from_table = [&] {
    if (const auto cid = FindFresh(key, link_time_ms)) answer.emplace(VolumeRoot{*cid, true});
    return answer.has_value();
  };
  const auto ask = [&] {
    // Another caller may have stored the answer between the loop's look and this flight, so the
    // table is tried again before fetching.
    if (answer_from_table()) return Status::Ok();
    const Result<uint32_t> cid = fetch();
    if (cid.ok()) Remember(key, *cid, link_time_ms);
    answer.emplace(cid.ok() ? Result<VolumeRoot>(VolumeRoot{*cid, false}) : cid.status());
    return cid.status();
  };
  // Whoever only waited looks again: after a failure it is the next one's turn to ask.
  while (!answer && !answer_from_table()) lookups_.Do(key, ask).IgnoreError();
  return *answer;
}

std::optional<uint32_t> VolumeRoots::FindFresh(const Key& key, int64_t link_time_ms) {
  const MutexLock lock(volLock_);
  const auto found = volTab_.find(key);
  if (found == volTab_.end()) return std::nullopt;
  if (found->second.IsFresh(link_time_ms)) return found->second.rootCid;
  VORN_DEBUG(Cidcache, "volcache entry for Volume %s srcCluster %s has expired, refreshing",
             key.name, key.srcCluster.value_or("null"));
  volTab_.erase(found);
  return std::nullopt;
}

void VolumeRoots::Remember(const Key& key, uint32_t root_cid, int64_t link_time_ms) {
  if (!remember_) return;
  const MutexLock lock(volLock_);
  volTab_[key] = {root_cid, link_time_ms != 0 ? link_time_ms : Clock::WallMs()};
}

void VolumeRoots::AddVolumeEntry(std::string_view name, uint32_t root_cid) {
  if (root_cid == 0) return;
  const MutexLock lock(volLock_);
  volTab_[Key{std::string(name)}].rootCid = root_cid;
}

void VolumeRoots::RemoveVolume(std::string_view name) {
  const MutexLock lock(volLock_);
  std::erase_if(volTab_, [&](const auto& volume) { return volume.first.name == name; });
}

void VolumeRoots::RemoveVolumeEntryForCid(uint32_t cid) {
  const MutexLock lock(volLock_);
  std::erase_if(volTab_, [&](const auto& volume) { return volume.second.rootCid == cid; });
}

void VolumeRoots::MarkVolumeStale(std::string_view name, uint32_t root_cid) {
  const MutexLock lock(volLock_);
  // An absent srcCluster sorts before any present one, so the walk starts at the plain key and
  // covers the name's mirror lookups too.
  for (auto it = volTab_.lower_bound(Key{std::string(name)});
       it != volTab_.end() && it->first.name == name; ++it) {
    if (it->second.rootCid == root_cid) it->second.stampMs = 0;
  }
}

}  // namespace vorn::fs
