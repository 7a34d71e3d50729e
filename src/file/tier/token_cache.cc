#include "file/tier/token_cache.h"

#include "base/clock.h"
#include "base/trace.h"
#include "file/inode/inode.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {

using trelgateway::ClusterAccessInfo;

struct StripeletTokenCache::Entry {
  State state = State::kFetching;
  int waiters = 0;
  int64_t fetch_time_sec = 0;
  ClusterAccessInfo info;
};

namespace {

uint32_t BaseOf(uint32_t cluster_idx) {
  return cluster_idx & ~(StripeletTokenCache::kClustersPerWindow - 1);
}

bool NotExpired(uint64_t expiry_ms, int64_t now_sec) {
  return static_cast<int64_t>(expiry_ms / 1000) >= now_sec;
}

}  // namespace

StripeletTokenCache::~StripeletTokenCache() = default;

bool StripeletTokenCache::Usable(const Entry& entry) const {
  if (entry.state == State::kFetching) return true;
  if (entry.fetch_time_sec == 0 || entry.state == State::kInvalid) return false;
  if (Clock::NowSeconds() > entry.fetch_time_sec + kLifetimeSec) return false;
  const int64_t now = Clock::WallSeconds();
  if (!entry.info.has_tokenexpirytime() || !NotExpired(entry.info.tokenexpirytime(), now)) {
    return false;
  }
  return entry.info.directread() || (entry.info.has_fragtokenexpirytime() &&
                                     NotExpired(entry.info.fragtokenexpirytime(), now));
}

std::shared_ptr<StripeletTokenCache::Entry> StripeletTokenCache::Lookup(const Key& key) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Usable(*it->second)) {
      if (it->first == key) return it->second;
      ++it;
    } else if (it->second->waiters == 0) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return nullptr;
}

Result<StripeletTokenParam> StripeletTokenCache::GetStripeletToken(const Fid& fid,
                                                                   uint32_t chunk_idx,
                                                                   uint32_t cluster_idx,
                                                                   uint32_t uid) {
  const uint32_t base = BaseOf(cluster_idx);
  VORN_DEBUG(TTokenCache, ">GetStripeletToken: %u.%u.%u chunkIdx %u clusterIdx %u baseCIdx %u", fid,
             chunk_idx, cluster_idx, base);
  const Key key = {chunk_idx, base, uid};
  MutexLock lock(mutex_);
  if (std::optional<StripeletTokenParam> found = FindOrWait(lock, key, fid, cluster_idx)) {
    return *std::move(found);
  }
  const auto entry = std::make_shared<Entry>();
  entries_[key] = entry;
  VORN_DEBUG(TTokenCache, "Added chunkIdx %u baseClusterIdx %u uid %u to bucket %u", chunk_idx,
             base, uid, (chunk_idx + base + uid) % 521);
  const uint64_t generation = generation_;
  lock.unlock();

  ClusterAccessInfo info;
  const Status status = FetchWindow(fid, key, cluster_idx, &info);
  lock.lock();
  const StripeletTokenParam token = Settle(*entry, generation, status, cluster_idx, &info);
  lock.unlock();
  fetched_.NotifyAll();
  VORN_DEBUG(TTokenCache,
             "<GetStripeletToken: %u.%u.%u Miss fetched chunk %u cIdx %u baseCIdx %u frag %u.%u.%u",
             fid, chunk_idx, cluster_idx, base, token.frags[0].fid);
  VORN_TRY(status);
  inode_.set_knownTiered(true);
  return token;
}

