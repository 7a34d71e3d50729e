#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/status.h"
#include "client/attachments.h"
#include "dispatch/mutex.h"
#include "dispatch/single_flight.h"
#include "file/inode/lru_cache.h"

namespace vorn::fs {

class RpcBinding;
struct DirectReadHandles;

struct ECProps {
  bool isEC = false;    // The volume's tier is erasure coded.
  uint64_t ecSize = 0;  // Its stripe depth in bytes; 0 unless it is.
};

// What only the CLDB knows about the tiers of a client's volumes. A record is made when its volume
// is first asked about, by one request however many ask, and never expires. Any thread or fiber;
// all but the Lookup functions may wait.
class VolCache : public ClientAttachment {
 public:
  static constexpr size_t kMaxRecords = 1023;

  explicit VolCache(VorClient& client) : client_(client) {}

  // Never null: ENODEV for a gateway without a usable address.
  Result<RpcBinding*> GetVolumeGatewayBinding(uint64_t volume_id);

  // The gateway to use now that `failed` has failed. Asks the CLDB unless someone already has.
  Result<RpcBinding*> RefreshVolumeCacheEntry(uint64_t volume_id, const RpcBinding* failed);

  Result<ECProps> GetVolumeECProps(uint64_t volume_id);
  Result<bool> GetTierDirectReadEligibility(uint64_t volume_id);

  // Null for a volume that is not eligible. The handles outlive an eviction while they are in use.
  Result<std::shared_ptr<const DirectReadHandles>> GetECClientAndVcdMapInode(uint64_t volume_id);

  // Nothing for a volume without a record.
  std::optional<ECProps> LookupVolumeECProps(uint64_t volume_id);
  std::optional<bool> LookupTierDirectReadEligibility(uint64_t volume_id);

  void Shutdown() override;

 private:
  struct VolCacheEntry {
    RpcBinding* gwBinding = nullptr;
    ECProps ec = {};
    std::shared_ptr<const DirectReadHandles> direct = {};
  };

  std::optional<VolCacheEntry> Lookup(uint64_t volume_id);
  void Store(uint64_t volume_id, const VolCacheEntry& entry);

  // `mapping` names what is wanted, for the log.
  Result<VolCacheEntry> Get(uint64_t volume_id, const char* mapping);
  Result<VolCacheEntry> CreateVolumeCacheEntry(uint64_t volume_id);
  Result<VolCacheEntry> Refresh(uint64_t volume_id, const RpcBinding* failed);
  Result<VolCacheEntry> GetVolTierProp(uint64_t volume_id);
  Result<VolCacheEntry> FetchPatiently(uint64_t volume_id,
                                       const std::function<Result<VolCacheEntry>()>& fetch);

  VorClient& client_;
  SingleFlight<uint64_t, Result<VolCacheEntry>> fetches_;

  Mutex mutex_;
  LruCache<uint64_t, VolCacheEntry> entries_{{.capacity = kMaxRecords}};  // Guarded by mutex_.
};

// The same by container, whose volume is looked up first.
Result<RpcBinding*> GetTrelGWBinding(VorClient& client, uint32_t cid);
Result<RpcBinding*> RefreshTrelGWBinding(VorClient& client, uint32_t cid, const RpcBinding* failed);
Result<ECProps> GetECProps(VorClient& client, uint32_t cid);

}  // namespace vorn::fs
