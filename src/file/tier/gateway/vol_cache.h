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

  // The same for a tier transfer, which tells a volume without a gateway from a gateway without a
  // usable address, waits longer for a busy CLDB and writes its own lines.
  struct TransferGateway {
    // The volume that the CLDB's reply named a gateway for; none when it lacked either.
    std::optional<int32_t> volume = {};
    RpcBinding* binding = nullptr;  // Null when that gateway has no usable address.
  };
  Result<TransferGateway> GetTransferGateway(uint64_t volume_id);
  Result<TransferGateway> RefreshTransferGateway(uint64_t volume_id, const RpcBinding* failed);
  // The binding that the volume's record holds now, when there is one.
  std::optional<RpcBinding*> LookupVolumeGatewayBinding(uint64_t volume_id);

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
    // The volume id that the CLDB's reply named a gateway for; none when it lacked either.
    std::optional<int32_t> gatewayVolume = {};
    ECProps ec = {};
    std::shared_ptr<const DirectReadHandles> direct = {};
  };

  std::optional<VolCacheEntry> Lookup(uint64_t volume_id);
  void Store(uint64_t volume_id, const VolCacheEntry& entry);

  // Who asks: a transfer waits for a busy CLDB longer and in words of its own.
  enum class Asker { kReads, kTransfer };

  // `mapping` names what is wanted, for the log.
  Result<VolCacheEntry> Get(uint64_t volume_id, const char* mapping, Asker asker = Asker::kReads);
  Result<VolCacheEntry> GatewayEntry(uint64_t volume_id, Asker asker);
  Result<VolCacheEntry> RefreshEntry(uint64_t volume_id, const RpcBinding* failed, Asker asker);
  Result<VolCacheEntry> CreateVolumeCacheEntry(uint64_t volume_id, Asker asker);
  Result<VolCacheEntry> Refresh(uint64_t volume_id, const RpcBinding* failed, Asker asker);
  Result<VolCacheEntry> GetVolTierProp(uint64_t volume_id, Asker asker);
  Result<VolCacheEntry> FetchPatiently(uint64_t volume_id, Asker asker,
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