// The token from a usable record of the window, after waiting for the fetch of one if need be;
// none, with `lock` still held, when the caller is to fetch.
std::optional<StripeletTokenParam> StripeletTokenCache::FindOrWait(MutexLock& lock, const Key& key,
                                                                   const Fid& fid,
                                                                   uint32_t cluster_idx) {
  const auto [chunk_idx, base, uid] = key;
  for (std::shared_ptr<Entry> found = Lookup(key); found != nullptr; found = Lookup(key)) {
    if (found->state != State::kFetching) {
      StripeletTokenParam token = BuildStripeletToken(cluster_idx, found->info);
      lock.unlock();
      VORN_DEBUG(TTokenCache,
                 "<GetStripeletToken: %u.%u.%u Found Entry chunk %u cIdx %u baseCIdx %u Usable %d "
                 "frag %u.%u.%u",
                 fid, chunk_idx, cluster_idx, base, 1, token.frags[0].fid);
      return token;
    }
    VORN_DEBUG(TTokenCache, "<GetStripeletToken: WaitOnCache chunk %u cIdx %u baseCIdx %u",
               chunk_idx, cluster_idx, base);
    ++found->waiters;
    fetched_.Wait(lock, [&] { return found->state != State::kFetching; });
    --found->waiters;
  }
  return std::nullopt;
}

// The window's access record from the servers, asked again while the chunk's id is called stale.
Status StripeletTokenCache::FetchWindow(const Fid& fid, const Key& key, uint32_t cluster_idx,
                                        ClusterAccessInfo* info) {
  const auto [chunk_idx, base, uid] = key;
  Status status;
  for (int calls = 1; calls <= MaxEstaleCalls(); ++calls) {
    VORN_DEBUG(TTokenCache,
               "%s: chunkIdx %u clusterIdx %u baseClusterIdx %u  uid %d Usable %d state %d",
               "GetStripeletToken", chunk_idx, cluster_idx, base, uid, 1, 1);
    info->Clear();
    status = Fetch(fid, base, info);
    if (status != ESTALE) break;
  }
  return status;
}

// Keeps a fetched record, unless the stored data changed during the fetch; then the record serves
// this read alone. The caller's token either way. Needs mutex_.
StripeletTokenParam StripeletTokenCache::Settle(Entry& entry, uint64_t generation,
                                                const Status& status, uint32_t cluster_idx,
                                                ClusterAccessInfo* info) {
  StripeletTokenParam token;
  if (status.ok() && generation == generation_) {
    entry.info = std::move(*info);
    entry.fetch_time_sec = Clock::NowSeconds();
    entry.state = State::kValid;
    return BuildStripeletToken(cluster_idx, entry.info);
  }
  if (status.ok()) token = BuildStripeletToken(cluster_idx, *info);
  entry.state = State::kInvalid;
  entry.fetch_time_sec = 0;
  return token;
}

Status StripeletTokenCache::Fetch(const Fid& fid, uint32_t base, ClusterAccessInfo* info) {
  return getAccessToken(inode_.client(), fid, base, kClustersPerWindow, info);
}

void StripeletTokenCache::InvalidateStripeletToken(const Fid& /*fid*/, uint32_t chunk_idx,
                                                   uint32_t cluster_idx, uint32_t uid) {
  const uint32_t base = BaseOf(cluster_idx);
  VORN_DEBUG(TTokenCache, "%s: chunkIdx %u clusterIdx %u baseClusterIdx %u",
             "InvalidateStripeletToken", chunk_idx, cluster_idx, base);
  MutexLock lock(mutex_);
  const std::shared_ptr<Entry> found = Lookup({chunk_idx, base, uid});
  if (found == nullptr || found->state == State::kFetching) return;
  found->state = State::kInvalid;
  found->fetch_time_sec = 0;
}

// A record does not know the offsets of its window without the chunk size, which may have changed;
// every record is dropped, which costs one fetch per window.
void StripeletTokenCache::OnStoredDataChanged(uint64_t /*offset*/, uint64_t /*length*/) {
  MutexLock lock(mutex_);
  ++generation_;
  for (auto& [key, entry] : entries_) {
    if (entry->state == State::kValid) {
      entry->state = State::kInvalid;
      entry->fetch_time_sec = 0;
    }
  }
}

}  // namespace vorn::fs
