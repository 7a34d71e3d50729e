#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_attachment.h"
#include "file/tier/offline_containers.h"
#include "file/tier/stripelet_token.h"

namespace vorn::fs {

namespace trelgateway {
class ClusterAccessInfo;
}

class Inode;
class VorClient;

// One open file's stripelet tokens: for each window of 64 clusters of a chunk and each user, the
// clusters' descriptors from the file server and their locations and tokens from the tiering
// gateway. A record serves for 600 s, or less when a token expires first. One caller fetches a
// record while the others wait. Any thread or fiber that may wait; tokens never reach the log.
class StripeletTokenCache : public InodeAttachment {
 public:
  static constexpr uint32_t kClustersPerWindow = 64;
  static constexpr int64_t kLifetimeSec = 600;

  explicit StripeletTokenCache(Inode& inode) : inode_(inode) {}
  ~StripeletTokenCache() override;

  // The token of cluster `cluster_idx` of the chunk `fid`, whose index in the file is `chunk_idx`.
  Result<StripeletTokenParam> GetStripeletToken(const Fid& fid, uint32_t chunk_idx,
                                                uint32_t cluster_idx, uint32_t uid);

  // The next request for the cluster's window fetches again; a fetch under way is left alone.
  void InvalidateStripeletToken(const Fid& fid, uint32_t chunk_idx, uint32_t cluster_idx,
                                uint32_t uid);

  // The file's back-end containers that were recently found down.
  bool IsOffline(uint32_t cid) { return offline_.IsContainerOffline(cid); }
  void MarkOffline(uint32_t cid) { offline_.MarkContainerOffline(cid); }

  // Data that was written or cut no longer lies where the records say.
  void OnStoredDataChanged(uint64_t offset, uint64_t length) override;

 private:
  enum class State { kValid, kFetching, kInvalid };
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;  // Chunk, first cluster, uid.

  struct Entry;

  std::shared_ptr<Entry> Lookup(const Key& key);  // Needs mutex_.
  std::optional<StripeletTokenParam> FindOrWait(MutexLock& lock, const Key& key, const Fid& fid,
                                                uint32_t cluster_idx);
  Status FetchWindow(const Fid& fid, const Key& key, uint32_t cluster_idx,
                     trelgateway::ClusterAccessInfo* info);
  StripeletTokenParam Settle(Entry& entry, uint64_t generation, const Status& status,
                             uint32_t cluster_idx, trelgateway::ClusterAccessInfo* info);
  bool Usable(const Entry& entry) const;
  Status Fetch(const Fid& fid, uint32_t base, trelgateway::ClusterAccessInfo* info);

  Inode& inode_;
  OfflineCidCache offline_;

  Mutex mutex_;
  Condition fetched_;
  std::map<Key, std::shared_ptr<Entry>> entries_;  // Guarded by mutex_.
  uint64_t generation_ = 0;  // Guarded by mutex_; counts changes of the stored data.
};

// Builds the access record of the window of `count` clusters from `base`: the file server's
// cluster scan and, when any cluster is purged, the gateway's locations. EIO for a reply that names
// fewer locations than purged clusters or a token beyond its list.
Status getAccessToken(VorClient& client, const Fid& fid, uint32_t base, uint32_t count,
                      trelgateway::ClusterAccessInfo* info);

// How often a fetch is made when the file server calls the chunk's id stale.
int MaxEstaleCalls();

// Cluster `cluster_idx`'s token out of its window's access record.
StripeletTokenParam BuildStripeletToken(uint32_t cluster_idx,
                                        const trelgateway::ClusterAccessInfo& info);

}  // namespace vorn::fs
